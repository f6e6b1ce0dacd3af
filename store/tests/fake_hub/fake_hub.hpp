#pragma once
// A hub on 127.0.0.1 for the sync tests and benches, over ws:// or wss://
// (a throw-away CA). Scripted, it hands each connection to the test's
// script; merging, it checks the AUTH signature itself, keeps one document
// per subject, answers the versions a client states with what to pull and
// push, merges what clients send and pushes back what they lack. Every
// binary frame a client sends is kept in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velvary/protocol/json.hpp"
#include "velvary/zorbin/base64.hpp"

namespace velvary::net::testing {
class TlsLoopbackServer;
}

namespace velvary::store::testing {

// One client connection, as the hub sees it. Calls block.
class HubPeer {
public:
    virtual ~HubPeer() = default;
    // False once the client has gone.
    virtual bool send(const zorbin::Bytes& frame) = 0;
    virtual bool send_text(const std::string& text) = 0;
    virtual bool ping() = 0;
    // The closing handshake.
    virtual void close() = 0;
    // A close frame, then the client's bytes read and dropped while the TCP
    // connection stays open until the client ends it.
    virtual void close_keeping_tcp() = 0;
    // The next binary frame (kept in the hub's log); nothing once the client
    // has gone. Text and control messages are skipped.
    virtual std::optional<zorbin::Bytes> receive() = 0;
    // The same, read at about this many bytes a second; `started` is called
    // once its first bytes are in.
    virtual std::optional<zorbin::Bytes> receive_at(std::size_t bytes_per_second,
                                                    const std::function<void()>& started = {}) = 0;
    // Reads at least this many bytes of the next message and leaves the rest
    // unread; false once the client has gone.
    virtual bool take(std::size_t bytes) = 0;
};

struct FakeHubOptions {
    bool tls = false;
    // False: TCP (and TLS) connections are taken but never upgraded.
    bool upgrade = true;
    // Runs for each connection; without one the hub merges.
    std::function<void(HubPeer&)> script;
    // The loopback address a plain hub listens on.
    std::string host = "127.0.0.1";
    // The receive buffer of a plain hub's sockets (0: the system's): a small
    // one keeps a hub that reads slowly, or not at all, from taking much
    // into its buffer.
    int receive_buffer = 0;
};

// The fields of a client's AUTH, its signature checked with OpenSSL against
// the public key it carries.
struct AuthFields {
    std::string agent;
    std::string public_key;
    std::string requested_subject;
    std::string signature;
    std::int64_t timestamp = 0;
};
// Error texts: "not AUTH", "bad AUTH JSON", "bad signature", ...
std::expected<AuthFields, std::string> check_auth(const zorbin::Bytes& frame);

struct SyncState {
    std::string drive;
    std::string digest;
    std::vector<std::string> peers;
    // Subject to its counters, in the order of the peers.
    std::map<std::string, std::vector<std::int64_t>> resources;
};
std::expected<SyncState, std::string> read_sync_state(const zorbin::Bytes& frame);
// The digest recomputed from the payload: SHA-256 of "subject:c1,c2|..." in hex.
std::string digest_of(const SyncState& state);

// The HELLOs a hub has read, for a script that waits on nothing else.
class Greetings {
public:
    void note();
    // True once `count` HELLOs came, false at the limit.
    bool wait_for(int count, std::chrono::steady_clock::duration limit);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};
// A hub that reads HELLO, notes it, and says nothing more until the client goes.
std::function<void(HubPeer&)> silent_after_hello(Greetings& greetings);

zorbin::Bytes challenge_frame(const std::string& text);
zorbin::Bytes auth_ok_frame();
zorbin::Bytes refused_frame(std::uint16_t first, std::uint16_t second, const std::string& reason);
zorbin::Bytes ack_frame();
zorbin::Bytes diff_frame(const std::string& drive, const std::string& diff_json);
zorbin::Bytes kind_frame(std::uint8_t kind, const zorbin::Bytes& body = {});

class FakeHub {
public:
    explicit FakeHub(FakeHubOptions options = {});
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    std::uint16_t port() const { return port_; }
    // "ws://<host>:<port>/sync" or "wss://127.0.0.1:<port>/sync"
    std::string url() const;
    // "http://<host>:<port>" or "https://..."
    std::string origin() const;
    // The CA the wss:// hub's certificate hangs from.
    void write_ca_file(const std::filesystem::path& path) const;

    std::vector<zorbin::Bytes> received() const;
    int connections() const { return connections_.load(); }
    // What the merging hub found wrong (a bad signature, a bad digest, ...).
    std::vector<std::string> errors() const;
    // The merging hub's subjects of a drive, and a subject's document snapshot.
    std::set<std::string> subjects(const std::string& drive) const;
    std::optional<zorbin::Bytes> snapshot(const std::string& subject) const;
    // Puts a document into the merging hub, as if another client had sent it.
    void put(const std::string& drive, const std::string& subject, const zorbin::Bytes& snapshot);

private:
    friend class PeerLog;
    void serve(HubPeer& peer);
    void merge_session(HubPeer& peer);
    void note_received(const zorbin::Bytes& frame);
    void note_error(const std::string& error);
    void plain_accept_loop();

    FakeHubOptions options_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<zorbin::Bytes> received_;
    std::vector<std::string> errors_;
    std::map<std::string, std::set<std::string>> drives_;
    std::map<std::string, zorbin::Bytes> docs_;

    struct Plain;
    std::unique_ptr<Plain> plain_;
    std::unique_ptr<net::testing::TlsLoopbackServer> tls_;
};

}  // namespace velvary::store::testing
