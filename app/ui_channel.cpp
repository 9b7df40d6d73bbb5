#include "ui_channel.h"

#include <QMetaObject>

namespace rastrel {

UiChannel::UiChannel(QObject* receiver, std::function<void()> wake)
    : receiver_(receiver), wake_(std::move(wake)) {}

void UiChannel::post(UiTask task) {
    std::lock_guard lock(mutex_);
    if (!receiver_) return;
    const bool was_empty = queue_.empty();
    queue_.push_back(std::move(task));
    if (!was_empty || wake_outstanding_) return;
    wake_outstanding_ = true;
    // Posting under the lock: close() cannot complete, and so the receiver cannot be destroyed,
    // between the check above and the post. Qt drops events still queued for a destroyed object.
    QMetaObject::invokeMethod(receiver_, wake_, Qt::QueuedConnection);
}

void UiChannel::ack_wake() {
    std::lock_guard lock(mutex_);
    wake_outstanding_ = false;
}

void UiChannel::take_all(std::deque<UiTask>& out) {
    std::lock_guard lock(mutex_);
    if (out.empty()) {
        out.swap(queue_);
        return;
    }
    for (UiTask& t : queue_) out.push_back(std::move(t));
    queue_.clear();
}

void UiChannel::close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
    queue_.clear();
}

}  // namespace rastrel
