/*
 * A label dressed as a link in its constructor; the mouse handler emits clicked() on a left press,
 * not the release, then hands every press to QLabel.
 */
#include "link_label.h"

#include "ui_fonts.h"

#include <QMouseEvent>

namespace rastrel {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont font = ui_font(11);
    font.setUnderline(true);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(pal);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QLabel::mousePressEvent(event);
}

}  // namespace rastrel
