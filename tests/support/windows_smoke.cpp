// The first Windows program that scripts/windows.sh runs under Wine, before the tests: it loads what
// the tests load (Qt's Core, Gui and Widgets, the offscreen platform, the style and JPEG plugins),
// checks the environment the tests rely on, and says on its standard output what it found. A
// broken set-up (a DLL not found, a plugin missing, the prefix's environment not set) then shows as
// one clear message here instead of every test failing without a word.
//
// Everything is printed with printf: Qt's own messages go to the debugger channel on Windows unless
// QT_FORCE_STDERR_LOGGING is set, and that variable is one of the things checked.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>

namespace {

int failures = 0;

void report(bool ok, const QByteArray &what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.constData());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

}  // namespace

int main(int argc, char **argv)
{
    // The prefix's user environment carries these two (Wine hands none of the Unix QT_* variables
    // to Windows programs); without the first, QApplication would look for a display.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray stderrLogging = qgetenv("QT_FORCE_STDERR_LOGGING");
    report(platform == "offscreen", "QT_QPA_PLATFORM=" + platform);
    report(stderrLogging == "1", "QT_FORCE_STDERR_LOGGING=" + stderrLogging);
    if (platform != "offscreen") {
        std::printf("smoke: FAILED (%d), the platform would not start here\n", failures);
        return 1;
    }

    QApplication app(argc, argv);
    report(QGuiApplication::platformName() == QLatin1String("offscreen"),
           "platform plugin: " + QGuiApplication::platformName().toUtf8());
    report(app.style() != nullptr, "style: " + (app.style() ? app.style()->name().toUtf8() : QByteArray("none")));
    // The window's own look on Windows comes from the style plugin beside Qt's DLLs.
    const QStringList styles = QStyleFactory::keys();
    report(styles.contains(QLatin1String("windowsvista"), Qt::CaseInsensitive),
           "styles: " + styles.join(QLatin1Char(',')).toUtf8());
    QWidget window;
    window.resize(120, 80);
    window.show();
    report(window.isVisible(), "a window shows");

    // The preview reads the package's JPEG tiles through the jpeg plugin.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    const bool written = image.save(&buffer, "JPG", 90);
    QImage back;
    const bool read = written && back.loadFromData(jpeg, "JPG");
    report(written && read && back.size() == image.size(),
           "jpeg plugin: " + QByteArray::number(jpeg.size()) + " bytes written and read back");

    // Hangul file names go through Wine's Unix locale (ko_KR.UTF-8).
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("도면.dxf"));
    QFile file(name);
    const bool created = dir.isValid() && file.open(QIODevice::WriteOnly) && file.write("0\nEOF\n") == 6;
    file.close();
    const QStringList listed = QDir(dir.path()).entryList(QDir::Files);
    report(created && listed == QStringList{QStringLiteral("도면.dxf")},
           "Hangul file name: " + listed.join(QLatin1Char(',')).toUtf8());

    if (failures != 0) {
        std::printf("smoke: FAILED (%d)\n", failures);
        return 1;
    }
    std::printf("smoke: ok\n");
    return 0;
}
