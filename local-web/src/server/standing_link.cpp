/*
 * Keeps one websocket to the daemon and shares it among many short exchanges. run connects, sends
 * the hello, waits for a Welcome and hands what arrives to deliver, which pushes it into the inbox
 * of every listed session; texts from sessions go the other way, through post and outgoing_ to
 * writer. lock_ guards the phase, the kept party, the session list and the outgoing queue. When a
 * link ends, generation_ rises, so a session from an earlier link cannot write to a later one.
 * start has to follow create, because run asks for a shared pointer to the object.
 */
#include "velvary/local_web/server/standing_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velvary/local_web/web_messages.hpp"

#include <algorithm>

namespace velvary::local_web {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// With as_tuple a failed or cancelled wait comes back as an error code, so the loops below go on
// without catching exceptions.
constexpr auto use = asio::as_tuple(asio::use_awaitable);

// Players taken by an exchange are remembered this long: any exchange that
// could mistake one for its own has ended by then.
constexpr auto taken_player_memory = std::chrono::seconds(60);

void log_event(const WebLogger& log, spdlog::level::level_enum level, std::string_view message,
               std::vector<LogField> fields = {}) {
    if (log) log(level, web_target, message, fields);
}

}  // namespace

// Overflow ends the inbox instead of dropping one message: at session_queue_limit the backlog is
// cleared and closed_ is set, so the reader meets an end and not a silent gap. The false result
// tells deliver to drop the session.
bool SessionInbox::push(SharedMessage message) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        if (queue_.size() >= session_queue_limit) {
            closed_ = true;
            queue_.clear();
        } else {
            queue_.push_back(std::move(message));
        }
    }
    wake_.try_send(boost::system::error_code{});
    // The lock is taken afresh, so a close that came in after the push also turns the answer to
    // false.
    std::lock_guard guard(lock_);
    return !closed_;
}

// Sets the flag without a wake, for an inbox whose reader is gone; close is the variant that wakes
// a reader.
void SessionInbox::close_quietly() {
    std::lock_guard guard(lock_);
    closed_ = true;
}

void SessionInbox::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    wake_.try_send(boost::system::error_code{});
}

// Queued messages come before closure, and closure before the deadline. What was queued before
// close is still handed out, and a message on hand beats a deadline that has passed.
asio::awaitable<SessionInbox::Next> SessionInbox::next(std::optional<Clock::time_point> deadline) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (!queue_.empty()) {
                auto message = std::move(queue_.front());
                queue_.pop_front();
                co_return Next{std::move(message), false};
            }
            if (closed_) co_return Next{};
        }
        if (deadline && Clock::now() >= *deadline) co_return Next{nullptr, true};
        // A wake carries no message. It sends the loop back to look at queue_ and closed_, so a
        // stale wake costs one more turn and nothing else.
        if (!deadline) {
            (void)co_await wake_.async_receive(use);
            continue;
        }
        // Whichever ends first cancels the other. The result can be ignored because the next turn
        // checks the queue and the clock again.
        asio::steady_timer timer(executor, *deadline);
        (void)co_await (wake_.async_receive(use) || timer.async_wait(use));
    }
}

// One exchange's view of the standing link.
class StandingSession final : public DaemonLink {
public:
    StandingSession(std::shared_ptr<StandingLink> owner, std::shared_ptr<SessionInbox> inbox, std::uint64_t generation)
        : owner_(std::move(owner)), inbox_(std::move(inbox)), generation_(generation) {}
    ~StandingSession() override {
        // The owner is going away: nobody waits on this inbox any more.
        if (gone_) return;
        gone_ = true;
        inbox_->close_quietly();
        owner_->drop_session(inbox_.get());
    }

    // Success means the text is queued for writer, not that the daemon has it.
    asio::awaitable<std::expected<void, std::string>> send(std::string text) override {
        if (gone_) co_return std::unexpected(std::string("the session ended"));
        {
            std::lock_guard guard(owner_->lock_);
            if (owner_->generation_ != generation_ || owner_->phase_ != StandingLink::Phase::up) {
                co_return std::unexpected(std::string("the daemon link was lost"));
            }
        }
        // post takes lock_ itself, so the guard above has to be released by now. It tests the
        // phase again, since the link may go between the two.
        if (!owner_->post(std::move(text))) co_return std::unexpected(std::string("the daemon link is busy"));
        co_return std::expected<void, std::string>{};
    }

    asio::awaitable<std::expected<std::optional<std::string>, std::string>> read_text() override {
        auto message = co_await read_message();
        if (!message) {
            if (message.error()) co_return std::unexpected(std::move(*message.error()));
            co_return std::optional<std::string>{};
        }
        co_return std::optional<std::string>(protocol::server_message_to_json(**message));
    }

    // An error without text means the inbox was closed, be it by abort, a lost link or overflow;
    // read_text turns that into an empty optional, while a timeout stays an error.
    asio::awaitable<std::expected<SharedMessage, std::optional<std::string>>> read_message() override {
        auto next = co_await inbox_->next(deadline_);
        if (next.message) co_return std::move(next.message);
        if (next.timed_out) co_return std::unexpected(std::optional<std::string>("timed out"));
        co_return std::unexpected(std::optional<std::string>());
    }

    asio::awaitable<void> close() override {
        abort();
        co_return;
    }

    // Unlike the destructor this uses close, which wakes a read still waiting on the inbox.
    void abort() override {
        if (gone_) return;
        gone_ = true;
        inbox_->close();
        owner_->drop_session(inbox_.get());
    }

    void expires_at(Clock::time_point deadline) override { deadline_ = deadline; }
    void expires_never() override { deadline_.reset(); }

private:
    std::shared_ptr<StandingLink> owner_;
    std::shared_ptr<SessionInbox> inbox_;
    // The link's generation when the session was opened. A session opened at 4 can no longer send
    // once close_sessions has made it 5, even with a new link up.
    std::uint64_t generation_ = 0;
    std::optional<Clock::time_point> deadline_;
    bool gone_ = false;
};

// write_wake_ holds one signal, which is enough: writer takes the whole queue at a time, so
// further signals may be dropped.
StandingLink::StandingLink(asio::any_io_executor executor, Options options)
    : executor_(std::move(executor)), options_(std::move(options)), write_wake_(executor_, 1) {}

// run and writer share this strand. lock_ is needed all the same, because requests and sessions
// may call in from other executors.
std::shared_ptr<StandingLink> StandingLink::create(asio::any_io_executor executor, Options options) {
    auto strand = asio::make_strand(executor);
    return std::shared_ptr<StandingLink>(new StandingLink(strand, std::move(options)));
}

void StandingLink::start() { asio::co_spawn(executor_, run(), asio::detached); }

// stopped_ stays set from here on: set_phase and close_sessions then return without effect, and a
// new open_session answers 502.
void StandingLink::stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
    phase_ = Phase::down;
    for (auto& inbox : sessions_) inbox->close_quietly();
    sessions_.clear();
    for (auto& waiter : phase_waiters_) waiter->close_quietly();
    phase_waiters_.clear();
}

std::optional<KeptParty> StandingLink::party() const {
    std::lock_guard guard(lock_);
    if (phase_ != Phase::up) return std::nullopt;
    return kept_;
}

bool StandingLink::up() const {
    std::lock_guard guard(lock_);
    return phase_ == Phase::up;
}

std::size_t StandingLink::session_count() const {
    std::lock_guard guard(lock_);
    return sessions_.size();
}

// Gives a session once the link is up, 502 if an attempt fails or a link is lost while the request
// waits, and 504 when the wait runs out. The count is noted on arrival: with 3 noted, the request
// gives up when it reads 4, so earlier failures do not count against it.
asio::awaitable<std::expected<OpenedLink, unsigned>> StandingLink::open_session(Clock::duration wait) {
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + wait;
    std::optional<std::uint64_t> failed_before;
    for (;;) {
        // An inbox serves as a one-shot signal here. set_phase closes it on a change, and the next
        // turn makes a fresh one.
        auto waiter = std::make_shared<SessionInbox>(executor);
        {
            std::lock_guard guard(lock_);
            if (!failed_before) failed_before = failed_attempts_;
            if (phase_ == Phase::up && kept_) {
                auto inbox = std::make_shared<SessionInbox>(executor);
                sessions_.push_back(inbox);
                OpenedLink opened{std::make_shared<StandingSession>(shared_from_this(), inbox, generation_), *kept_->party};
                co_return opened;
            }
            // An attempt that failed since this request came: the daemon is not there.
            if (stopped_ || failed_attempts_ > *failed_before) co_return std::unexpected(502u);
            // Registered under the same lock as the phase check, so no change can slip in between
            // unseen.
            phase_waiters_.push_back(waiter);
        }
        auto woken = co_await waiter->next(deadline);
        if (woken.timed_out) {
            std::lock_guard guard(lock_);
            std::erase(phase_waiters_, waiter);
            co_return std::unexpected(504u);
        }
    }
}

bool StandingLink::post(std::string text) {
    {
        std::lock_guard guard(lock_);
        if (phase_ != Phase::up || outgoing_.size() >= standing_send_limit) return false;
        outgoing_.push_back(std::move(text));
    }
    write_wake_.try_send(boost::system::error_code{});
    return true;
}

// Answers true once per player within the memory time. A player taken at second 0 is refused at
// second 59, which does not renew the entry, and accepted again at second 61.
bool StandingLink::take_new_player(const protocol::PlayerId& player) {
    std::lock_guard guard(lock_);
    const auto now = Clock::now();
    std::erase_if(taken_players_, [&](const auto& entry) { return now - entry.second > taken_player_memory; });
    return taken_players_.emplace(player, now).second;
}

// Waiters are swapped out under the lock and closed after it, so a woken request can take lock_
// and register anew.
void StandingLink::set_phase(Phase phase) {
    std::vector<std::shared_ptr<SessionInbox>> waiters;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        phase_ = phase;
        waiters.swap(phase_waiters_);
    }
    for (auto& waiter : waiters) waiter->close();
}

void StandingLink::deliver(const SharedMessage& message) {
    std::vector<std::shared_ptr<SessionInbox>> sessions;
    {
        std::lock_guard guard(lock_);
        if (auto* welcome = std::get_if<protocol::server::Welcome>(message.get())) {
            // The pointer shares ownership with the whole message, so the snapshot stays valid
            // without being copied.
            kept_ = KeptParty{std::shared_ptr<const protocol::PartySnapshot>(message, &welcome->party),
                              welcome->store_agent};
        } else if (auto* state = std::get_if<protocol::server::PartyState>(message.get())) {
            // The agent is read from a Welcome alone, so a later party state carries the known one
            // over.
            std::optional<std::string> agent = kept_ ? kept_->store_agent : std::nullopt;
            kept_ = KeptParty{std::shared_ptr<const protocol::PartySnapshot>(message, &state->party), std::move(agent)};
        }
        sessions = sessions_;
    }
    // Woken outside the lock: a session's owner may run at once and post.
    std::vector<const SessionInbox*> lost;
    for (auto& inbox : sessions) {
        if (!inbox->push(message)) lost.push_back(inbox.get());
    }
    // A session that cannot keep up is lost rather than held without bound.
    if (!lost.empty()) {
        std::lock_guard guard(lock_);
        std::erase_if(sessions_, [&](const std::shared_ptr<SessionInbox>& inbox) {
            return std::find(lost.begin(), lost.end(), inbox.get()) != lost.end();
        });
    }
}

// Unsent texts are cleared with the sessions, or they would go out on the next connection. The
// generation rises in the same locked step, before an inbox is woken.
void StandingLink::close_sessions() {
    std::vector<std::shared_ptr<SessionInbox>> sessions;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        sessions.swap(sessions_);
        kept_.reset();
        outgoing_.clear();
        ++generation_;
    }
    for (auto& inbox : sessions) inbox->close();
}

void StandingLink::drop_session(const SessionInbox* inbox) {
    std::lock_guard guard(lock_);
    std::erase_if(sessions_, [&](const std::shared_ptr<SessionInbox>& held) { return held.get() == inbox; });
}

// Sends in the order posted, without holding lock_ during a send. It ends when the generation
// moves on, which it checks before taking a batch, so it cannot take texts meant for its
// successor.
asio::awaitable<void> StandingLink::writer(std::shared_ptr<DaemonLink> link, std::uint64_t generation) {
    for (;;) {
        std::deque<std::string> batch;
        {
            std::lock_guard guard(lock_);
            if (generation_ != generation) co_return;
            batch.swap(outgoing_);
        }
        if (batch.empty()) {
            auto [ec] = co_await write_wake_.async_receive(use);
            if (ec) co_return;
            continue;
        }
        for (auto& text : batch) {
            auto sent = co_await link->send(std::move(text));
            if (!sent) {
                // The rest of the batch is dropped. The writer aborts the link it shares with run
                // and leaves the phase and the sessions to run.
                link->abort();
                co_return;
            }
        }
    }
}

asio::awaitable<void> StandingLink::run() {
    // Keeps the object alive for as long as the loop runs.
    auto self = shared_from_this();
    bool was_up = false;
    for (;;) {
        set_phase(Phase::connecting);
        std::optional<std::string> error;
        auto [addr, key] = options_.target();
        auto opened = co_await open_daemon_websocket(addr, Clock::now() + connect_daemon_deadline);
        if (!opened) {
            error = opened.error().text;
        } else {
            auto link = std::move(*opened);
            std::string hello = overlay_hello_text(key);
            // This deadline covers the hello and the wait for a Welcome. It is lifted after that,
            // as a quiet link is normal.
            link->expires_at(Clock::now() + daemon_welcome_wait);
            auto sent = co_await link->send(std::move(hello));
            if (!sent) error = sent.error();
            bool welcomed = false;
            while (!error) {
                auto message = co_await link->read_message();
                if (!message) {
                    error = message.error().value_or("the daemon closed the link");
                    break;
                }
                if (!welcomed) {
                    if (!std::holds_alternative<protocol::server::Welcome>(**message)) continue;
                    welcomed = true;
                    link->expires_never();
                    // Fills kept_ before the phase turns up, because open_session needs both.
                    deliver(*message);
                    std::uint64_t generation = 0;
                    {
                        std::lock_guard guard(lock_);
                        generation = generation_;
                    }
                    set_phase(Phase::up);
                    if (!was_up) log_event(options_.log, spdlog::level::debug, "daemon link up");
                    was_up = true;
                    asio::co_spawn(executor_, writer(link, generation), asio::detached);
                    continue;
                }
                deliver(*message);
            }
            link->abort();
        }
        close_sessions();
        {
            std::lock_guard guard(lock_);
            // Raised before set_phase wakes the waiters, so that they find the higher count and
            // answer 502. The loss of a working link counts too.
            ++failed_attempts_;
        }
        set_phase(Phase::down);
        write_wake_.try_send(boost::system::error_code{});  // lets an old writer see its link is gone
        if (was_up) log_event(options_.log, spdlog::level::info, "daemon link lost", {LogField{"error", *error}});
        was_up = false;
        asio::steady_timer pause(executor_, options_.retry_pause);
        co_await pause.async_wait(use);
    }
}

}  // namespace velvary::local_web
