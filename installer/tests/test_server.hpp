#pragma once
// A loopback HTTP and HTTPS server for the installer's tests: fixed
// responses per request target, with bodies that can be sent in pieces, cut
// short, sent without a stated length or held until the test lets them go.
// Certificates come from a throw-away CA made in the test.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velvary::installer::test {

struct TlsMaterial {
    std::string ca_pem;
    std::string cert_pem;  // for 127.0.0.1 and localhost, signed by the CA
    std::string key_pem;
};

// A new CA and a server certificate it signed, made with OpenSSL's APIs.
TlsMaterial make_tls_material();

struct Response {
    std::string status = "200 OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length as sent: the body's size unless given; none sends no
    // length and closes the connection after the body.
    std::optional<std::uint64_t> length_header;
    bool state_length = true;
    // Send only this many body bytes, then close.
    std::optional<std::size_t> cut_after;
    // The body goes out in pieces of this size (0: at once); after each
    // piece `after_piece` runs with the bytes sent so far.
    std::size_t piece = 0;
    std::function<void(std::size_t sent)> after_piece;
};

Response redirect_to(std::string location, std::string status = "302 Found");

class TestServer {
public:
    // Plain HTTP, or HTTPS with the given certificate.
    explicit TestServer(const TlsMaterial* tls = nullptr);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void serve(const std::string& target, Response response);
    std::string url(const std::string& target) const;
    unsigned short port() const;
    // Requests received for the target so far.
    int requests(const std::string& target) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velvary::installer::test
