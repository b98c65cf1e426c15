/*
** A test double of the analytics server: HTTP on 127.0.0.1 at a port of
** the system's choosing, plain or over TLS with a fixture certificate made
** for the run (which no machine trusts), and a bearer token drawn for the
** run.
** Port and token are written to files only their owner may read. It
** records every request and answers the action with result items of the
** three kinds (integer, string, table) unless told to answer otherwise; a
** request without the run's token gets 401. Its thread stops when the
** double is destroyed or after its lifetime, whichever comes first.
*/
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qovt {

class UkxServer {
  public:
    struct Request {
        std::string target;
        std::string authorization;
        std::string body;
    };

    /*
    ** Listens and writes dir/ukx.port and dir/ukx.token (0600), with tls
    ** also the certificate dir/ukx.crt; false when it cannot.
    */
    bool start(const std::string& dir, int32_t lifetimeMs = 60000, bool tls = false);
    ~UkxServer();

    int32_t port() const { return port_; }
    std::string url() const {
        return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/actions";
    }
    const std::string& tokenFile() const { return tokenFile_; }

    /* Later requests that carry the token get this status and body. */
    void answer(int32_t status, const std::string& body);
    /* The requests so far, in order. */
    std::vector<Request> requests();

    /* The answer by default: one item of each kind. */
    static const char kResults[];

  private:
    void serve(int32_t lifetimeMs);
    void handle(int fd, void* tls);

    void* tls_ = nullptr; /* the server's TLS context, or null for plain HTTP */
    int listen_ = -1;
    int32_t port_ = 0;
    std::string token_;
    std::string tokenFile_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Request> requests_;
    int32_t status_ = 200;
    std::string body_ = kResults;
};

}  // namespace qovt
