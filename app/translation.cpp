#include "translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace rastrel {

QStringList qt_translation_dirs() {
    QStringList dirs;
#ifdef _WIN32
    dirs << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
#endif
    dirs << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return dirs;
}

QString install_qt_korean(QCoreApplication& application, const QStringList& dirs) {
    // A deployed program may carry the texts merged into one catalog, qt_ko.qm.
    const QStringList names{QStringLiteral("qtbase_ko"), QStringLiteral("qt_ko")};
    for (const QString& dir : dirs) {
        if (dir.isEmpty()) continue;
        for (const QString& name : names) {
            auto* translator = new QTranslator(&application);
            if (translator->load(name, dir)) {
                QCoreApplication::installTranslator(translator);
                // Dialogs that format numbers or dates follow the same language.
                QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
                return dir;
            }
            delete translator;
        }
    }
    return QString();
}

}  // namespace rastrel
