/*
 * Passes change notices and member changes to subscribed callbacks. Subscribing replaces the list
 * with an extended copy under the mutex; sending takes a pointer to the current list under it and
 * calls the listeners after letting go, so a listener may itself subscribe and is heard from the
 * next send on.
 */
#include "velvary/zorbin/db/change_channel.hpp"

namespace velvary::zorbin::db {

void ChangeChannel::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Listeners>(*listeners_);
    next->push_back(std::move(listener));
    listeners_ = std::move(next);
}

void ChangeChannel::subscribe_members(MembersListener listener) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<MembersListeners>(*members_listeners_);
    next->push_back(std::move(listener));
    members_listeners_ = std::move(next);
}

void ChangeChannel::send(const ChangeNotice& notice) const {
    std::shared_ptr<const Listeners> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : *listeners) listener(notice);
}

void ChangeChannel::send_members(const MembersChange& change) const {
    std::shared_ptr<const MembersListeners> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = members_listeners_;
    }
    for (const auto& listener : *listeners) listener(change);
}

}  // namespace velvary::zorbin::db
