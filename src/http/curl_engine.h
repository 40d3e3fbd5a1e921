#pragma once
// libcurl's multi handle on the Asio runtime: curl's sockets are Asio
// descriptors, its timer one steady timer, and every curl call runs on one
// strand. Transfers are added and removed from any thread; their easy
// handles must not be touched by the caller while they run.

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/async.h"

namespace velta::http {

class Engine;

// One running request; it owns its easy handle.
struct Transfer {
    using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, CURLcode)>;

    explicit Transfer(Executor ex);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::vector<std::shared_ptr<void>> owned;  // what the callbacks write to, kept as long as the handle
    Done done;
    // Checked for every socket curl opens for this transfer; none: any address.
    std::shared_ptr<const std::function<bool(const asio::ip::address&)>> address_filter;
    // The address the filter refused (written on the engine's strand).
    std::optional<std::string> refused_address;
    Engine* engine = nullptr;  // set by Engine::start
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
    static std::shared_ptr<Engine> create(Executor ex);
    ~Engine();

    // The executor the engine was created on (another engine may share it).
    Executor executor() const { return strand_.get_inner_executor(); }

    // Hands the transfer to curl; its outcome arrives on transfer->done.
    void start(std::shared_ptr<Transfer> transfer);
    // Takes a transfer out of curl (a cancelled request); nothing arrives.
    void abandon(std::shared_ptr<Transfer> transfer);
    // Lets a transfer whose body reader asked it to wait receive again; from
    // any thread, and nothing once it has ended.
    void resume(std::weak_ptr<Transfer> transfer);

    // The socket callbacks every easy handle of this engine is given; the
    // open callback's data is the transfer.
    static curl_socket_t open_socket(void* transfer, curlsocktype purpose, curl_sockaddr* address);
    static int close_socket(void* engine, curl_socket_t fd);

private:
    struct Socket;
    explicit Engine(Executor ex);

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* engine, void* socket);
    static int on_timer(CURLM* multi, long timeout_ms, void* engine);
    void arm(const std::shared_ptr<Socket>& s);
    void action(curl_socket_t fd, int events);
    void collect_done();

    asio::strand<Executor> strand_;
    asio::steady_timer timer_;
    CURLM* multi_ = nullptr;
    std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;   // on the strand
    std::map<CURL*, std::shared_ptr<Transfer>> running_;         // on the strand
};

}  // namespace velta::http
