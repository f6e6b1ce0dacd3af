#pragma once
// The one way the product starts a thread: an owned std::jthread with a stop
// token and a wake-up. Its owner stops it (or its destructor does): the stop
// is asked for, every wait on the wake-up returns at once, and the thread is
// joined before the owner goes on. Nothing here detaches, and nothing
// outlives the object that started it.
//
// Header only, so that libraries without the platform's code (the linked-data
// store) start their threads the same way.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

namespace velvary::platform {

// What a thread sleeps on between rounds: it returns when notified, when the
// thread is asked to stop, or at the deadline, whichever comes first. A
// notice given while nobody waits is kept for the next wait.
class Wakeup {
public:
    using Clock = std::chrono::steady_clock;

    void notify() {
        {
            std::lock_guard lock(mutex_);
            notified_ = true;
        }
        woken_.notify_all();
    }

    // True when woken by a notice (it is used up); false on a stop or at the deadline.
    bool wait_until(const std::stop_token& stop, Clock::time_point due) {
        std::unique_lock lock(mutex_);
        const bool woken = woken_.wait_until(lock, stop, due, [this] { return notified_; });
        notified_ = false;
        return woken && !stop.stop_requested();
    }
    bool wait_for(const std::stop_token& stop, Clock::duration period) { return wait_until(stop, Clock::now() + period); }
    bool wait(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        const bool woken = woken_.wait(lock, stop, [this] { return notified_; });
        notified_ = false;
        return woken && !stop.stop_requested();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
    bool notified_ = false;
};

class OwnedThread {
public:
    // Move-only, so that a thread may own what it works on (a channel's end).
    using Body = std::move_only_function<void(std::stop_token, Wakeup&)>;

    OwnedThread() = default;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;
    OwnedThread(OwnedThread&& other) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept {
        if (this != &other) {
            // The running thread waits on its own wake-up: it ends first.
            stop();
            wakeup_ = std::move(other.wakeup_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~OwnedThread() { stop(); }

    // Runs `body` on a new thread called `name` (the system keeps 15
    // characters); the system's error when no thread can be made.
    static std::expected<OwnedThread, std::string> start(std::string_view name, Body body) {
        OwnedThread owned;
        owned.wakeup_ = std::make_unique<Wakeup>();
        try {
            owned.thread_ = std::jthread([body = std::move(body), wakeup = owned.wakeup_.get()](std::stop_token stop) mutable {
                body(std::move(stop), *wakeup);
            });
        } catch (const std::system_error& e) {
            return std::unexpected(std::string(e.what()));
        }
        const std::string shortened(name.substr(0, 15));
        pthread_setname_np(owned.thread_.native_handle(), shortened.c_str());
        return owned;
    }

    bool running() const { return thread_.joinable(); }
    void wake() {
        if (wakeup_) wakeup_->notify();
    }
    // Asks for the stop without waiting for the thread.
    void request_stop() {
        if (thread_.joinable()) thread_.request_stop();
    }
    // Asks for the stop and waits until the thread has ended.
    void stop() {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        // A thread that ends its own owner is a bug: the join aborts.
        thread_.join();
    }
    // Waits for a thread that ends on its own.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::jthread::native_handle_type native_handle() { return thread_.native_handle(); }

private:
    std::unique_ptr<Wakeup> wakeup_;
    std::jthread thread_;
};

// Threads that stop together: once stop_all ran, none starts again. The
// actions given to on_stop run before the threads are joined (to cancel what
// a thread blocks in that no wake-up reaches: a download, a channel). Threads
// that have ended are joined and let go when the next one starts, so a long
// evening of short tasks keeps only the ones still running.
class OwnedThreads {
public:
    OwnedThreads() = default;
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;
    ~OwnedThreads() { stop_all(); }

    std::expected<void, std::string> start(std::string_view name, OwnedThread::Body body) {
        std::lock_guard lock(mutex_);
        if (stopping_) return std::unexpected(std::string("the threads are stopping"));
        std::erase_if(threads_, [](Entry& entry) {
            if (!entry.done->load()) return false;
            entry.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto started = OwnedThread::start(name, [body = std::move(body), done](std::stop_token stop, Wakeup& wakeup) mutable {
            body(std::move(stop), wakeup);
            done->store(true);
        });
        if (!started) return std::unexpected(started.error());
        threads_.push_back(Entry{std::move(*started), std::move(done)});
        return {};
    }

    void on_stop(std::function<void()> action) {
        std::unique_lock lock(mutex_);
        if (!stopping_) {
            on_stop_.push_back(std::move(action));
            return;
        }
        lock.unlock();
        action();
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Waits until `due` or stop_all; false once stopping.
    bool sleep_until(std::chrono::steady_clock::time_point due) {
        std::unique_lock lock(mutex_);
        stopped_.wait_until(lock, due, [this] { return stopping_; });
        return !stopping_;
    }

    void stop_all() {
        std::vector<Entry> threads;
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            threads.swap(threads_);
            actions.swap(on_stop_);
        }
        stopped_.notify_all();
        for (auto& entry : threads) entry.thread.request_stop();
        for (auto& action : actions) action();
        for (auto& entry : threads) entry.thread.stop();
    }

private:
    struct Entry {
        OwnedThread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<Entry> threads_;
    std::vector<std::function<void()>> on_stop_;
};

}  // namespace velvary::platform
