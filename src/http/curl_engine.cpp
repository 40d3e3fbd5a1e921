/*
 * Runs libcurl transfers without blocking a thread. start() puts an easy handle into the multi
 * handle; curl then asks through on_socket and on_timer for readiness waits and a deadline, and a
 * wait or timer that completes goes back into curl through action(). collect_done() follows and
 * sends the result of a finished transfer to its done channel. The descriptors and the timer are
 * built on the strand, so their handlers enter curl one at a time. An Engine must be owned by a
 * shared_ptr, because posted work and handlers reach it through shared_from_this or
 * weak_from_this.
 */
#include "http/curl_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "core/log.h"

namespace velta::http {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::http";

// The address a socket is about to connect to; none for another family.
std::optional<asio::ip::address> socket_address(const curl_sockaddr* a) {
    // The length is checked before the cast, so a short address is never read past its end; it
    // yields nullopt, which open_socket treats as refused when a filter is set.
    if (a->family == AF_INET && a->addrlen >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a->addr);
        return asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    }
    if (a->family == AF_INET6 && a->addrlen >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a->addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
        return asio::ip::address_v6(bytes);
    }
    return std::nullopt;
}

// Both Transfer and Engine::create call this, so whichever comes first initialises libcurl, and
// call_once makes concurrent first callers wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct Engine::Socket {
    Socket(asio::strand<Executor>& strand, int curl_fd, int own_fd, bool foreign)
        : fd(curl_fd), descriptor(strand, own_fd), foreign(foreign) {}
    // Key in sockets_ and the number handed back to curl; for a foreign socket it differs from the
    // descriptor's own number.
    curl_socket_t fd;  // curl's number for it
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN / OUT bits
    // True while a read wait is outstanding; with `writing` it keeps arm() from starting a second
    // wait in the same direction.
    bool reading = false;
    bool writing = false;
    bool closed = false;
    // Not opened through open_socket (the resolver's wake-up pair): watched
    // through a duplicate that is closed when curl lets go of it.
    bool foreign = false;
};

// Capacity 1 lets collect_done() deposit the single result with try_send even when nobody is
// receiving yet.
Transfer::Transfer(Executor ex) : done(ex, 1) {
    global_init();
    easy = curl_easy_init();
}

Transfer::~Transfer() {
    // The handle goes first: it still points to the header list and to what `owned` holds, and
    // members are destroyed only after this body.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
}

std::shared_ptr<Engine> Engine::create(Executor ex) {
    global_init();
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<Engine>(new Engine(std::move(ex)));
}

Engine::Engine(Executor ex) : strand_(asio::make_strand(ex)), timer_(strand_), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Engine::~Engine() {
    // libcurl wants easy handles removed before the multi handle is cleaned up; clearing running_
    // may then free them.
    for (auto& [easy, t] : running_) curl_multi_remove_handle(multi_, easy);
    running_.clear();
    // Cleaning the multi handle closes its cached connections through close_socket.
    curl_multi_cleanup(multi_);
    // What is left was not closed by curl. Handlers still queued hold their Socket, see `closed`
    // and return.
    for (auto& [fd, s] : sockets_) {
        s->closed = true;
        boost::system::error_code ec;
        s->descriptor.close(ec);
    }
}

void Engine::start(std::shared_ptr<Transfer> transfer) {
    auto self = shared_from_this();
    asio::post(strand_, [self, transfer = std::move(transfer)]() mutable {
        curl_easy_setopt(transfer->easy, CURLOPT_OPENSOCKETFUNCTION, &Engine::open_socket);
        // A raw pointer is enough: open_socket uses it only while curl runs inside this engine.
        transfer->engine = self.get();
        curl_easy_setopt(transfer->easy, CURLOPT_OPENSOCKETDATA, transfer.get());
        curl_easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::close_socket);
        curl_easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETDATA, self.get());
        // The client pins every name it connects to, so curl starts no resolver
        // thread; should one still run, ending the transfer (on this strand)
        // leaves it behind instead of joining it.
        curl_easy_setopt(transfer->easy, CURLOPT_QUICK_EXIT, 1L);
        CURLMcode rc = curl_multi_add_handle(self->multi_, transfer->easy);
        if (rc != CURLM_OK) {
            // The transfer never enters running_, so the waiting caller gets its outcome here, as
            // collect_done() will not report it.
            transfer->done.try_send(boost::system::error_code{}, CURLE_FAILED_INIT);
            return;
        }
        // std::move is only a cast until the assignment runs, so transfer->easy is still readable
        // for the key.
        self->running_[transfer->easy] = std::move(transfer);
    });
}

void Engine::abandon(std::shared_ptr<Transfer> transfer) {
    auto self = shared_from_this();
    asio::post(strand_, [self, transfer = std::move(transfer)] {
        auto it = self->running_.find(transfer->easy);
        // Already finished, or never accepted by curl: there is nothing to remove, and a result
        // already sent stays in the channel.
        if (it == self->running_.end()) return;
        curl_multi_remove_handle(self->multi_, transfer->easy);
        self->running_.erase(it);
    });
}

void Engine::resume(std::weak_ptr<Transfer> weak) {
    // Weak references on both sides: a reader that keeps its resume function keeps neither the
    // engine nor the transfer alive.
    std::weak_ptr<Engine> engine = weak_from_this();
    asio::post(strand_, [engine, weak = std::move(weak)] {
        auto self = engine.lock();
        auto transfer = weak.lock();
        if (!self || !transfer || !self->running_.contains(transfer->easy)) return;
        // May hand the held chunk to the reader at once; curl then sets its timer.
        curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
        // Unpausing does not pass through action(), so a transfer that ended here is collected
        // now.
        self->collect_done();
    });
}

curl_socket_t Engine::open_socket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(data);
    auto* self = transfer->engine;
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    if (transfer->address_filter) {
        // The last word on where a guarded transfer connects, whatever curl resolved.
        auto target = socket_address(address);
        if (!target || !(*transfer->address_filter)(*target)) {
            // Keeps the first refusal when curl tries several addresses; the client reports it if
            // the transfer fails.
            if (!transfer->refused_address) transfer->refused_address = target ? target->to_string() : "?";
            return CURL_SOCKET_BAD;
        }
    }
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    try {
        self->sockets_[fd] = std::make_shared<Socket>(self->strand_, fd, fd, false);
    } catch (const std::exception& e) {
        log::warn(kLog, "socket non pris en charge : {}", e.what());
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

int Engine::close_socket(void* engine, curl_socket_t fd) {
    auto* self = static_cast<Engine*>(engine);
    auto it = self->sockets_.find(fd);
    // Not one of the watched sockets, so no descriptor owns the number and it is closed directly.
    if (it == self->sockets_.end()) return ::close(fd);
    auto s = it->second;
    self->sockets_.erase(it);
    // Set before the close, because a cancelled handler runs later, when the system may have given
    // the same number to a new socket.
    s->closed = true;
    boost::system::error_code ec;
    s->descriptor.close(ec);  // cancels its waits, whose handlers see `closed`
    return 0;
}

int Engine::on_socket(CURL*, curl_socket_t fd, int what, void* engine, void*) {
    auto* self = static_cast<Engine*>(engine);
    auto it = self->sockets_.find(fd);
    if (it == self->sockets_.end()) {
        if (what == CURL_POLL_REMOVE) return 0;
        // The Asio descriptor closes what it holds, and curl closes its own number itself, so the
        // watch needs a separate one.
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return -1;
        try {
            it = self->sockets_.emplace(fd, std::make_shared<Socket>(self->strand_, fd, copy, true)).first;
        } catch (const std::exception& e) {
            log::warn(kLog, "socket non pris en charge : {}", e.what());
            ::close(copy);
            return -1;
        }
    }
    // A socket from open_socket stays in the map on REMOVE: curl may keep the connection for
    // reuse, and close_socket drops it later.
    if (what == CURL_POLL_REMOVE && it->second->foreign) {
        auto s = it->second;
        self->sockets_.erase(it);
        s->closed = true;
        boost::system::error_code ec;
        s->descriptor.close(ec);
        return 0;
    }
    // Replaces the old interest: CURL_POLL_INOUT (3) has both bits and arms two waits, while 0
    // lets outstanding waits end without reaching curl.
    it->second->wanted = what == CURL_POLL_REMOVE ? 0 : what;
    self->arm(it->second);
    return 0;
}

int Engine::on_timer(CURLM*, long timeout_ms, void* engine) {
    auto* self = static_cast<Engine*>(engine);
    if (timeout_ms < 0) {
        self->timer_.cancel();
        return 0;
    }
    // Setting a new expiry cancels the earlier wait, whose handler returns on its error. A timeout
    // of 0 still goes through async_wait, so curl is not re-entered from its own callback.
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    std::weak_ptr<Engine> weak = self->weak_from_this();
    self->timer_.async_wait([weak](boost::system::error_code ec) {
        if (ec) return;
        if (auto e = weak.lock()) e->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

// A wait reports once, so each handler arms the next one as long as curl still wants that
// direction.
void Engine::arm(const std::shared_ptr<Socket>& s) {
    std::weak_ptr<Engine> weak = weak_from_this();
    if ((s->wanted & CURL_POLL_IN) && !s->reading) {
        s->reading = true;
        s->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [weak, s](boost::system::error_code ec) {
            // Cleared before action(): curl may call on_socket from inside it, and that arm() must
            // be able to start a new wait. The arm() below then finds the flag set and adds none.
            s->reading = false;
            auto e = weak.lock();
            if (!e || s->closed || !(s->wanted & CURL_POLL_IN)) return;
            e->action(s->fd, ec ? CURL_CSELECT_ERR : CURL_CSELECT_IN);
            // action() may have closed this very socket through close_socket.
            if (!s->closed) e->arm(s);
        });
    }
    if ((s->wanted & CURL_POLL_OUT) && !s->writing) {
        s->writing = true;
        s->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [weak, s](boost::system::error_code ec) {
            s->writing = false;
            auto e = weak.lock();
            if (!e || s->closed || !(s->wanted & CURL_POLL_OUT)) return;
            e->action(s->fd, ec ? CURL_CSELECT_ERR : CURL_CSELECT_OUT);
            if (!s->closed) e->arm(s);
        });
    }
}

void Engine::action(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    collect_done();
}

void Engine::collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Handle and result are copied out first, since msg is no longer valid after
        // curl_multi_remove_handle.
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        auto it = running_.find(easy);
        curl_multi_remove_handle(multi_, easy);
        if (it == running_.end()) continue;
        // The local reference keeps the transfer, and the channel inside it, alive through
        // try_send after the map entry is gone.
        auto transfer = std::move(it->second);
        running_.erase(it);
        transfer->done.try_send(boost::system::error_code{}, result);
    }
}

}  // namespace velta::http
