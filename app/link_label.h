#pragma once
// The header's link: blue, underlined, a pointing hand; a left click reports clicked().

#include <QLabel>

namespace rastrel {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, QWidget* parent);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace rastrel
