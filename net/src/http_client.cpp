/*
 * Runs HTTP requests on one libcurl multi handle, with Asio supplying the socket and timer waits.
 * A request becomes a Transfer with its own easy handle; adding it makes curl ask for a timer, and
 * from then on each timer or socket event goes back into curl, which in turn updates the waits
 * through its callbacks. Finished transfers are collected into `done` under the lock and handed to
 * their waiters only after it is released. One mutex guards curl's handles, the socket map and the
 * transfers, so curl's callbacks run with it already held and must not take it again.
 */
#include "velvary/net/http_client.hpp"

#include "velvary/net/trust.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

namespace velvary::net {

namespace asio = boost::asio;
using Handler = asio::any_completion_handler<void(HttpResult)>;

namespace {

bool curl_ready() {
    // curl's global setup is per process, so clients share one attempt. Its result sticks: after a
    // failure each later call returns false without trying again.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// One socket curl waits on. Ours (opened through the open callback) are
// closed when curl says so; others (a resolver's wake-up pipe) are only
// watched and handed back untouched.
struct Socket {
    Socket(const asio::any_io_executor& executor, bool owned) : descriptor(executor), owned(owned) {}
    // Destroying a stream_descriptor closes its number, so one that curl or a resolver still owns
    // has to be released before its Socket goes.
    asio::posix::stream_descriptor descriptor;
    bool owned;
    int want = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
};

// A finished request on its way to its waiter.
struct Done {
    Handler handler;
    asio::any_completion_executor work;
    HttpResult result;
};

}  // namespace

// Shared ownership lets waits and cancellation slots hold a weak_ptr: one that fires after the
// client is gone finds nothing to lock and does nothing, instead of keeping the client alive.
struct HttpClient::Impl : std::enable_shared_from_this<Impl> {
    struct Transfer {
        std::uint64_t id = 0;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        HttpRequest request;
        std::string body;
        std::size_t received = 0;
        bool too_large = false;
        bool refused = false;
        bool head_seen = false;
        // curl writes its failure text here through a raw pointer, so the buffer must live as long
        // as the easy handle. The Transfer is held by unique_ptr and keeps its address for the
        // same reason.
        char error[CURL_ERROR_SIZE] = {};
        // Emplaced, never assigned: the handler's move assignment copies
        // itself into itself forever (Boost 1.81).
        std::optional<Handler> handler;
        // Keeps the waiter's runtime running while the request is out.
        asio::any_completion_executor work;
    };

    explicit Impl(asio::any_io_executor executor) : executor(std::move(executor)), timer(this->executor) {}

    asio::any_io_executor executor;
    mutable std::mutex lock;
    bool stopped = false;
    CURLM* multi = nullptr;
    std::optional<asio::steady_timer> timer;
    std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    std::uint64_t next_id = 1;
    // Filled under the lock, handed out after it.
    std::vector<Done> done;

    // ---------------------------------------------------------------- delivery

    // Never from inside the initiation or under the lock: through the
    // client's executor, then on to the waiter's own, where its slot is
    // emitted and cleared.
    void deliver(std::vector<Done> finished) {
        for (auto& d : finished) {
            asio::post(executor, [d = std::move(d)]() mutable {
                auto work = d.work;
                asio::dispatch(work, [handler = std::move(d.handler), result = std::move(d.result)]() mutable {
                    // Clearing the slot on the waiter's own executor, before the handler runs,
                    // drops the link to the finished request, so the waiter can use the slot for
                    // its next operation.
                    auto slot = asio::get_associated_cancellation_slot(handler);
                    if (slot.is_connected()) slot.clear();
                    std::move(handler)(std::move(result));
                });
            });
        }
    }

    std::vector<Done> take_done() { return std::exchange(done, {}); }

    // Off the multi handle and answered; under the lock.
    void finish(Transfer& t, HttpResult result) {
        // The handle leaves the multi before it is cleaned up, and the header list is freed only
        // after the easy handle that points to it. The erase comes last because it destroys `t`;
        // anything the waiter needs has been moved into `done` by then.
        curl_multi_remove_handle(multi, t.easy);
        curl_easy_cleanup(t.easy);
        curl_slist_free_all(t.headers);
        t.easy = nullptr;
        t.headers = nullptr;
        done.push_back(Done{std::move(*t.handler), std::move(t.work), std::move(result)});
        transfers.erase(t.id);
    }

    // Turns curl's result code into the waiter's answer. The two flags are checked first, because
    // a body callback that returns 0 makes curl report a mere write error, which would hide the
    // real reason. A status such as 404 is still a reply, not a failure. Must run before finish(),
    // as it reads from the easy handle.
    HttpResult outcome(Transfer& t, CURLcode code) {
        if (t.too_large)
            return std::unexpected(HttpError{HttpFailure::too_large,
                                             fmt::format("the reply is larger than {} bytes", t.request.max_body_bytes)});
        if (t.refused) return std::unexpected(HttpError{HttpFailure::refused, "the reply was refused by its reader"});
        if (code != CURLE_OK) {
            // The error buffer holds the more exact text but may be left empty; then curl's
            // general text for the code is used.
            std::string message = *t.error ? std::string(t.error) : std::string(curl_easy_strerror(code));
            const HttpFailure kind = code == CURLE_OPERATION_TIMEDOUT ? HttpFailure::timed_out : HttpFailure::failed;
            return std::unexpected(HttpError{kind, std::move(message)});
        }
        // A reply without a body never reached on_body.
        if (!head(t)) return std::unexpected(HttpError{HttpFailure::refused, "the reply was refused by its reader"});
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        return HttpResponse{status, std::move(t.body)};
    }

    void collect() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            if (!t) continue;
            // The result is computed before finish() because removing the easy handle from the
            // multi invalidates `message`.
            HttpResult result = outcome(*t, message->data.result);
            finish(*t, std::move(result));
        }
    }

    // ------------------------------------------------------------ socket waits

    void arm(const std::shared_ptr<Socket>& socket, curl_socket_t fd) {
        // Each direction has at most one wait out, tracked by `reading` and `writing`. Asio's
        // waits fire once while curl's interest lasts until it changes it, so ready() calls arm()
        // again after each event. The handler keeps the Socket alive through its shared_ptr, but
        // the client only through a weak one.
        std::weak_ptr<Impl> self = weak_from_this();
        if ((socket->want & CURL_POLL_IN) && !socket->reading) {
            socket->reading = true;
            socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                          [self, socket, fd](boost::system::error_code ec) {
                                              if (auto impl = self.lock()) impl->ready(socket, fd, CURL_CSELECT_IN, ec);
                                          });
        }
        if ((socket->want & CURL_POLL_OUT) && !socket->writing) {
            socket->writing = true;
            socket->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                          [self, socket, fd](boost::system::error_code ec) {
                                              if (auto impl = self.lock()) impl->ready(socket, fd, CURL_CSELECT_OUT, ec);
                                          });
        }
    }

    // Feeds one socket event to curl, then collects whatever finished because of it. The answers
    // are delivered outside the lock.
    void ready(const std::shared_ptr<Socket>& socket, curl_socket_t fd, int direction, boost::system::error_code ec) {
        std::vector<Done> finished;
        {
            std::lock_guard guard(lock);
            (direction == CURL_CSELECT_IN ? socket->reading : socket->writing) = false;
            if (stopped || ec == asio::error::operation_aborted) return;
            auto at = sockets.find(fd);
            // Descriptor numbers are reused: a wait begun on an earlier connection with number 7
            // may complete when 7 already belongs to a new one. Comparing the Socket objects, not
            // just the numbers, drops such a late event.
            if (at == sockets.end() || at->second != socket) return;
            int running = 0;
            // A failed wait is passed on as an error on the socket, so that curl itself ends the
            // transfer and collect() answers it.
            curl_multi_socket_action(multi, fd, ec ? CURL_CSELECT_ERR : direction, &running);
            collect();
            // Curl only reports changes: an unchanged interest is waited on again here.
            at = sockets.find(fd);
            // Looked up afresh, since curl may have closed the socket during the call and on_close
            // then erased its entry. Where curl lost interest, `want` is 0 and arm() does nothing.
            if (at != sockets.end() && at->second == socket) arm(socket, fd);
            finished = take_done();
        }
        deliver(std::move(finished));
    }

    void timed_out(boost::system::error_code ec) {
        // Setting a new expiry or cancelling the timer completes the earlier wait with an error,
        // which ends here.
        if (ec) return;
        std::vector<Done> finished;
        {
            std::lock_guard guard(lock);
            if (stopped) return;
            int running = 0;
            // This call lets curl act on elapsed time: it starts newly added transfers and ends
            // those past their timeouts.
            curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
            collect();
            finished = take_done();
        }
        deliver(std::move(finished));
    }

    // ------------------------------------------------- curl's callbacks (locked)

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
        auto* impl = static_cast<Impl*>(user);
        auto at = impl->sockets.find(fd);
        // curl has no more interest in this descriptor, which does not mean that it is closed.
        // Pending waits are cancelled in either case, but only a descriptor that is not ours is
        // forgotten here.
        if (what == CURL_POLL_REMOVE) {
            if (at == impl->sockets.end()) return 0;
            auto socket = at->second;
            socket->want = 0;
            boost::system::error_code ignored;
            socket->descriptor.cancel(ignored);
            // Ours stay known until closed: curl may take the connection up again.
            if (!socket->owned) {
                socket->descriptor.release();
                impl->sockets.erase(at);
            }
            return 0;
        }
        // on_open registers the connections' sockets beforehand, so a number unknown here was
        // opened elsewhere. It is watched as not owned.
        if (at == impl->sockets.end()) {
            auto socket = std::make_shared<Socket>(impl->executor, false);
            boost::system::error_code ec;
            socket->descriptor.assign(fd, ec);
            if (ec) return -1;
            at = impl->sockets.emplace(fd, std::move(socket)).first;
        }
        // `what` is a bit set: CURL_POLL_IN is 1, CURL_POLL_OUT is 2 and CURL_POLL_INOUT is 3, so
        // a value of 3 makes arm() wait in both directions.
        at->second->want = what;
        impl->arm(at->second, fd);
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* impl = static_cast<Impl*>(user);
        if (!impl->timer) return 0;
        // A negative timeout is curl's way of asking for the timer to be removed.
        if (timeout_ms < 0) {
            impl->timer->cancel();
            return 0;
        }
        // Never run curl from inside its own callback: even 0 goes through the timer.
        impl->timer->expires_after(std::chrono::milliseconds(timeout_ms));
        std::weak_ptr<Impl> self = impl->weak_from_this();
        impl->timer->async_wait([self](boost::system::error_code ec) {
            if (auto i = self.lock()) i->timed_out(ec);
        });
        return 0;
    }

    static curl_socket_t on_open(void* user, curlsocktype purpose, curl_sockaddr* address) {
        auto* impl = static_cast<Impl*>(user);
        if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
        // Close-on-exec is set in the same call that makes the socket, so a child process started
        // at that very moment on another thread cannot inherit it.
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        if (auto stale = impl->sockets.find(fd); stale != impl->sockets.end()) {
            // A number seen before whose end we never heard of: not ours to close.
            stale->second->descriptor.release();
            impl->sockets.erase(stale);
        }
        auto socket = std::make_shared<Socket>(impl->executor, true);
        boost::system::error_code ec;
        socket->descriptor.assign(fd, ec);
        if (ec) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        impl->sockets.emplace(fd, std::move(socket));
        return fd;
    }

    static int on_close(void* user, curl_socket_t fd) {
        auto* impl = static_cast<Impl*>(user);
        auto at = impl->sockets.find(fd);
        // Not in the map means that no descriptor object holds the number, so it is closed
        // directly.
        if (at == impl->sockets.end()) return ::close(fd);
        boost::system::error_code ignored;
        if (at->second->owned) {
            // Closing through the descriptor also takes it out of Asio's reactor and ends its
            // pending waits, which a bare ::close would not do.
            at->second->descriptor.close(ignored);
        } else {
            at->second->descriptor.release();
            ::close(fd);
        }
        impl->sockets.erase(at);
        return 0;
    }

    // The reply's head to its reader, once; false when the reader said no.
    static bool head(Transfer& t) {
        // Reached from the first body piece, or from outcome() for a reply without a body.
        // `head_seen` is set before the call, so the reader hears of the head once, however many
        // pieces follow.
        if (t.head_seen || !t.request.on_head) return true;
        t.head_seen = true;
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> stated;
        // curl gives -1 when the reply states no length; the reader then gets an empty optional,
        // which differs from a stated length of 0.
        if (length >= 0) stated = static_cast<std::uint64_t>(length);
        return t.request.on_head(status, stated);
    }

    // Returning anything but `n` makes curl end the transfer, so each refusal returns 0 and leaves
    // a flag that tells outcome() why. Both readers are called under the client's lock, which is
    // not recursive: calling the client from them would deadlock.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        if (!head(*t)) {
            t->refused = true;
            return 0;
        }
        // Checked before the piece is kept or passed on: with a limit of 10 bytes and 8 received,
        // a piece of 4 makes 12 and is dropped whole. The count also runs when on_body takes the
        // pieces, so the limit holds for streamed replies too.
        if (t->received + n > t->request.max_body_bytes) {
            t->too_large = true;
            return 0;
        }
        t->received += n;
        if (t->request.on_body) {
            if (!t->request.on_body(std::string_view(data, n))) {
                t->refused = true;
                return 0;
            }
            return n;
        }
        t->body.append(data, n);
        return n;
    }

    // ------------------------------------------------------------ the requests

    bool start_multi() {
        // The multi handle is made on the first request and kept until stop(). If making it fails,
        // `multi` stays null and the next request tries again.
        if (multi) return true;
        if (!curl_ready()) return false;
        multi = curl_multi_init();
        if (!multi) return false;
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        return true;
    }

    // The easy handle set up for `t`; false when curl could not make one.
    bool prepare(Transfer& t) {
        t.easy = curl_easy_init();
        if (!t.easy) return false;
        CURL* curl = t.easy;
        const HttpRequest& r = t.request;
        for (const auto& [name, value] : r.headers) {
            // A line such as "expect:" with nothing after the colon tells curl to leave out its
            // own header of that name.
            const std::string line = value.empty() ? name + ":" : name + ": " + value;
            t.headers = curl_slist_append(t.headers, line.c_str());
        }
        // curl keeps this pointer as it is; collect() uses it to get from a finished easy handle
        // back to its Transfer.
        curl_easy_setopt(curl, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.error);
        curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
        // Keeps curl from using signals for its timeouts, which would not work in a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        const char* protocols = r.allow_plain_http ? "http,https" : "https";
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
        // Once on https, a redirect never drops to plain http.
        const bool began_plain = r.url.size() >= 5 && std::equal(r.url.begin(), r.url.begin() + 5, "http:", [](char a, char b) {
                                     return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
                                 });
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, r.allow_plain_http && began_plain ? "http,https" : "https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
        // curl takes 0 as no limit at all, so a zero `timeout` lets the exchange run on rather
        // than ending it at once.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
        if (r.connect_timeout)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout->count()));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // A named CA file is trusted alone (a test's CA is not joined by the
        // system's); libcurl copies the text.
        if (const auto ca = tls_ca_file()) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
            // Clearing the directory as well is what leaves the named file as the only source of
            // trust; a CA directory built into curl would otherwise still count.
            curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        if (r.method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        } else if (r.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        if (r.body) {
            // The size is given explicitly so that a body may contain zero bytes. curl does not
            // copy the data behind POSTFIELDS; it reads from `t.request`, which therefore must
            // stay unchanged until finish().
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body->data());
        } else if (r.method == "POST") {
            // Without an explicit empty body, curl would try to read a POST's data through its
            // read callback, by default from standard input.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        }
        if (t.headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t.headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
        return true;
    }

    // Either registers the request or answers it with a failure; a failure too goes through
    // deliver(), so the handler never runs inside this call. The waiter's executor is taken first,
    // while `handler` has not been moved from, and falls back to the client's own when the handler
    // names none.
    void start(HttpRequest request, Handler handler) {
        auto work = asio::prefer(asio::get_associated_executor(handler, executor),
                                 asio::execution::outstanding_work.tracked);
        std::vector<Done> finished;
        {
            std::lock_guard guard(lock);
            // Moves the handler away, so it may run at most once per request; the branches below
            // exclude each other.
            auto fail = [&](HttpFailure kind, std::string message) {
                finished.push_back(Done{std::move(handler), work, std::unexpected(HttpError{kind, std::move(message)})});
            };
            if (stopped) {
                fail(HttpFailure::stopped, "the HTTP client was stopped");
            } else if (!start_multi()) {
                fail(HttpFailure::failed, "the HTTP client could not start");
            } else {
                auto owned = std::make_unique<Transfer>();
                Transfer& t = *owned;
                t.id = next_id++;
                t.request = std::move(request);
                if (!prepare(t) || curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
                    // The transfer never entered the map, so finish() cannot be used and its curl
                    // handles are freed by hand.
                    if (t.easy) curl_easy_cleanup(t.easy);
                    curl_slist_free_all(t.headers);
                    fail(HttpFailure::failed, "the HTTP client could not start");
                } else {
                    auto slot = asio::get_associated_cancellation_slot(handler);
                    if (slot.is_connected()) {
                        std::weak_ptr<Impl> self = weak_from_this();
                        // The slot keeps the id, not a pointer: ids count up and are not reused,
                        // so a cancellation that comes after the answer finds no transfer and
                        // cancel() returns. It is assigned before the handler, from which the slot
                        // was taken, moves into the transfer.
                        slot.assign([self, id = t.id](asio::cancellation_type) {
                            if (auto impl = self.lock()) impl->cancel(id);
                        });
                    }
                    t.handler.emplace(std::move(handler));
                    t.work = work;
                    transfers.emplace(t.id, std::move(owned));
                }
            }
        }
        deliver(std::move(finished));
    }

    void cancel(std::uint64_t id) {
        std::vector<Done> finished;
        {
            std::lock_guard guard(lock);
            auto at = transfers.find(id);
            // The transfer may have finished on another thread just before; its answer is then
            // already on the way and stands.
            if (at == transfers.end()) return;
            finish(*at->second, std::unexpected(HttpError{HttpFailure::cancelled, "the request was given up"}));
            finished = take_done();
        }
        deliver(std::move(finished));
    }

    void stop() {
        std::vector<Done> finished;
        {
            std::lock_guard guard(lock);
            if (stopped) return;
            // Set before the transfers are ended, and under the same lock, so a request that
            // start() handles afterwards is answered `stopped` and not added.
            stopped = true;
            // finish() erases the entry it is given, so the loop takes the first one each time
            // instead of holding an iterator. The easy handles must be gone before the multi
            // handle is cleaned up.
            while (!transfers.empty()) {
                finish(*transfers.begin()->second,
                       std::unexpected(HttpError{HttpFailure::stopped, "the HTTP client was stopped"}));
            }
            // Closes the kept connections through on_close.
            if (multi) curl_multi_cleanup(multi);
            multi = nullptr;
            // Whatever curl did not close itself is settled here: our own sockets are closed,
            // watched ones are let go without closing.
            for (auto& [fd, socket] : sockets) {
                boost::system::error_code ignored;
                if (socket->owned) {
                    socket->descriptor.close(ignored);
                } else {
                    socket->descriptor.release();
                }
            }
            sockets.clear();
            // Nothing of the executor is touched after this.
            timer.reset();
            finished = take_done();
        }
        deliver(std::move(finished));
    }
};

HttpClient::HttpClient(asio::any_io_executor executor) : impl_(std::make_shared<Impl>(std::move(executor))) {}

// Waiters still out are answered `stopped`. Waits that complete later hold only weak pointers to
// the implementation.
HttpClient::~HttpClient() { stop(); }

void HttpClient::stop() { impl_->stop(); }

std::size_t HttpClient::in_flight() const {
    // A request stops counting once finish() has run, which may be shortly before its waiter's
    // handler is called.
    std::lock_guard guard(impl_->lock);
    return impl_->transfers.size();
}

void HttpClient::start(HttpRequest request, Handler handler) { impl_->start(std::move(request), std::move(handler)); }

}  // namespace velvary::net
