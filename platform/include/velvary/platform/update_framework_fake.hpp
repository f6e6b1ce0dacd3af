/*
 * Plays an update manager from queued answers, with one mutex guarding the queues, the counters
 * and the pending release so a test can script and inspect it from another thread.
 * check_for_updates counts itself, wakes wait_for_checks, then sleeps on the same condition
 * variable until release_checks clears held_. A successful download becomes the pending release
 * that pending_update reports, while apply_after_exit records its arguments and returns the set
 * result.
 */
#pragma once
// A scriptable update manager for tests: each check and download takes the
// next scripted answer, a check can be held until the test lets it go, and
// every call is counted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "velvary/platform/update_framework.hpp"

namespace velvary::platform {

class ScriptedUpdateManager final : public UpdateManager {
public:
    using Check = std::expected<std::optional<Release>, std::string>;

    // Read without the mutex, as is on_check, so set both before another thread uses the manager.
    bool portable = false;
    // Called as each check begins, with its number (from 1).
    std::function<void(int)> on_check;

    void script_checks(std::vector<Check> answers) {
        std::lock_guard lock(mutex_);
        checks_.assign(answers.begin(), answers.end());
    }
    void script_downloads(std::vector<std::expected<void, std::string>> answers) {
        std::lock_guard lock(mutex_);
        downloads_.assign(answers.begin(), answers.end());
    }
    void set_pending(std::optional<Release> release) {
        std::lock_guard lock(mutex_);
        pending_ = std::move(release);
    }
    void set_apply_result(std::expected<void, std::string> result) {
        std::lock_guard lock(mutex_);
        apply_result_ = std::move(result);
    }
    // Checks wait until release_checks().
    void hold_checks() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_checks() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits (bounded) until `n` checks have begun.
    bool wait_for_checks(int n, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // Counts checks that have begun, so this returns true while a check is still held. False
        // means the limit ran out.
        return changed_.wait_for(lock, limit, [&] { return checks_begun_ >= n; });
    }

    int checks() const {
        std::lock_guard lock(mutex_);
        return checks_begun_;
    }
    int downloads() const {
        std::lock_guard lock(mutex_);
        return downloads_made_;
    }
    std::vector<std::pair<Release, ApplyOptions>> applied() const {
        std::lock_guard lock(mutex_);
        return applied_;
    }

    bool is_portable() const override { return portable; }

    Check check_for_updates() override {
        // Runs before the mutex is taken, so the callback may itself call script_checks or
        // hold_checks without deadlock.
        if (on_check) on_check(checks() + 1);
        std::unique_lock lock(mutex_);
        ++checks_begun_;
        changed_.notify_all();
        // The answer is picked only after the hold ends, so answers scripted during the hold still
        // reach this check.
        changed_.wait(lock, [&] { return !held_; });
        // With no answer left, the check succeeds and finds no update.
        if (checks_.empty()) return std::nullopt;
        Check answer = std::move(checks_.front());
        checks_.pop_front();
        return answer;
    }

    std::expected<void, std::string> download_update(const Release& release) override {
        std::lock_guard lock(mutex_);
        ++downloads_made_;
        // Starts as success, so a download without a scripted answer succeeds.
        std::expected<void, std::string> answer{};
        if (!downloads_.empty()) {
            answer = std::move(downloads_.front());
            downloads_.pop_front();
        }
        // A failed download leaves an earlier pending release in place.
        if (answer) pending_ = release;
        return answer;
    }

    std::optional<Release> pending_update() override {
        std::lock_guard lock(mutex_);
        return pending_;
    }

    std::expected<void, std::string> apply_after_exit(const Release& release, const ApplyOptions& options) override {
        std::lock_guard lock(mutex_);
        applied_.emplace_back(release, options);
        return apply_result_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Check> checks_;
    std::deque<std::expected<void, std::string>> downloads_;
    std::optional<Release> pending_;
    std::expected<void, std::string> apply_result_{};
    std::vector<std::pair<Release, ApplyOptions>> applied_;
    bool held_ = false;
    int checks_begun_ = 0;
    int downloads_made_ = 0;
};

}  // namespace velvary::platform
