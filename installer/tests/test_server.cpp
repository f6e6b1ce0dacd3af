/*
 * Builds short-lived certificates with OpenSSL and runs a small blocking HTTP or HTTPS server on
 * loopback. One thread accepts connections and gives each its own worker, which reads one request,
 * looks up the response registered for its target, writes it and closes. Tests register responses
 * and read request counts from their own thread, so one mutex guards the state they share with the
 * workers. The destructor has to wake and join the accepting thread before it can end the workers.
 */
#include "test_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <list>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace velvary::installer::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The caller owns the returned key and must free it with EVP_PKEY_free.
EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the bytes are copied
    // before BIO_free.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no password: the key is written unencrypted, so the server can load it without
    // a password callback.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid" are computed from the certificates in this context, so the
    // subject's public key, and for "keyid" the issuer's key identifier, must already be set.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores its own copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// Leaves the certificate without issuer, extensions and signature; the caller adds these, signs
// last and frees the result.
X509* new_cert(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour in the past keeps small clock differences from making the certificate not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

}  // namespace

TlsMaterial make_tls_material() {
    EVP_PKEY* ca_key = new_key();
    X509* ca = new_cert(ca_key, "Throw-away test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    // The signature covers everything set before it, so signing comes after the issuer and the
    // extensions.
    X509_sign(ca, ca_key, EVP_sha256());

    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, "127.0.0.1", 2);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    add_extension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    // Clients that connect to an IP address match it against IP entries, and url() hands out
    // 127.0.0.1.
    add_extension(cert, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
    add_extension(cert, ca, NID_authority_key_identifier, "keyid");
    X509_sign(cert, ca_key, EVP_sha256());

    TlsMaterial out{pem_of(ca), pem_of(cert), pem_of(key)};
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    return out;
}

Response redirect_to(std::string location, std::string status) {
    Response r;
    r.status = std::move(status);
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

struct TestServer::Impl {
    asio::io_context io;
    // Port 0 lets the system pick a free port, so several servers can run at once; port() reads
    // the real one back.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::optional<asio::ssl::context> tls;
    mutable std::mutex mutex;
    std::map<std::string, Response> responses;
    std::map<std::string, int> counts;
    // Keeps every accepted socket reachable, so the destructor can interrupt workers blocked on
    // one.
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::jthread> workers;
    std::jthread acceptor_thread;
    std::atomic<bool> stopping{false};

    void accept_loop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*socket, ec);
            // The destructor's last connection makes accept succeed, so the flag has to be tested
            // as well as the error.
            if (ec || stopping) return;
            std::lock_guard g(mutex);
            sockets.push_back(socket);
            workers.emplace_back([this, socket] { handle(socket); });
        }
    }

    template <class Stream>
    void respond(Stream& stream, const std::string& target) {
        // The response is copied under the lock and sent without it, so a slow body doesn't block
        // other requests and after_piece may itself call serve() or requests().
        Response r;
        {
            std::lock_guard g(mutex);
            // Counted before the lookup and before anything is sent: unknown targets count too,
            // and a client that has its answer is already included.
            ++counts[target];
            auto it = responses.find(target);
            if (it == responses.end()) {
                r.status = "404 Not Found";
                r.body = "no such file";
            } else {
                r = it->second;
            }
        }
        std::string head = "HTTP/1.1 " + r.status + "\r\n";
        for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
        // The stated length ignores cut_after and may differ from the body, which lets a test
        // imitate a broken or lying server.
        if (r.state_length) head += "Content-Length: " + std::to_string(r.length_header.value_or(r.body.size())) + "\r\n";
        head += "Connection: close\r\n\r\n";
        boost::system::error_code ec;
        asio::write(stream, asio::buffer(head), ec);
        if (ec) return;
        // With a 10-byte body, cut_after 4 and piece 3, the loop sends 3 bytes and then 1, calling
        // after_piece with 3 and 4, while the header still says 10.
        const std::size_t total = r.cut_after ? std::min(*r.cut_after, r.body.size()) : r.body.size();
        const std::size_t piece = r.piece ? r.piece : std::max<std::size_t>(total, 1);
        std::size_t sent = 0;
        while (sent < total && !stopping) {
            const std::size_t n = std::min(piece, total - sent);
            asio::write(stream, asio::buffer(r.body.data() + sent, n), ec);
            if (ec) return;
            sent += n;
            // Runs on the worker's thread and may block to hold the body back, but must return
            // before the server can be destroyed, since the destructor joins the workers.
            if (r.after_piece) r.after_piece(sent);
        }
    }

    // Reads up to the blank line that ends the headers and keeps only the target; the method is
    // ignored, so every method gets the same response.
    template <class Stream>
    std::optional<std::string> read_target(Stream& stream) {
        asio::streambuf buffer;
        boost::system::error_code ec;
        asio::read_until(stream, buffer, "\r\n\r\n", ec);
        if (ec) return std::nullopt;
        std::istream in(&buffer);
        std::string method, target;
        in >> method >> target;
        return target;
    }

    void handle(const std::shared_ptr<tcp::socket>& socket) {
        boost::system::error_code ec;
        if (tls) {
            asio::ssl::stream<tcp::socket&> stream(*socket, *tls);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (ec) return;
            if (auto target = read_target(stream)) respond(stream, *target);
            // Sends the TLS closing alert before the TCP connection ends, so the client can tell a
            // finished stream from a truncated one.
            stream.shutdown(ec);
        } else {
            if (auto target = read_target(*socket)) respond(*socket, *target);
        }
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
    }
};

TestServer::TestServer(const TlsMaterial* tls) : impl_(std::make_unique<Impl>()) {
    if (tls) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
        impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    // Started last because the workers read the TLS context without a lock; it must not change
    // from here on.
    impl_->acceptor_thread = std::jthread([this] { impl_->accept_loop(); });
}

TestServer::~TestServer() {
    impl_->stopping = true;
    boost::system::error_code ec;
    // Wake the blocking accept with one last connection.
    {
        tcp::socket poke(impl_->io);
        poke.connect(impl_->acceptor.local_endpoint(), ec);
    }
    // Once this thread has ended no worker or socket can be added, so the lists taken below are
    // complete.
    impl_->acceptor_thread.join();
    std::vector<std::jthread> workers;
    {
        std::lock_guard g(impl_->mutex);
        for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
        workers = std::move(impl_->workers);
    }
    // Clearing joins the workers. It happens outside the lock because a worker in respond() may
    // still need the mutex to finish.
    workers.clear();
}

void TestServer::serve(const std::string& target, Response response) {
    std::lock_guard g(impl_->mutex);
    // Replaces an earlier response for the target; requests already being answered keep their
    // copy.
    impl_->responses[target] = std::move(response);
}

std::string TestServer::url(const std::string& target) const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + target;
}

unsigned short TestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

int TestServer::requests(const std::string& target) const {
    std::lock_guard g(impl_->mutex);
    auto it = impl_->counts.find(target);
    return it == impl_->counts.end() ? 0 : it->second;
}

}  // namespace velvary::installer::test
