/*
 * Keeps the field's value as the raw text of the line edit, with no separate number stored.
 * validate() and fixup() leave typed text alone, while the arrows read it through read_zoom_text()
 * and write back a whole number within range. stepEnabled() judges the same text to decide which
 * arrows are live.
 */
#include "zoom_spin_box.h"

#include "rastrel/settings.h"
#include "rastrel/text.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

namespace rastrel {

ZoomSpinBox::ZoomSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setAccelerated(false);
}

QString ZoomSpinBox::text_value() const { return lineEdit()->text(); }

void ZoomSpinBox::set_text_value(const QString& text) { lineEdit()->setText(text); }

void ZoomSpinBox::set_value(int value) { set_text_value(QString::number(value)); }

void ZoomSpinBox::stepBy(int steps) {
    // A text that does not read as a number steps from the bottom of the range.
    const std::optional<double> current = read_zoom_text(text_value());
    const int base = current ? clamp_zoom(*current) : 0;
    // Unreadable text gives base 0, so one step up writes 1 and one step down writes 0.
    set_value(std::clamp(base + steps, 0, MAX_ALLOWED_ZOOM));
    selectAll();
}

QAbstractSpinBox::StepEnabled ZoomSpinBox::stepEnabled() const {
    const std::optional<double> current = read_zoom_text(text_value());
    // Both arrows stay live on unreadable text, so that a click can replace it with a number.
    if (!current) return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (*current < MAX_ALLOWED_ZOOM) enabled |= StepUpEnabled;
    if (*current > 0) enabled |= StepDownEnabled;
    return enabled;
}

// Every text is kept as typed.
QValidator::State ZoomSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

void ZoomSpinBox::fixup(QString&) const {}

QSize ZoomSpinBox::sizeHint() const {
    // The style must be applied before measuring, or the width could come from the wrong font.
    ensurePolished();
    const QFontMetrics fm(font());
    const int text_width = fm.horizontalAdvance(QLatin1Char('0')) * width_chars_ + 4;
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    const QSize hint = lineEdit()->sizeHint();
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, QSize(text_width, hint.height()), this);
}

QSize ZoomSpinBox::minimumSizeHint() const { return sizeHint(); }

}  // namespace rastrel
