#pragma once
// A zoom-level field: the user may type any text (it is read as a number only when a run starts),
// and the arrows step by one within 0 to MAX_ALLOWED_ZOOM.

#include <QAbstractSpinBox>
#include <QString>

namespace rastrel {

class ZoomSpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit ZoomSpinBox(QWidget* parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString& text);
    void set_value(int value);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    int width_chars_ = 5;
};

}  // namespace rastrel
