#pragma once
// Who hears of a database's changes: the listeners of change notices and of
// members entering or leaving watched queries. Listeners subscribe at any
// time from any thread and are told after the write that caused a change,
// sometimes outside the writer's turn (a sync import announces its records
// after their batch), so the lists keep a lock of their own, held only to
// add a listener or to take the current list; a listener never runs under it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velvary/zorbin/storelike.hpp"

namespace velvary::zorbin::db {

// A member entering (added) or leaving a watched query's members, told after the write.
struct MembersChange {
    Bytes filter_hash;
    std::string member;
    std::optional<std::string> origin;
    bool added = false;
};

class ChangeChannel {
public:
    using Listener = std::function<void(const ChangeNotice&)>;
    using MembersListener = std::function<void(const MembersChange&)>;

    void subscribe(Listener listener);
    void subscribe_members(MembersListener listener);
    // Every listener, in the order they subscribed.
    void send(const ChangeNotice& notice) const;
    void send_members(const MembersChange& change) const;

private:
    // Replaced as a whole on each subscription, so a sender keeps the list it
    // took while another thread subscribes.
    using Listeners = std::vector<Listener>;
    using MembersListeners = std::vector<MembersListener>;
    mutable std::mutex mutex_;
    std::shared_ptr<const Listeners> listeners_ = std::make_shared<const Listeners>();
    std::shared_ptr<const MembersListeners> members_listeners_ = std::make_shared<const MembersListeners>();
};

}  // namespace velvary::zorbin::db
