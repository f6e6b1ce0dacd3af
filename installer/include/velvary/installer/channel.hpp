#pragma once
// An unbounded first-in first-out channel between threads: any number of
// sending ends, one receiving end. Sending never waits; what is sent after
// the receiving end is gone (or closed) is dropped and the sender is not
// told. The receiving end learns that the channel has ended once every
// sending end is gone and the queued items are taken.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velvary::installer {

template <typename T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> items;
        std::size_t senders = 0;
        bool closed = false;
    };

public:
    class Sender {
    public:
        // Attached to no channel: what it sends goes nowhere.
        Sender() = default;
        Sender(const Sender& other) : shared_(other.shared_) { attach(); }
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(shared_, other.shared_);
            return *this;
        }
        ~Sender() { let_go(); }

        void send(T item) const {
            if (!shared_) return;
            {
                std::lock_guard held(shared_->mutex);
                if (shared_->closed) return;
                shared_->items.push_back(std::move(item));
            }
            shared_->ready.notify_one();
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
        void attach() {
            if (!shared_) return;
            std::lock_guard held(shared_->mutex);
            ++shared_->senders;
        }
        void let_go() {
            if (!shared_) return;
            {
                std::lock_guard held(shared_->mutex);
                --shared_->senders;
            }
            shared_->ready.notify_all();
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            close();
            shared_ = std::move(other.shared_);
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { close(); }

        // The next item, waiting as long as it takes; none once the channel
        // has ended or was closed.
        std::optional<T> receive() {
            if (!shared_) return std::nullopt;
            std::unique_lock held(shared_->mutex);
            shared_->ready.wait(held, [&] { return shared_->closed || !shared_->items.empty() || shared_->senders == 0; });
            return take(held);
        }

        enum class Poll { item, empty, ended };
        // The next item already queued, never waiting.
        Poll try_receive(std::optional<T>& out) {
            out.reset();
            if (!shared_) return Poll::ended;
            std::unique_lock held(shared_->mutex);
            out = take(held);
            if (out) return Poll::item;
            return (shared_->closed || shared_->senders == 0) ? Poll::ended : Poll::empty;
        }

        // Drops what is queued and everything sent later; a waiting
        // receive() returns none. Safe from any thread through closer().
        void close() {
            if (shared_) close_shared(*shared_);
        }
        // Closes the channel from elsewhere (a shutdown), without owning it.
        auto closer() const {
            return [weak = std::weak_ptr<Shared>(shared_)] {
                if (auto shared = weak.lock()) close_shared(*shared);
            };
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::optional<T> take(std::unique_lock<std::mutex>&) {
            if (shared_->closed || shared_->items.empty()) return std::nullopt;
            std::optional<T> item(std::move(shared_->items.front()));
            shared_->items.pop_front();
            return item;
        }
        static void close_shared(Shared& shared) {
            {
                std::lock_guard held(shared.mutex);
                shared.closed = true;
                shared.items.clear();
            }
            shared.ready.notify_all();
        }
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

}  // namespace velvary::installer
