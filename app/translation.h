#pragma once
// Qt's own Korean texts for the standard buttons and dialogs ("확인", "취소", "열기", ...).

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace rastrel {

// The folders searched for qtbase_ko.qm, in order: on Windows the "translations" folder beside
// the program (where the package ships it), then Qt's own translations folder.
QStringList qt_translation_dirs();

// Loads qtbase_ko.qm (or the merged qt_ko.qm) from the first of `dirs` that has it and installs
// it on the application.
// Returns the file's folder, or an empty text when none was found (the standard texts then stay
// English; nothing is reported). Call once, after the application object exists.
QString install_qt_korean(QCoreApplication& application, const QStringList& dirs = qt_translation_dirs());

}  // namespace rastrel
