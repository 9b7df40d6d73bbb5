/*
 * Picks the first installed family from an ordered list and builds the window's fonts from it; the
 * font database is asked on every call, so the QApplication must exist first.
 */
#include "ui_fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>

namespace rastrel {

QString ui_font_family() {
    static const QStringList candidates = {
        QStringLiteral("Segoe UI"),    QStringLiteral("Malgun Gothic"),
        QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR"),
        QStringLiteral("Noto Sans KR"),
    };
    for (const QString& family : candidates)
        if (QFontDatabase::hasFamily(family)) return family;
    return QApplication::font().family();
}

QFont ui_font(int point_size, bool bold) {
    QFont font(ui_font_family(), point_size);
    font.setBold(bold);
    return font;
}

}  // namespace rastrel
