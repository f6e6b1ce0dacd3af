/*
 * Plays the server end of a websocket sync session for tests, over plain TCP or over TLS. Unless
 * the options withhold the upgrade, a connection is wrapped in a WsPeer and handed to serve, which
 * runs the script from the options or else merge_session: hello, challenge, signed auth, sync
 * state, diff, then pushes both ways. A frame is one kind byte and a body, built by the *_frame
 * helpers and parsed by check_auth and read_sync_state. Sessions share the received frames, errors
 * and stored documents under mutex_, so a test can read them meanwhile. The destructor sets
 * stopping_ first, then ends and joins the threads.
 */
#include "fake_hub/fake_hub.hpp"

#include <chrono>
#include <random>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "support/tls_loopback_server.hpp"
#include "velvary/protocol/sha256.hpp"
#include "velvary/protocol/hex_text.hpp"
#include "velvary/zorbin/crdt/crdt_doc.hpp"
#include "velvary/zorbin/sync/protocol.hpp"

namespace velvary::store::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Big-endian: 300 (0x012C) goes out as 0x01, 0x2C. Only the low 16 bits are written, so the value
// must be at most 65535.
void put_u16(zorbin::Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}
void put_text(zorbin::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
// The prefix counts bytes, not characters: "ab" becomes 00 02 61 62.
void put_str16(zorbin::Bytes& out, std::string_view text) {
    put_u16(out, text.size());
    put_text(out, text);
}

// A str16 at `at`, moving past it.
std::optional<std::string> read_str16(const zorbin::Bytes& frame, std::size_t& at) {
    // The prefix and the body are each checked against the frame's end before they are read. With
    // `at` 1 in 30 00 02 61 62, n is 2, the text is "ab" and `at` ends at 5. When the body is
    // short, `at` has already passed the prefix, so a caller gives up on the frame.
    if (at + 2 > frame.size()) return std::nullopt;
    const std::size_t n = (static_cast<std::size_t>(frame[at]) << 8) | frame[at + 1];
    at += 2;
    if (at + n > frame.size()) return std::nullopt;
    std::string text(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return text;
}

bool ed25519_verifies(const zorbin::Bytes& key, const zorbin::Bytes& signature, std::string_view message) {
    // The calls below get bare pointers, so the sizes are settled first: an Ed25519 key has 32
    // bytes and a signature 64.
    if (key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself, so no digest is named and the whole message goes in with
    // one call. A null ctx ends the chain early, and EVP_MD_CTX_free accepts null.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// AUTH keys are a fixed URL prefix followed by the short name. Callers test the result for null
// before they use it.
const json::Value* member(const json::Value& object, std::string_view name) {
    return object.find("https://zorbin.example/properties/auth/" + std::string(name));
}

// A template because the TLS side wraps a reference to a stream it does not own, while the plain
// side owns its socket. The calls block, and a failed read or write comes back as a return value
// instead of an exception.
template <typename Stream>
class WsPeer final : public HubPeer {
public:
    WsPeer(websocket::stream<Stream>& ws, FakeHub& hub, std::function<void(const zorbin::Bytes&)> log)
        : ws_(ws), log_(std::move(log)) {
        (void)hub;
    }
    bool send(const zorbin::Bytes& frame) override {
        boost::system::error_code ec;
        // The stream remembers the message type between writes, so send and send_text each set it
        // before writing.
        ws_.binary(true);
        ws_.write(asio::buffer(frame), ec);
        return !ec;
    }
    bool send_text(const std::string& text) override {
        boost::system::error_code ec;
        ws_.text(true);
        ws_.write(asio::buffer(text), ec);
        return !ec;
    }
    bool ping() override {
        boost::system::error_code ec;
        ws_.ping({}, ec);
        return !ec;
    }
    void close() override {
        boost::system::error_code ec;
        ws_.close(websocket::close_code::normal, ec);
    }
    void close_keeping_tcp() override {
        // Written past the stream (unmasked, code 1000), which would
        // otherwise end TCP once the client answers.
        const std::uint8_t frame[] = {0x88, 0x02, 0x03, 0xE8};
        boost::system::error_code ec;
        asio::write(ws_.next_layer(), asio::buffer(frame), ec);
        // Reads and drops whatever the client still sends, its close answer included, until the
        // client ends TCP or a read fails.
        char byte = 0;
        while (!ec) ws_.next_layer().read_some(asio::buffer(&byte, 1), ec);
    }
    // A rate of 0 means unthrottled: the message is read in one call.
    std::optional<zorbin::Bytes> receive() override { return receive_at(0); }
    bool take(std::size_t bytes) override {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!ec && buffer.size() < bytes && !ws_.is_message_done()) ws_.read_some(buffer, bytes - buffer.size(), ec);
        return !ec;
    }
    std::optional<zorbin::Bytes> receive_at(std::size_t bytes_per_second,
                                            const std::function<void()>& started = {}) override {
        // One turn per message; it comes round again only after a text message.
        for (;;) {
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            if (bytes_per_second == 0) {
                ws_.read(buffer, ec);
            } else {
                // Read at most 16 KiB of the frame, then wait until the rate allows the next.
                const auto start = std::chrono::steady_clock::now();
                // Limits `started` to one call per message, after its first piece has arrived
                // without error. It is set anew each turn, and the unthrottled branch does not
                // call `started`.
                bool first = true;
                do {
                    ws_.read_some(buffer, 16 * 1024, ec);
                    if (std::exchange(first, false) && !ec && started) started();
                    // The due time is for all bytes so far, counted from the start, so time spent
                    // reading is not added to the wait. At 32768 bytes a second, the first 16 KiB
                    // are due after 0.5 s and 32 KiB after 1 s.
                    const auto due = std::chrono::duration<double>(static_cast<double>(buffer.size()) /
                                                                   static_cast<double>(bytes_per_second));
                    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
                } while (!ec && !ws_.is_message_done());
            }
            // The client's close also arrives here as an error, which is how loops of the form
            // `while (peer.receive())` end.
            if (ec) return std::nullopt;
            // Text messages are passed over without being logged.
            if (!ws_.got_binary()) continue;
            const auto data = buffer.cdata();
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            zorbin::Bytes frame(bytes, bytes + data.size());
            log_(frame);
            return frame;
        }
    }

private:
    // Only a reference: the stream must outlive the peer. The connection handlers declare it just
    // before the peer.
    websocket::stream<Stream>& ws_;
    std::function<void(const zorbin::Bytes&)> log_;
};

}  // namespace

// Stops at the first failure and returns its text, which merge_session both notes and sends in the
// refusal. Whether the subject names this session's challenge is left to merge_session, which
// knows the challenge.
std::expected<AuthFields, std::string> check_auth(const zorbin::Bytes& frame) {
    if (frame.empty() || frame[0] != 0x01) return std::unexpected(std::string("not AUTH"));
    // The JSON starts after the kind byte. The empty check above keeps size() - 1 from wrapping
    // round.
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(frame.data()) + 1, frame.size() - 1));
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string("bad AUTH JSON"));
    AuthFields fields;
    for (auto [name, out] : {std::pair{"agent", &fields.agent}, std::pair{"publicKey", &fields.public_key},
                             std::pair{"requestedSubject", &fields.requested_subject},
                             std::pair{"signature", &fields.signature}}) {
        const json::Value* value = member(*parsed, name);
        if (!value || !value->is_string()) return std::unexpected(fmt::format("AUTH without {}", name));
        *out = value->as_string();
    }
    const json::Value* timestamp = member(*parsed, "timestamp");
    if (!timestamp || !timestamp->is_integer()) return std::unexpected(std::string("AUTH without an integer timestamp"));
    // The parser tells signed from unsigned integers, and each kind has its own accessor; both end
    // up as int64.
    fields.timestamp = timestamp->kind() == json::Kind::unsigned_int
                           ? static_cast<std::int64_t>(timestamp->as_u64())
                           : timestamp->as_i64();
    auto key = zorbin::decode_base64_lenient(fields.public_key);
    auto signature = zorbin::decode_base64_lenient(fields.signature);
    if (!key || !signature) return std::unexpected(std::string("bad AUTH base64"));
    // The signed text is rebuilt from the parsed fields, subject, one space, decimal timestamp:
    // subject "s" and timestamp 5 give "s 5". A different spelling on the client's side fails the
    // check.
    const std::string message = fmt::format("{} {}", fields.requested_subject, fields.timestamp);
    if (!ed25519_verifies(*key, *signature, message)) return std::unexpected(std::string("bad signature"));
    return fields;
}

// The layout is the kind byte, drive and digest as str16, then JSON up to the frame's end. The
// digest is only copied out here; merge_session compares it with digest_of.
std::expected<SyncState, std::string> read_sync_state(const zorbin::Bytes& frame) {
    if (frame.empty() || frame[0] != 0x30) return std::unexpected(std::string("not SYNC_STATE"));
    std::size_t at = 1;
    SyncState state;
    auto drive = read_str16(frame, at);
    // Read only if the drive was, so the one test below covers both.
    auto digest = drive ? read_str16(frame, at) : std::nullopt;
    if (!digest) return std::unexpected(std::string("short SYNC_STATE"));
    state.drive = std::move(*drive);
    state.digest = std::move(*digest);
    auto payload = json::parse(std::string_view(reinterpret_cast<const char*>(frame.data()) + at, frame.size() - at));
    if (!payload || !payload->is_object()) return std::unexpected(std::string("bad SYNC_STATE JSON"));
    const json::Value* peers = payload->find("peers");
    const json::Value* resources = payload->find("resources");
    if (!peers || !peers->is_array() || !resources || !resources->is_object())
        return std::unexpected(std::string("SYNC_STATE without peers or resources"));
    for (const auto& peer : peers->as_array()) {
        if (!peer.is_string()) return std::unexpected(std::string("SYNC_STATE peer is no text"));
        state.peers.push_back(peer.as_string());
    }
    for (const auto& [subject, counters] : resources->as_object()) {
        // Counters go by position: with peers ["7","9"], the list [3,0] means 3 for peer 7 and 0
        // for peer 9. merge_session indexes both lists together without a bounds check, so their
        // lengths must match here.
        if (!counters.is_array() || counters.as_array().size() != state.peers.size())
            return std::unexpected(fmt::format("SYNC_STATE counters of {} do not match the peers", subject));
        // Made before the loop, so with no peers the subject is still kept, with an empty list.
        auto& out = state.resources[subject];
        for (const auto& counter : counters.as_array()) {
            if (!counter.is_integer()) return std::unexpected(std::string("SYNC_STATE counter is no integer"));
            out.push_back(counter.kind() == json::Kind::unsigned_int ? static_cast<std::int64_t>(counter.as_u64())
                                                                           : counter.as_i64());
        }
    }
    return state;
}

// Subjects a with [1,0] and b with [2] are joined as "a:1,0|b:2" and hashed to hex. The subjects
// go in the order state.resources yields them, and the client must join them in that same order to
// get an equal digest. Drive and peer names are not part of it.
std::string digest_of(const SyncState& state) {
    std::string joined;
    for (const auto& [subject, counters] : state.resources) {
        if (!joined.empty()) joined += "|";
        joined += subject + ":";
        for (std::size_t i = 0; i < counters.size(); ++i) joined += (i ? "," : "") + std::to_string(counters[i]);
    }
    const auto digest = protocol::sha256(joined);
    return protocol::hex_text(digest);
}

void Greetings::note() {
    {
        std::lock_guard lock(mutex_);
        count_ += 1;
    }
    // Notified after the lock is released, so a woken waiter need not wait for it again.
    changed_.notify_all();
}

// Counts from the start, not from this call: greetings noted earlier satisfy it at once. False
// means the limit passed first.
bool Greetings::wait_for(int count, std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
}

// The script holds a reference, so greetings must outlive the hub's sessions. Only the first
// binary frame is counted; later ones are read and left unanswered until the connection ends.
std::function<void(HubPeer&)> silent_after_hello(Greetings& greetings) {
    return [&greetings](HubPeer& peer) {
        if (peer.receive()) greetings.note();
        while (peer.receive()) {
        }
    };
}

// The text has no length prefix; it runs to the end of the frame.
zorbin::Bytes challenge_frame(const std::string& text) {
    zorbin::Bytes out{0x42};
    put_text(out, text);
    return out;
}
zorbin::Bytes auth_ok_frame() { return {0x02}; }
// (1, 2, "no") becomes 03 00 01 00 02 6E 6F.
zorbin::Bytes refused_frame(std::uint16_t first, std::uint16_t second, const std::string& reason) {
    zorbin::Bytes out{0x03};
    put_u16(out, first);
    put_u16(out, second);
    put_text(out, reason);
    return out;
}
zorbin::Bytes ack_frame() { return {0x31}; }
zorbin::Bytes diff_frame(const std::string& drive, const std::string& diff_json) {
    zorbin::Bytes out{0x32};
    // The drive needs its length because the JSON follows it; the JSON itself ends with the frame.
    put_str16(out, drive);
    put_text(out, diff_json);
    return out;
}
zorbin::Bytes kind_frame(std::uint8_t kind, const zorbin::Bytes& body) {
    zorbin::Bytes out{kind};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

struct FakeHub::Plain {
    asio::io_context io;
    // Built from io, which therefore has to be declared above it.
    tcp::acceptor acceptor{io};
    std::thread thread;
    // A finished thread stays here until the destructor joins it.
    std::list<std::thread> connections;
    // A list, so each connection can erase its own entry while the other connections' iterators
    // stay valid.
    std::list<tcp::socket::native_handle_type> sockets;
};

FakeHub::FakeHub(FakeHubOptions options) : options_(std::move(options)) {
    if (options_.tls) {
        tls_ = std::make_unique<net::testing::TlsLoopbackServer>([this](net::testing::TlsStream& stream) {
            connections_ += 1;
            // Without the upgrade the client's request is read and dropped, so its handshake gets
            // no answer.
            if (!options_.upgrade) {
                char byte = 0;
                boost::system::error_code ec;
                while (!ec && !stopping_) stream.read_some(asio::buffer(&byte, 1), ec);
                return;
            }
            websocket::stream<net::testing::TlsStream&> ws(stream);
            boost::system::error_code ec;
            ws.accept(ec);
            if (ec) return;
            // Raises Beast's default limit of 16 MiB, beyond which a read fails.
            ws.read_message_max(64 * 1024 * 1024);
            WsPeer<net::testing::TlsStream&> peer(ws, *this, [this](const zorbin::Bytes& f) { note_received(f); });
            serve(peer);
        });
        port_ = tls_->port();
        return;
    }
    plain_ = std::make_unique<Plain>();
    // Port 0 lets the system choose a free one, which is read back once the acceptor is bound.
    tcp::endpoint endpoint(asio::ip::make_address(options_.host), 0);
    plain_->acceptor.open(endpoint.protocol());
    plain_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Set before listening, so the connections it takes have it from their start.
    if (options_.receive_buffer > 0)
        plain_->acceptor.set_option(asio::socket_base::receive_buffer_size(options_.receive_buffer));
    plain_->acceptor.bind(endpoint);
    plain_->acceptor.listen();
    port_ = plain_->acceptor.local_endpoint().port();
    // Started last, because the loop uses the acceptor at once.
    plain_->thread = std::thread([this] { plain_accept_loop(); });
}

void FakeHub::plain_accept_loop() {
    while (!stopping_) {
        boost::system::error_code ec;
        tcp::socket socket(plain_->io);
        plain_->acceptor.accept(socket, ec);
        // Tested again because the destructor's shutdown is what wakes a blocked accept.
        if (stopping_) return;
        if (ec) continue;
        // Frames written back to back (a diff and its pushes) go out at once,
        // as a hub's would, not after the client's delayed ACK.
        socket.set_option(tcp::no_delay(true), ec);
        std::lock_guard lock(mutex_);
        // The handle is taken before the socket is moved into the thread's lambda. Both lists grow
        // under one lock, so the destructor finds the socket and its thread together.
        auto where = plain_->sockets.insert(plain_->sockets.end(), socket.native_handle());
        plain_->connections.emplace_back([this, socket = std::move(socket), where]() mutable {
            connections_ += 1;
            // Declared before `forget` and so destroyed after it, which gives the order that
            // Forget relies on.
            websocket::stream<tcp::socket> ws(std::move(socket));
            // Off the list before the socket closes, so the stop never cuts a reused descriptor.
            struct Forget {
                FakeHub* hub;
                std::list<tcp::socket::native_handle_type>::iterator where;
                ~Forget() {
                    std::lock_guard lock(hub->mutex_);
                    hub->plain_->sockets.erase(where);
                }
            } forget{this, where};
            if (!options_.upgrade) {
                char byte = 0;
                boost::system::error_code rec;
                while (!rec && !stopping_) ws.next_layer().read_some(asio::buffer(&byte, 1), rec);
                return;
            }
            boost::system::error_code aec;
            ws.accept(aec);
            if (aec) return;
            ws.read_message_max(64 * 1024 * 1024);
            WsPeer<tcp::socket> peer(ws, *this, [this](const zorbin::Bytes& f) { note_received(f); });
            serve(peer);
        });
    }
}

FakeHub::~FakeHub() {
    // Set before anything is woken, so that loops returning from a blocked call see it and end.
    stopping_ = true;
    tls_.reset();
    if (!plain_) return;
    ::shutdown(plain_->acceptor.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    plain_->acceptor.close(ignored);
    // Once the accept thread has ended, no connection can be added, and the lists below are
    // complete.
    if (plain_->thread.joinable()) plain_->thread.join();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Ends blocked reads, so sessions return. A script must return too once its reads fail, or
        // the join below keeps waiting.
        for (auto fd : plain_->sockets) ::shutdown(fd, SHUT_RDWR);
        // Moved out so the joins run without the lock: each ending thread needs mutex_ to erase
        // its socket entry.
        threads.swap(plain_->connections);
    }
    for (auto& thread : threads)
        if (thread.joinable()) thread.join();
}

std::string FakeHub::url() const {
    return fmt::format("{}://{}:{}/sync", options_.tls ? "wss" : "ws", options_.tls ? "127.0.0.1" : options_.host, port_);
}
// merge_session expects the signed subject to begin with exactly this text, so the client has to
// spell scheme, host and port the same way.
std::string FakeHub::origin() const {
    return fmt::format("{}://{}:{}", options_.tls ? "https" : "http", options_.tls ? "127.0.0.1" : options_.host, port_);
}
// Does nothing on a plain hub, which has no certificate.
void FakeHub::write_ca_file(const std::filesystem::path& path) const {
    if (tls_) tls_->write_ca_file(path);
}

std::vector<zorbin::Bytes> FakeHub::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::vector<std::string> FakeHub::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}
std::set<std::string> FakeHub::subjects(const std::string& drive) const {
    std::lock_guard lock(mutex_);
    auto found = drives_.find(drive);
    return found == drives_.end() ? std::set<std::string>{} : found->second;
}
std::optional<zorbin::Bytes> FakeHub::snapshot(const std::string& subject) const {
    std::lock_guard lock(mutex_);
    auto found = docs_.find(subject);
    if (found == docs_.end()) return std::nullopt;
    return found->second;
}
// Replaces any snapshot already held. Documents are keyed by subject alone, so a subject put into
// two drives shares one document.
void FakeHub::put(const std::string& drive, const std::string& subject, const zorbin::Bytes& snapshot) {
    std::lock_guard lock(mutex_);
    drives_[drive].insert(subject);
    docs_[subject] = snapshot;
}

void FakeHub::note_received(const zorbin::Bytes& frame) {
    std::lock_guard lock(mutex_);
    received_.push_back(frame);
}
void FakeHub::note_error(const std::string& error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
}

void FakeHub::serve(HubPeer& peer) {
    if (options_.script) {
        options_.script(peer);
        return;
    }
    merge_session(peer);
}

// Failures are noted for the test to read, and a bad AUTH or SYNC_STATE is also answered with a
// refusal. Send results are ignored, since a lost connection shows at the next receive.
void FakeHub::merge_session(HubPeer& peer) {
    auto hello = peer.receive();
    if (!hello || hello->empty() || (*hello)[0] != 0x37) return note_error("no HELLO");
    std::mt19937_64 random(std::random_device{}());
    // Zero-padded to 16 hex digits and drawn anew for each session, so a signature made for
    // another challenge does not match.
    const std::string challenge = fmt::format("{:016x}", random());
    peer.send(challenge_frame(challenge));
    auto auth_frame = peer.receive();
    if (!auth_frame) return note_error("no AUTH");
    auto auth = check_auth(*auth_frame);
    // Checked only after the signature has held; the replaced result then takes the same refusal
    // path as a failed check_auth.
    if (auth && auth->requested_subject != origin() + "#" + challenge) auth = std::unexpected(std::string("wrong subject"));
    if (!auth) {
        note_error(auth.error());
        peer.send(refused_frame(0, 0, auth.error()));
        return;
    }
    peer.send(auth_ok_frame());

    auto state_frame = peer.receive();
    if (!state_frame) return note_error("no SYNC_STATE");
    auto state = read_sync_state(*state_frame);
    if (state && digest_of(*state) != state->digest) state = std::unexpected(std::string("bad digest"));
    if (!state) {
        note_error(state.error());
        peer.send(refused_frame(0, 0, state.error()));
        return;
    }

    // Pull what the client holds newer, push what the hub holds newer.
    std::vector<std::string> pull;
    std::vector<std::string> push;
    {
        std::lock_guard lock(mutex_);
        // Empty when the hub has no document or its blob cannot be read, so each of its counters
        // then counts as 0. Reads docs_, so mutex_ must be held.
        auto version_of = [&](const std::string& subject) {
            zorbin::CrdtVersionMap version;
            if (auto doc = docs_.find(subject); doc != docs_.end())
                if (auto map = zorbin::crdt_blob_version_map(doc->second)) return *map;
            return version;
        };
        // A subject or peer the client did not list counts as 0, so anything the hub has from that
        // peer is newer.
        auto client_counter = [&](const std::string& subject, const std::string& peer_id) -> std::int64_t {
            auto found = state->resources.find(subject);
            if (found == state->resources.end()) return 0;
            for (std::size_t i = 0; i < state->peers.size(); ++i)
                if (state->peers[i] == peer_id) return found->second[i];
            return 0;
        };
        for (const auto& [subject, counters] : state->resources) {
            const auto hub = version_of(subject);
            // A subject new to the hub is pulled even if its counters are all 0. Otherwise one
            // higher counter is enough: client {7:3, 9:0} against hub {7:2, 9:5} pulls because 3 >
            // 2, and the loop below also pushes it if it is in the drive, because 5 > 0.
            bool newer = !docs_.contains(subject);
            for (std::size_t i = 0; i < state->peers.size() && !newer; ++i) {
                auto held = hub.find(std::stoull(state->peers[i]));
                newer = counters[i] > (held == hub.end() ? 0 : held->second);
            }
            if (newer) pull.push_back(subject);
        }
        // Only this drive's subjects are offered, and a drive not seen before starts as an empty
        // set.
        for (const auto& subject : drives_[state->drive]) {
            const auto hub = version_of(subject);
            bool newer = false;
            for (const auto& [peer_id, counter] : hub)
                newer = newer || counter > client_counter(subject, std::to_string(peer_id));
            if (newer) push.push_back(subject);
        }
    }
    auto list = [](const std::vector<std::string>& subjects) {
        std::string out = "[";
        for (const auto& s : subjects) {
            // Beyond the opening bracket something has been written, so a comma is due. No
            // subjects give "[]".
            if (out.size() > 1) out += ",";
            json::write_escaped_json_string(out, s);
        }
        return out + "]";
    };
    // Sent even when both lists are empty, so the client always gets an answer to its state.
    peer.send(diff_frame(state->drive, fmt::format(R"({{"pull":{},"push":{}}})", list(pull), list(push))));

    // With nothing to pull there is no push to wait for, and the loop would block.
    if (!pull.empty()) {
        for (;;) {
            auto frame = peer.receive();
            if (!frame) return note_error("client went before its push ended");
            // Frames of other kinds are skipped and not acknowledged.
            if (frame->empty() || (*frame)[0] != 0x33) continue;
            auto decoded = zorbin::sync::decode_sync_push(std::span<const std::uint8_t>(*frame).subspan(1));
            if (!decoded) return note_error("bad SYNC_PUSH from the client");
            {
                std::lock_guard lock(mutex_);
                for (const auto& entry : decoded->entries) {
                    // A new subject gets an empty blob here and takes the client's data whole.
                    // Otherwise the data is merged into the held document and exported again; if
                    // import or merge fails, the held blob stays as it was.
                    auto& held = docs_[entry.subject];
                    if (held.empty()) {
                        held = entry.data;
                    } else if (auto doc = zorbin::import_crdt_snapshot(held)) {
                        if (zorbin::apply_crdt_update(*doc, entry.data)) held = zorbin::export_crdt_snapshot(*doc);
                    }
                    drives_[state->drive].insert(entry.subject);
                }
            }
            // Each push frame is acknowledged, the last included, and outside the lock so a slow
            // client does not hold up other sessions.
            peer.send(ack_frame());
            if (decoded->last) break;
        }
    }
    if (!push.empty()) {
        std::vector<zorbin::sync::SyncPushEntry> entries;
        {
            std::lock_guard lock(mutex_);
            // Copied only now, after the client's push was merged, so a subject in both lists goes
            // out in its merged form.
            for (const auto& subject : push) entries.push_back({subject, docs_[subject]});
        }
        // The entries may span several frames, sent one after another without waiting for
        // acknowledgements.
        for (const auto& frame : zorbin::sync::encode_sync_push_frames(state->drive, entries)) peer.send(frame);
    }
    // The client drops the connection when it is done.
    while (peer.receive()) {
    }
}

}  // namespace velvary::store::testing
