/*
** The analytics-server double: one thread, one connection at a time,
** every wait bounded by poll so that a test can never hang on it.
*/
#include "ukxserver.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace qovt {

const char UkxServer::kResults[] =
    "{\"results\":[{\"kind\":1,\"name\":\"methods\",\"value\":3},"
    "{\"kind\":4,\"name\":\"table\",\"value\":\"ukx.methods\"},"
    "{\"kind\":7,\"name\":\"columns\",\"value\":[{\"name\":\"METHOD\",\"type\":\"char\"}]}]}";

namespace {

// A short write counts as failure. The mode applies when open creates the file.
bool writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

std::string drawToken() {
    unsigned char raw[16] = {};
    const int fd = ::open("/dev/urandom", O_RDONLY);
    if (fd >= 0) {
        if (::read(fd, raw, sizeof raw) != static_cast<ssize_t>(sizeof raw)) std::memset(raw, 0x5a, sizeof raw);
        ::close(fd);
    }
    // Two hex digits for each byte make 32 characters; 0x0a becomes "0a", and b has room for the
    // terminator.
    std::string t;
    char b[3];
    for (unsigned char c : raw) {
        std::snprintf(b, sizeof b, "%02x", c);
        t += b;
    }
    return t;
}

/* A TLS context with a self-signed certificate for 127.0.0.1, written to path; null when it cannot be made. */
SSL_CTX* fixtureTls(const std::string& path) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    bool ok = key != nullptr && cert != nullptr && ctx != nullptr;
    if (ok) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Validity starts a minute back, so a peer whose clock is slightly behind still accepts
        // it, and ends 86400 seconds (one day) from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer equals subject, as a self-signed certificate needs; the signature below uses the
        // same key.
        X509_set_issuer_name(cert, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        // Clients that check an IP address look for it in the subject alternative name, so the
        // common name alone would not match.
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
        // The extension must be added before signing, because the signature covers it. The first
        // failing step skips the rest.
        ok = san != nullptr && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0 &&
             SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
        // X509_add_ext stored a copy, so this one is still ours; null is accepted.
        X509_EXTENSION_free(san);
        FILE* f = ok ? std::fopen(path.c_str(), "w") : nullptr;
        ok = f != nullptr && PEM_write_X509(f, cert) == 1;
        if (f != nullptr) std::fclose(f);
    }
    // The context holds its own references to certificate and key, so dropping these leaves it
    // usable.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

/* Waits up to ms for fd to be readable. */
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // Timeout and poll error both give false. A hangup gives true, and the read that follows then
    // reports the end.
    return ::poll(&p, 1, ms) == 1;
}

}  // namespace

// The files are written only once the socket listens, so a client that finds the port can connect
// at once and queue until the thread accepts. After a failure the destructor releases what was
// already opened.
bool UkxServer::start(const std::string& dir, int32_t lifetimeMs, bool tls) {
    if (tls && (tls_ = fixtureTls(dir + "/ukx.crt")) == nullptr) return false;
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in a is zero, so bind lets the system pick one, and getsockname then overwrites a
    // with the real number.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    token_ = drawToken();
    tokenFile_ = dir + "/ukx.token";
    if (!writeFile(dir + "/ukx.port", std::to_string(port_) + "\n") || !writeFile(tokenFile_, token_ + "\n"))
        return false;
    // Port, token and TLS context are set before the thread starts and not changed while it runs,
    // so it reads them without the lock.
    thread_ = std::thread([this, lifetimeMs] { serve(lifetimeMs); });
    return true;
}

UkxServer::~UkxServer() {
    stop_ = true;
    // Join before closing: the thread still uses the listening socket and the TLS context until
    // serve returns.
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void UkxServer::answer(int32_t status, const std::string& body) {
    std::lock_guard<std::mutex> g(lock_);
    status_ = status;
    body_ = body;
}

std::vector<UkxServer::Request> UkxServer::requests() {
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy made under the lock, so the caller can walk it while the thread adds more.
    return requests_;
}

void UkxServer::serve(int32_t lifetimeMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        // The short wait lets the loop notice stop_ and the deadline about every 50 ms while idle.
        if (!readable(listen_, 50)) continue;
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) continue;
        // Two seconds for a single blocking receive or send. Polling does not cover the handshake,
        // nor a TLS record of which only part has arrived.
        timeval bound{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        SSL* ssl = nullptr;
        if (tls_ != nullptr) {
            ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
            if (ssl != nullptr && (SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1)) {
                SSL_free(ssl);
                ssl = nullptr;
            }
        }
        // After a failed handshake the connection is just closed, and no request is recorded.
        if (tls_ == nullptr || ssl != nullptr) handle(fd, ssl);
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            // SSL_free leaves a descriptor given by SSL_set_fd open, so the close below is still
            // needed.
            SSL_free(ssl);
        }
        ::close(fd);
    }
}

// Reads one request until its head and declared body are in, records it, and sends one answer. A
// peer that stalls, closes or fails while sending is dropped without a record.
void UkxServer::handle(int fd, void* tls) {
    SSL* ssl = static_cast<SSL*>(tls);
    auto get = [&](char* b, size_t n) -> ssize_t {
        return ssl != nullptr ? SSL_read(ssl, b, static_cast<int>(n)) : ::read(fd, b, n);
    };
    auto put = [&](const char* b, size_t n) -> ssize_t {
        return ssl != nullptr ? SSL_write(ssl, b, static_cast<int>(n)) : ::write(fd, b, n);
    };
    std::string in;
    size_t headEnd = std::string::npos;
    size_t need = 0;
    char buf[65536];
    while (!stop_) {
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
            const size_t cl = in.find("Content-Length: ");
            // The total size wanted: with the blank line found at 100 and a length of 20, need is
            // 124. The header counts only before headEnd, so the same text in a body is ignored;
            // without it the body is empty.
            need = headEnd + 4 + (cl != std::string::npos && cl < headEnd ? std::stoul(in.substr(cl + 16)) : 0);
        }
        if (headEnd != std::string::npos && in.size() >= need) break;
        // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling with
        // some pending could wait in vain and drop a good request.
        if ((ssl == nullptr || SSL_pending(ssl) == 0) && !readable(fd, 2000)) return;
        const ssize_t n = get(buf, sizeof buf);
        if (n <= 0) return;
        in.append(buf, static_cast<size_t>(n));
    }
    // Reached without a full head only when stop_ ended the loop.
    if (headEnd == std::string::npos) return;
    Request r;
    const size_t sp = in.find(' ');
    // The text between the first two spaces: in "POST /actions HTTP/1.1" they stand at 4 and 13,
    // which gives 8 characters from 5.
    r.target = in.substr(sp + 1, in.find(' ', sp + 1) - sp - 1);
    const size_t au = in.find("Authorization: ");
    if (au != std::string::npos && au < headEnd) r.authorization = in.substr(au + 15, in.find("\r\n", au) - au - 15);
    // Bytes beyond the declared length are cut off.
    r.body = in.substr(headEnd + 4, need - headEnd - 4);
    int32_t status = 401;
    std::string body = "{\"error\":\"unauthorized\"}";
    {
        // One lock covers status and body, so a concurrent answer() cannot mix an old status with
        // a new body.
        std::lock_guard<std::mutex> g(lock_);
        if (r.authorization == "Bearer " + token_) {
            status = status_;
            body = body_;
        }
        // Refused requests are recorded too. The move empties r, so it has to follow the token
        // check.
        requests_.push_back(std::move(r));
    }
    const std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    size_t done = 0;
    // A write may take only part of the answer, so the rest is sent from done onwards.
    while (done < out.size()) {
        const ssize_t n = put(out.data() + done, out.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace qovt
