#pragma once
// libcurl's multi interface driven by an Asio io_context: curl names the sockets and the timeout it wants watched,
// the reactor watches them, and every curl call runs on one strand. One loop per io_context (an Asio service), so
// a runtime's transfers share its reactor, its connection cache and its threads, and a stalled peer holds nothing
// but its own socket.
//
// Lifetime: the loop lives as long as its io_context. When the context is destroyed the loop ends every transfer
// still running without reporting it (whoever waited for it is being destroyed too) and posts nothing afterwards.

#include <memory>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

namespace base::net {

// One transfer handed to a loop. It owns its easy handle and everything the handle points at.
class CurlTransfer {
public:
    virtual ~CurlTransfer() = default;
    virtual CURL* easy() const = 0;
    // On the loop, just before the transfer is added: the last moment to set options that depend on the time (the
    // deadline left). Returning false ends the transfer at once with `finished(CURLE_OPERATION_TIMEDOUT)`.
    virtual bool on_start() = 0;
    // On the loop, once, when curl ends the transfer. Not called for a transfer aborted or dropped at shutdown.
    virtual void finished(CURLcode code) = 0;
    // On shutdown, instead of `finished`: let go of whoever waits without reporting anything.
    virtual void dropped() = 0;
};

class CurlLoop : public boost::asio::execution_context::service {
public:
    using key_type = CurlLoop;
    static boost::asio::execution_context::id id;

    explicit CurlLoop(boost::asio::io_context& context);
    ~CurlLoop() override;
    CurlLoop(const CurlLoop&) = delete;
    CurlLoop& operator=(const CurlLoop&) = delete;

    // From any thread: runs the transfer on the loop.
    void start(std::shared_ptr<CurlTransfer> transfer);
    // From any thread: ends the transfer without `finished`, if it still runs.
    void abort(std::shared_ptr<CurlTransfer> transfer);

    // The loop of a process-wide thread, for callers that run no io_context of their own. Never destroyed.
    static CurlLoop& background();

private:
    struct Socket;

    void shutdown() override;

    void add(const std::shared_ptr<CurlTransfer>& transfer);
    void remove(CURL* easy);
    // Tells curl that a socket (or the timeout, CURL_SOCKET_TIMEOUT) is ready, then collects finished transfers.
    void act(curl_socket_t fd, int events);
    void collect_finished();
    void watch(const std::shared_ptr<Socket>& socket);
    void forget(Socket& socket);

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);

    boost::asio::io_context& context_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    bool closing_ = false;  // set at shutdown: curl's callbacks then arm nothing
    std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> transfers_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
};

}  // namespace base::net
