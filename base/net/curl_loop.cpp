#include "base/net/curl_loop.hpp"

#include <chrono>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "base/async/runtime.hpp"
#include "base/log.hpp"

namespace base::net {
namespace {

namespace asio = boost::asio;
namespace sys = boost::system;

void init_curl_once() {
    static const bool initialized = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialized;
}

}  // namespace

asio::execution_context::id CurlLoop::id;

// A socket curl asked us to watch. The descriptor never owns the file: curl opens and closes it, and tells us first
// (CURL_POLL_REMOVE), when we let go of it.
struct CurlLoop::Socket {
    Socket(asio::io_context& context, curl_socket_t socket) : descriptor(context, socket), fd(socket) {}
    ~Socket() {
        if (descriptor.is_open()) (void)descriptor.release();
    }

    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    bool closed = false;
};

CurlLoop::CurlLoop(asio::io_context& context)
    : asio::execution_context::service(context),
      context_(context),
      strand_(asio::make_strand(context)),
      timer_(context) {
    init_curl_once();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw std::runtime_error("cannot start the HTTP transfer loop");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlLoop::~CurlLoop() {
    if (multi_ != nullptr) shutdown();
}

CurlLoop& CurlLoop::background() {
    // Never destroyed, like the process's other shared threads: a blocking caller may still wait while it ends.
    static async::Runtime* const runtime = new async::Runtime(1, "http-loop");
    static CurlLoop& loop = asio::use_service<CurlLoop>(runtime->context());
    return loop;
}

void CurlLoop::start(std::shared_ptr<CurlTransfer> transfer) {
    asio::post(strand_, [this, transfer = std::move(transfer)] { add(transfer); });
}

void CurlLoop::abort(std::shared_ptr<CurlTransfer> transfer) {
    asio::post(strand_, [this, transfer = std::move(transfer)] { remove(transfer->easy()); });
}

void CurlLoop::add(const std::shared_ptr<CurlTransfer>& transfer) {
    if (closing_) return;
    if (!transfer->on_start()) {
        transfer->finished(CURLE_OPERATION_TIMEDOUT);
        return;
    }
    CURL* easy = transfer->easy();
    transfers_.emplace(easy, transfer);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        transfers_.erase(easy);
        transfer->finished(CURLE_FAILED_INIT);
    }
}

void CurlLoop::remove(CURL* easy) {
    const auto found = transfers_.find(easy);
    if (found == transfers_.end()) return;  // it ended meanwhile
    auto transfer = std::move(found->second);
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, easy);
}

void CurlLoop::act(curl_socket_t fd, int events) {
    if (closing_) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    collect_finished();
}

void CurlLoop::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message is gone once the handle leaves the multi handle: copy what we need first.
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        const auto found = transfers_.find(easy);
        if (found == transfers_.end()) continue;
        auto transfer = std::move(found->second);
        transfers_.erase(found);
        curl_multi_remove_handle(multi_, easy);
        transfer->finished(code);
    }
}

void CurlLoop::watch(const std::shared_ptr<Socket>& socket) {
    using wait = asio::posix::stream_descriptor::wait_type;
    const auto arm = [this, &socket](bool& pending, int poll_bit, int select_bit, wait kind) {
        if ((socket->wanted & poll_bit) == 0 || pending) return;
        pending = true;
        bool Socket::*flag = poll_bit == CURL_POLL_IN ? &Socket::reading : &Socket::writing;
        socket->descriptor.async_wait(
            kind, asio::bind_executor(strand_, [this, socket, flag, poll_bit, select_bit](const sys::error_code& error) {
                (*socket).*flag = false;
                if (socket->closed || closing_ || error == asio::error::operation_aborted) return;
                if ((socket->wanted & poll_bit) == 0) return;  // curl lost interest meanwhile
                act(socket->fd, error ? CURL_CSELECT_ERR : select_bit);
                if (!error && !socket->closed) watch(socket);
            }));
    };
    arm(socket->reading, CURL_POLL_IN, CURL_CSELECT_IN, wait::wait_read);
    arm(socket->writing, CURL_POLL_OUT, CURL_CSELECT_OUT, wait::wait_write);
}

void CurlLoop::forget(Socket& socket) {
    socket.closed = true;
    sys::error_code ignored;
    socket.descriptor.cancel(ignored);
    (void)socket.descriptor.release();
}

int CurlLoop::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto& loop = *static_cast<CurlLoop*>(self);
    if (loop.closing_) return 0;
    try {
        if (what == CURL_POLL_REMOVE) {
            if (const auto found = loop.sockets_.find(fd); found != loop.sockets_.end()) {
                loop.forget(*found->second);
                loop.sockets_.erase(found);
            }
            return 0;
        }
        auto& socket = loop.sockets_[fd];
        if (!socket) socket = std::make_shared<Socket>(loop.context_, fd);
        socket->wanted = what;
        loop.watch(socket);
        return 0;
    } catch (const std::exception& e) {
        // The reactor cannot watch it (out of descriptors or memory): curl fails the transfer that wanted it.
        log::warn("veltrano::http", "cannot watch an HTTP socket: {}", e.what());
        loop.sockets_.erase(fd);
        return -1;
    }
}

int CurlLoop::on_timer(CURLM*, long timeout_ms, void* self) {
    auto& loop = *static_cast<CurlLoop*>(self);
    if (loop.closing_) return 0;
    if (timeout_ms < 0) {
        loop.timer_.cancel();
        return 0;
    }
    // curl must not be called back from inside this callback: even a timeout of 0 runs from the reactor.
    loop.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    loop.timer_.async_wait(asio::bind_executor(loop.strand_, [&loop](const sys::error_code& error) {
        if (error) return;
        loop.act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
}

void CurlLoop::shutdown() {
    // No thread runs the context any more. What still runs is dropped unreported: its waiters go with the context.
    closing_ = true;
    timer_.cancel();
    for (auto& [fd, socket] : sockets_) forget(*socket);
    sockets_.clear();
    if (multi_ != nullptr) {
        for (auto& [easy, transfer] : transfers_) curl_multi_remove_handle(multi_, easy);
    }
    // A waiter may hold its transfer while the transfer holds the waiter: break that before letting go.
    for (auto& [easy, transfer] : transfers_) transfer->dropped();
    transfers_.clear();
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
}

}  // namespace base::net
