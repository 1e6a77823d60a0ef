/*
 * Creates throwaway certificates and runs two kinds of TLS server with them, so that client tests
 * can cover ordinary exchanges as well as broken connections. TestPKI issues its identities
 * through TestIdentity and has to exist before a server, whose constructor takes the certificate
 * and key from it. Each server binds a free port in its constructor, runs its loop on a thread of
 * its own and joins that thread in its destructor. In LocalHttpsServer the test thread and the
 * request threads share handlers and recorded requests under one mutex, so tests can add handlers
 * and read requests while it serves.
 */
#pragma once
// A local HTTPS server for the API client's tests: cpp-httplib's SSLServer on 127.0.0.1 at an
// ephemeral port, with handlers per test, recording every request it receives. Its test CA and
// certificate (SANs api.test, auth.test, stats.test, se.test and 127.0.0.1) are made at test
// time with OpenSSL; the test hosts reach it through CONNECT_TO, so nothing leaves 127.0.0.1.
// RawTlsListener covers what httplib cannot do: resets, closing without an answer, a partial
// answer, never answering.

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ApiTestSupport {

// Lets unique_ptr release an OpenSSL object with OpenSSL's own free function, which plain delete
// must not replace.
struct PKeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;

inline std::string pemOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The data pointer refers to memory owned by the BIO and isn't NUL-terminated, so the text is
    // copied by size before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

inline std::string pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // With no cipher and no passphrase callback the key is written unencrypted, so a client can
    // load it without a prompt.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// A key pair and a certificate signed by `issuer` (self-signed when null).
class TestIdentity {
public:
    static TestIdentity make(const std::string& commonName, const std::vector<std::string>& subjectAltNames, bool isCA,
                             const TestIdentity* issuer, bool clientAuth = false)
    {
        TestIdentity identity;
        identity.key_.reset(EVP_EC_gen("P-256"));
        identity.cert_.reset(X509_new());
        X509* cert = identity.cert_.get();
        // The field counts from zero, so 2 means X.509 version 3, the version that allows
        // extensions.
        X509_set_version(cert, 2);
        // Shared by every call in the process, so certificates from the same CA get different
        // serial numbers even when made on several threads.
        static std::atomic<long> serial{1};
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        // Starting an hour in the past tolerates small clock differences; the end is two days
        // ahead.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
        X509_set_pubkey(cert, identity.key_.get());
        // This is the certificate's own name object, not a copy, so adding the entry below changes
        // the certificate directly.
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert()) : name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The context gives the extension code the subject certificate, from which "hash" computes
        // the key identifier. The public key therefore has to be set before this point.
        X509V3_set_ctx(&ctx, issuer ? issuer->cert() : cert, cert, nullptr, nullptr, 0);
        auto add = [&](int nid, const std::string& value) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
            if (!ext) {
                throw std::runtime_error("certificate extension " + value);
            }
            // X509_add_ext stores a copy, so the extension made here still has to be freed.
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        };
        add(NID_basic_constraints, isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
        add(NID_key_usage, isCA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
        add(NID_subject_key_identifier, "hash");
        if (!isCA) {
            // Limits a leaf to one role: a server certificate can't pass as a client's, nor the
            // reverse.
            add(NID_ext_key_usage, clientAuth ? "clientAuth" : "serverAuth");
        }
        if (!subjectAltNames.empty()) {
            // Joins the names into the single comma-separated value OpenSSL expects, such as
            // "DNS:api.test,DNS:auth.test".
            std::string sans;
            for (const auto& san : subjectAltNames) {
                sans += (sans.empty() ? "" : ",") + san;
            }
            add(NID_subject_alt_name, sans);
        }
        // Has to come last, because the signature covers all the fields above and a later change
        // would invalidate it.
        X509_sign(cert, issuer ? issuer->key() : identity.key_.get(), EVP_sha256());
        return identity;
    }

    // Both pointers are borrowed and stay valid only as long as an identity owns them.
    X509* cert() const { return cert_.get(); }
    EVP_PKEY* key() const { return key_.get(); }
    std::string certificatePEM() const { return pemOf(cert_.get()); }
    std::string privateKeyPEM() const { return pemOf(key_.get()); }

private:
    Cert cert_;
    PKey key_;
};

// The CA, the server's identity and the CA file the client trusts, in a temporary folder.
class TestPKI {
public:
    TestPKI()
        : ca_(TestIdentity::make("Orvanta API test CA", {}, true, nullptr)),
          server_(TestIdentity::make("api.test",
                                     {"DNS:api.test", "DNS:auth.test", "DNS:stats.test", "DNS:se.test", "IP:127.0.0.1"},
                                     false, &ca_)),
          otherCA_(TestIdentity::make("Unrelated test CA", {}, true, nullptr))
    {
        std::random_device random;
        // Random numbers in the name keep test processes running side by side out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() / ("ov-api-pki-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is handed out.
        std::ofstream(folder_ / "ca.pem") << ca_.certificatePEM();
        std::ofstream(folder_ / "other-ca.pem") << otherCA_.certificatePEM();
    }
    ~TestPKI()
    {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::filesystem::remove_all(folder_, ignored);
    }
    TestPKI(const TestPKI&) = delete;
    TestPKI& operator=(const TestPKI&) = delete;

    const TestIdentity& ca() const { return ca_; }
    const TestIdentity& server() const { return server_; }
    std::string caFile() const { return (folder_ / "ca.pem").string(); }
    // A CA that signed nothing the server uses; a client trusting only this file has to reject the
    // server's certificate.
    std::string otherCAFile() const { return (folder_ / "other-ca.pem").string(); }
    // Makes a new certificate and key on each call, signed by the CA that a server with
    // requireClientCertificate accepts. Nothing is written to disk, so the caller takes the PEM
    // text from the result.
    TestIdentity clientIdentity(const std::string& name) const
    {
        return TestIdentity::make(name, {}, false, &ca_, true);
    }

private:
    // Must stay declared before server_: members are built in declaration order, and server_ is
    // signed with this key.
    TestIdentity ca_;
    TestIdentity server_;
    TestIdentity otherCA_;
    std::filesystem::path folder_;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // as received, without "?"
    std::string host;
    // The comparator ignores case, so "content-type" finds "Content-Type"; a multimap keeps
    // repeated headers.
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    // The client's port, which stays the same for requests sent over one connection and so shows
    // whether it was reused.
    int remotePort = 0;

    // Returns an empty string both for a missing header and for one with an empty value; hasHeader
    // tells them apart. For a repeated header it gives just one of the values.
    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
};

class LocalHttpsServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // With `requireClientCertificate`, a client must present a certificate from the test CA.
    explicit LocalHttpsServer(const TestPKI& pki, bool requireClientCertificate = false)
    {
        // Left null, the store makes the server ask for no client certificate. X509_STORE_add_cert
        // takes its own reference, so the CA certificate still belongs to pki as well.
        X509_STORE* store = nullptr;
        if (requireClientCertificate) {
            store = X509_STORE_new();
            X509_STORE_add_cert(store, pki.ca().cert());
        }
        server_ = std::make_unique<httplib::SSLServer>(pki.server().cert(), pki.server().key(), store);
        server_->set_socket_options([](socket_t sock) {
            // Setting a callback replaces httplib's own socket options, so the defaults are
            // applied here first.
            httplib::default_socket_options(sock);
            // Without it every kept-alive request waits for the delayed acknowledgement.
            int on = 1;
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        });
        // High enough that the server doesn't end a connection because of its request count, which
        // would disturb tests of connection reuse.
        server_->set_keep_alive_max_count(100000);
        auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
            RecordedRequest recorded;
            recorded.method = request.method;
            recorded.path = request.path;
            // The query is cut from the raw target, so its percent-encoding is kept:
            // "/v1/user?a%5B%5D=1" records "a%5B%5D=1".
            const auto mark = request.target.find('?');
            recorded.query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
            recorded.host = request.get_header_value("Host");
            for (const auto& [name, value] : request.headers) {
                recorded.headers.emplace(name, value);
            }
            recorded.body = request.body;
            recorded.remotePort = request.remote_port;
            Handler handler;
            {
                // The request is recorded before its handler runs, so a client that has its answer
                // will find the request in requests(). The handler is copied under the lock but
                // called after its release; it may therefore call on() or requests() itself, or
                // wait, without blocking other requests.
                std::lock_guard lock(mutex_);
                requests_.push_back(recorded);
                const auto it = handlers_.find(request.path);
                handler = it != handlers_.end() ? it->second : fallback_;
            }
            if (handler) {
                handler(request, response);
            } else {
                response.status = 204;
            }
        };
        // The pattern matches every path, since dispatch does the lookup itself by exact path.
        // That is what allows handlers to be added after the server has started.
        server_->Get(".*", dispatch);
        server_->Post(".*", dispatch);
        server_->Put(".*", dispatch);
        server_->Delete(".*", dispatch);
        server_->Patch(".*", dispatch);
        // Binding happens here and not on the thread, so the port is known and a failure reaches
        // the caller as an exception.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("local HTTPS server could not bind");
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // httplib's stop() acts only on a running server, so returning before that could leave the
        // destructor waiting in join.
        while (!server_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LocalHttpsServer()
    {
        // stop() makes the listening loop return, which lets join finish. onStop_ runs after that,
        // when the server's thread has ended.
        server_->stop();
        thread_.join();
        if (onStop_) {
            onStop_();
        }
    }
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    int port() const { return port_; }

    // CONNECT_TO entries that send the test hosts (and `extra`) to this server.
    std::vector<std::string> connectTo(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> entries;
        for (const auto& host : {"api.test", "auth.test", "stats.test", "se.test", "wrong.test"}) {
            entries.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port_));
        }
        for (const auto& host : extra) {
            entries.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
        }
        return entries;
    }

    // Replaces an earlier handler for the same path; a request already dispatched keeps its copy
    // of the old one. The path is given without a query. An empty handler set here gives 204 and
    // doesn't fall through to the fallback.
    void on(const std::string& path, Handler handler)
    {
        std::lock_guard lock(mutex_);
        handlers_[path] = std::move(handler);
    }
    void otherwise(Handler handler)
    {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(handler);
    }
    // A fixed answer for a path.
    void answer(const std::string& path, int status, std::string body, std::string contentType = "application/json")
    {
        // The lambda holds its own copies and can answer any number of requests. With an empty
        // body only the status is set, without a content type.
        on(path, [status, body, contentType](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            if (!body.empty()) {
                response.set_content(body, contentType.c_str());
            }
        });
    }

    // Returns a copy, so the caller can go through it while further requests arrive.
    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() const
    {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    void onStop(std::function<void()> fn) { onStop_ = std::move(fn); }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::thread thread_;
    // Guards handlers_, fallback_ and requests_; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    Handler fallback_;
    std::vector<RecordedRequest> requests_;
    std::function<void()> onStop_;
};

// A TLS listener of our own for broken answers: after the handshake it reads the request head
// and then acts as told. `refuseTLS` closes before any handshake.
class RawTlsListener {
public:
    // Chosen once at construction and applied to every connection the listener accepts.
    enum class Behaviour { closeWithoutAnswer, reset, partialAnswer, neverAnswer, closeBeforeHandshake };

    RawTlsListener(const TestPKI& pki, Behaviour behaviour) : behaviour_(behaviour)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, pki.server().cert());
        SSL_CTX_use_PrivateKey(ctx_, pki.server().key());
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 16) != 0) {
            throw std::runtime_error("raw listener could not bind");
        }
        socklen_t length = sizeof(address);
        // The port was left at zero for the kernel to pick a free one; getsockname reads back
        // which one it chose.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the context and the listening socket at once.
        thread_ = std::thread([this] { serve(); });
    }
    ~RawTlsListener()
    {
        stopping_ = true;
        // Wakes the thread if it is blocked in accept4, which then fails and ends the loop. The
        // descriptor is closed only after the join, so its number can't be reused while the thread
        // still uses it.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        for (const int held : held_) {
            close(held);
        }
        SSL_CTX_free(ctx_);
    }
    RawTlsListener(const RawTlsListener&) = delete;
    RawTlsListener& operator=(const RawTlsListener&) = delete;

    int port() const { return port_; }
    std::vector<std::string> connectTo() const { return {"api.test:443:127.0.0.1:" + std::to_string(port_)}; }
    // Counts TCP connections, including those closed before a handshake, so a test can see how
    // often a client tried.
    int accepted() const { return accepted_.load(); }

private:
    // Handles one connection at a time. A failed handshake doesn't end the loop: the head stays
    // empty and the chosen behaviour still applies to the socket.
    void serve()
    {
        while (!stopping_) {
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            ++accepted_;
            if (behaviour_ == Behaviour::closeBeforeHandshake) {
                close(client);
                continue;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, client);
            std::string head;
            if (SSL_accept(ssl) == 1) {
                char buffer[4096];
                // A head may arrive in several reads, so the loop goes on until the blank line
                // that ends it, or until the client closes or an error occurs.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof(buffer));
                    if (n <= 0) {
                        break;
                    }
                    head.append(buffer, static_cast<std::size_t>(n));
                }
            }
            switch (behaviour_) {
            case Behaviour::closeWithoutAnswer:
                // Sends the TLS close notice first, so the client sees an orderly end of the
                // connection with no response in it.
                SSL_shutdown(ssl);
                close(client);
                break;
            case Behaviour::reset: {
                // Lingering switched on with a time of zero makes close() send a TCP reset instead
                // of the normal ending.
                linger hard{1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
                close(client);
                break;
            }
            case Behaviour::partialAnswer: {
                // Announces 100 bytes but sends only the five of {"a": before closing, so the body
                // ends too early.
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: application/json\r\n\r\n{\"a\":";
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
                close(client);
                break;
            }
            case Behaviour::neverAnswer:
                // Keeps the socket open so that the client waits until its own timeout or the
                // listener's destruction. SSL_free below doesn't close a descriptor set with
                // SSL_set_fd, which is also why the other cases close it themselves.
                held_.push_back(client);
                break;
            // Already dealt with before the handshake; listed so that the switch names every
            // behaviour.
            case Behaviour::closeBeforeHandshake:
                break;
            }
            SSL_free(ssl);
        }
    }

    Behaviour behaviour_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    // Filled only by the serving thread and read by the destructor after the join, so it needs no
    // lock.
    std::vector<int> held_;
    std::thread thread_;
};

} // namespace ApiTestSupport
