#include "window_settings.h"

#include "rastrel/settings.h"

#include <QStringList>

namespace rastrel {

const QString WIN_SIZE = QStringLiteral("920x700");
// Computed here rather than copied from DEFAULT_QGIS_PY: the order in which globals of different
// files are made is not fixed.
const QString QGIS_PY_HINT_PATH = default_qgis_py_for(NATIVE_PATH_STYLE);
const QString HOME_LINK_TEXT = QStringLiteral("www.orvanta.example");
const QString HOME_LINK_URL = QStringLiteral("https://www.orvanta.example/");

WindowSize parse_win_size(const QString& geometry) {
    const QStringList parts = geometry.split(QLatin1Char('x'));
    return {parts.value(0).toInt(), parts.value(1).toInt()};
}

QString completion_message() {
    return QStringList{QStringLiteral("생성 완료!"), QString(),
                       QStringLiteral("- XYZ(ZR-9): JPG / baselayer"),
                       QStringLiteral("- 텍스트(TEXT/MTEXT) 강제표시 적용"),
                       QStringLiteral("- 임시파일 충돌 방지(v26)")}
        .join(QLatin1Char('\n'));
}

}  // namespace rastrel
