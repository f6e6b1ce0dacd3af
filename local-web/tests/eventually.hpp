#pragma once
// Waits on the test's own thread for something another thread brings about,
// with a deadline generous enough for a loaded machine.

#include <chrono>
#include <functional>
#include <thread>

namespace velvary::local_web::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace velvary::local_web::testing
