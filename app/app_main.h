#pragma once
// The program's entry, shared by main() and the tests that play it through.

class QApplication;

namespace rastrel {

class App;

// How long the program's end waits for a running conversion to stop.
inline constexpr int EXIT_STOP_WAIT_MS = 5000;

// Shows the window and runs the event loop until the window is closed, then returns the loop's
// exit status. A conversion still running at that point is stopped (its QGIS child and workspace
// go, the earlier package stays) and waited for, at most EXIT_STOP_WAIT_MS. Should its worker
// still be busy after that, the program ends here at once with the same status (std::_Exit):
// the QGIS child ends with the process (the parent-death signal; Windows: the job object), and a
// workspace left behind is removed by the next run, its owner being gone.
int exec_main_window(QApplication& application, App& window);

}  // namespace rastrel
