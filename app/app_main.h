#pragma once
// The program's entry, shared by main() and the tests that play it through.

class QApplication;

namespace rastrel {

class App;

// Shows the window and runs the event loop until the window is closed. When a conversion is still
// running at that point, the program ends here at once with the loop's exit status: its worker is
// abandoned where it stands and the QGIS child is left running (nothing is destroyed, so nothing
// waits for the worker or kills the child).
int exec_main_window(QApplication& application, App& window);

}  // namespace rastrel
