#include "velvary/zorbin/db/write_lane.hpp"

namespace velvary::zorbin::db {

WriteLane::Turn::~Turn() {
    if (lane_) lane_->release();
}

WriteLane::Turn WriteLane::take() {
    std::unique_lock lock(mutex_);
    if (writer_ == std::this_thread::get_id()) return Turn();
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
    turns_.notify_all();
}

std::size_t WriteLane::users() const {
    std::lock_guard lock(mutex_);
    return users_;
}

}  // namespace velvary::zorbin::db
