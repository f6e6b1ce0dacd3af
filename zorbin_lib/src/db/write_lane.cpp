/*
 * Serves writers one at a time, in ticket order. take() blocks until its ticket comes up, and the
 * Turn it returns frees the lane when destroyed. A thread that already holds the lane gets a
 * nested Turn at once, as waiting for a ticket would block it on itself.
 */
#include "velvary/zorbin/db/write_lane.hpp"

namespace velvary::zorbin::db {

WriteLane::Turn::~Turn() {
    if (lane_) lane_->release();
    if (nested_) nested_->end_nested();
}

WriteLane::Turn WriteLane::take() {
    std::unique_lock lock(mutex_);
    if (writer_ == std::this_thread::get_id()) {
        ++nested_;
        Turn step;
        step.nested_ = this;
        return step;
    }
    // Tickets keep the order in which writers asked.
    const std::uint64_t ticket = next_ticket_++;
    ++users_;
    turns_.wait(lock, [&] { return serving_ == ticket; });
    writer_ = std::this_thread::get_id();
    return Turn(this);
}

void WriteLane::release() {
    {
        std::lock_guard lock(mutex_);
        writer_.reset();
        ++serving_;
        --users_;
    }
    // Each waiter looks for its own ticket, so all are woken; waking just one could pick the wrong
    // thread and leave the lane idle.
    turns_.notify_all();
}

void WriteLane::end_nested() {
    std::lock_guard lock(mutex_);
    --nested_;
}

bool WriteLane::nested_step_running() const {
    std::lock_guard lock(mutex_);
    return writer_ == std::this_thread::get_id() && nested_ > 0;
}

std::size_t WriteLane::users() const {
    std::lock_guard lock(mutex_);
    return users_;
}

}  // namespace velvary::zorbin::db
