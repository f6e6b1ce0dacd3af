#pragma once
// What a loopback test peer saw, shared with the test thread: the requests it
// read and the peers gone before their answer, per path, and the release a
// held request waits for. Every wait ends by a deadline.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace velvary::net::testing {

struct Arrivals {
    static constexpr std::chrono::seconds deadline{20};

    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> arrived;            // path → requests read
    std::map<std::string, int> closed_unanswered;  // path → peers gone before the answer
    bool released = false;                         // lets the held requests answer

    void note(std::map<std::string, int>& where, const std::string& path) {
        std::lock_guard guard(lock);
        ++where[path];
        changed.notify_all();
    }
    // False when fewer than `count` came within the deadline.
    bool wait(std::map<std::string, int>& where, const std::string& path, int count = 1) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, deadline, [&] { return where[path] >= count; });
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    // A held request: until the test releases it, or the deadline.
    void wait_released() {
        std::unique_lock guard(lock);
        changed.wait_for(guard, deadline, [&] { return released; });
    }
};

}  // namespace velvary::net::testing
