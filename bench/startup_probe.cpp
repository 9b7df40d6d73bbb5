// Start-up probe: builds either the converter's window or a minimal Qt Widgets window, shows it,
// and quits as soon as the window's first frame has been painted. Timing the whole process from
// the outside (bench/startup_bench.sh) gives the time from launch to first shown frame, plus a
// teardown that both programs share.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#ifdef RASTREL_STARTUP_APP
#include "app.h"
#endif

namespace {

// Quits the event loop once the watched window has painted for the first time.
class FirstFrame : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
#ifdef RASTREL_STARTUP_APP
    rastrel::App window;
#else
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(920, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("minimal Qt Widgets window"), &window));
#endif
    FirstFrame first_frame;
    window.installEventFilter(&first_frame);
    window.show();
    return application.exec();
}
