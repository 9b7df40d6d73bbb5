#pragma once
// The run's progress bar. Until the job reports a percentage it is indeterminate: a block moves
// back and forth inside the groove, one step per interval. Once a percentage is known the groove
// fills to it, with a text such as "42% (14/34 타일)". At rest it shows the empty groove.

#include <QTimer>
#include <QWidget>

namespace rastrel {

class BusyBar : public QWidget {
    Q_OBJECT
public:
    // Steps from one end of the groove to the other.
    static constexpr int STEPS_PER_SWEEP = 100;

    explicit BusyBar(QWidget* parent = nullptr);

    // Starts the moving block; any earlier percentage is forgotten.
    void start(int interval_ms);
    void stop();
    // Shows `percent` (0..100) filled, with `text` on the bar; the block stops moving.
    void set_progress(int percent, const QString& text);
    // The percentage shown, or -1 while the bar is indeterminate or at rest.
    int value() const { return percent_; }
    QString text() const { return text_; }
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
    int percent_ = -1;
    QString text_;
};

}  // namespace rastrel
