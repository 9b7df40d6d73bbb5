#pragma once
// An indeterminate progress bar: while running, a block moves back and forth inside the groove,
// one step per interval; at rest it shows the empty groove.

#include <QTimer>
#include <QWidget>

namespace rastrel {

class BusyBar : public QWidget {
    Q_OBJECT
public:
    // Steps from one end of the groove to the other.
    static constexpr int STEPS_PER_SWEEP = 100;

    explicit BusyBar(QWidget* parent = nullptr);

    void start(int interval_ms);
    void stop();
    bool is_running() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    // Where the block stands: 0 .. STEPS_PER_SWEEP.
    int position() const { return position_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step();

    QTimer timer_;
    int position_ = 0;
    int direction_ = 1;
};

}  // namespace rastrel
