/*
 * Opens the relay's websocket and wraps it in a RelaySocket for the rest of the program. The URL
 * is parsed first, then TCP connect, optional TLS and the upgrade run in that order against one
 * shared deadline. Both kinds of connection end in the same upgrade template, which hands over a
 * socket holding the stream by shared pointer. Upgrade and close each run beside a detached
 * watchdog that closes the TCP layer when time runs out. The stream, timer and tokens are what
 * those side tasks share with the operation, and raising `done` stands the watchdog down.
 */
#include "bridge/relay_socket.h"

#include <atomic>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>


#include "bridge/relay_watchdog.h"
#include "core/cancel_token.h"
#include "core/task_handle.h"
#include "core/with_timeout.h"
#include "mail/tls/tcp_connect.h"
#include "mail/tls/tls_handshake.h"

namespace velta::bridge {

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Makes each awaited operation return its error code as a value to unpack, where plain
// use_awaitable would throw it.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kCloseLimit{2};

// The parts of a relay URL. `host` is what gets resolved, without IPv6 brackets, while
// `host_header` keeps the authority as written: `[::1]:8080` gives host `::1`, port 8080 and
// header `[::1]:8080`.
struct WsTarget {
    bool tls = false;
    std::string host;
    std::uint16_t port = 0;
    std::string host_header;
    std::string path;
};

// Returns nothing and fills `fault` when the URL is refused; on success `fault` is untouched.
// After the scheme, `relay:8080?x=1` is cut at the question mark into authority `relay:8080` and
// path `?x=1`, which then becomes `/?x=1`.
std::optional<WsTarget> parse_ws_url(std::string_view url, std::string& fault) {
    WsTarget t;
    std::string_view rest;
    if (url.starts_with("wss://")) {
        t.tls = true;
        rest = url.substr(6);
    } else if (url.starts_with("ws://")) {
        rest = url.substr(5);
    } else {
        fault = "URL scheme not supported";
        return std::nullopt;
    }
    const std::size_t slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (!t.path.starts_with("/")) t.path = "/" + t.path;
    if (authority.find('@') != std::string_view::npos) {
        fault = "URL with credentials";
        return std::nullopt;
    }
    std::string_view host = authority;
    std::string_view port_text;
    // Brackets are handled before the search for a port colon, because an IPv6 address has colons
    // of its own.
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            fault = "invalid IPv6 address";
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        // Only a port may follow the bracket: `[::1]x` is refused.
        if (after.starts_with(":")) port_text = after.substr(1);
        else if (!after.empty()) {
            fault = "invalid URL";
            return std::nullopt;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (host.empty()) {
        fault = "empty host";
        return std::nullopt;
    }
    for (char c : host) {
        // The cast matters where char is signed: a byte above 0x7f would otherwise be negative and
        // be refused as a control character.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '%' || c == '/') {
            fault = "invalid domain character";
            return std::nullopt;
        }
    }
    t.host = std::string(host);
    t.port = t.tls ? 443 : 80;
    // An authority ending in a bare colon leaves this text empty and keeps the default port.
    if (!port_text.empty()) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The pointer check refuses trailing characters, so `80x` fails although 80 was parsed. 0
        // and 65536 fail on range.
        if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535) {
            fault = "invalid port number";
            return std::nullopt;
        }
        t.port = static_cast<std::uint16_t>(value);
    }
    t.host_header = std::string(authority);
    return t;
}

// Closes the socket under an upgrade or a close that outlives its deadline:
// the operation then ends with an error of its own.
template <class Ws>
Task<void> socket_watchdog(std::shared_ptr<Timer> timer, SteadyTime deadline, std::weak_ptr<Ws> ws, CancelToken done,
                           CancelToken cancel) {
    // The weak pointer keeps a waiting watchdog from prolonging the stream's life; if the stream
    // is gone by then, firing does nothing.
    return relay_watchdog(std::move(timer), deadline, std::move(done), std::move(cancel), [ws = std::move(ws)] {
        if (auto s = ws.lock()) {
            boost::system::error_code ignored;
            beast::get_lowest_layer(*s).close(ignored);
        }
    });
}

// `Next` is the layer under the websocket, a TCP socket or a TLS stream. The stream is shared so
// that the detached closing task can go on using it after this object is destroyed.
template <class Next>
class RelaySocketImpl final : public RelaySocket {
public:
    explicit RelaySocketImpl(std::shared_ptr<websocket::stream<Next>> ws, Clock& clock)
        : ws_(std::move(ws)), clock_(clock) {}
    // Once closing, the closing task cuts the connection: dropping the socket
    // must not cut it before the close frame is out.
    ~RelaySocketImpl() override {
        if (!closing_) abort();
    }

    // Reads one whole message into a fresh buffer and turns each outcome into a kind, so network
    // errors reach the caller as values. It uses `ws_` again after the wait, so this object must
    // outlive a pending read.
    Task<RelayMessage> read() override {
        RelayMessage out;
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws_->async_read(buffer, kAsTuple);
        if (ec == websocket::error::closed) {
            out.kind = RelayMessage::Kind::Ended;
        } else if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow) {
            out.kind = RelayMessage::Kind::TooLarge;
        } else if (ec) {
            // A read cut by abort or by the close watchdog also ends here, with the error's text.
            out.kind = RelayMessage::Kind::Failed;
            out.error = ec.message();
        } else {
            out.kind = ws_->got_text() ? RelayMessage::Kind::Text : RelayMessage::Kind::Binary;
            const auto data = buffer.cdata();
            // A flat_buffer keeps its data in one contiguous block, so a single pointer range
            // covers the message.
            const auto* p = static_cast<const std::uint8_t*>(data.data());
            out.bytes.assign(p, p + data.size());
        }
        co_return out;
    }

    // `text` is taken by value because asio::buffer only points at it: the copy in the coroutine
    // frame lives until the write ends. Beast allows one pending write per stream, so one send
    // must finish before the next starts.
    Task<bool> send_text(std::string text) override {
        // The text or binary mode is a setting of the stream that stays in force, so each send
        // sets its own.
        ws_->text(true);
        auto [ec, n] = co_await ws_->async_write(asio::buffer(text), kAsTuple);
        co_return !ec;
    }

    Task<bool> send_binary(std::vector<std::uint8_t> bytes) override {
        ws_->binary(true);
        auto [ec, n] = co_await ws_->async_write(asio::buffer(bytes), kAsTuple);
        co_return !ec;
    }

    Task<void> close() override {
        if (closing_) co_return;
        // Set before the first suspension, so a second close returns at once and the destructor
        // leaves the connection to the closing task.
        closing_ = true;
        auto ex = co_await asio::this_coro::executor;
        // The timer and deadline are taken here: the closing task outlives
        // this socket and may outlive the clock it was given.
        std::shared_ptr<Timer> timer = clock_.make_timer(ex);
        spawn_detached_on(strand_of(ex), close_then_cut(ws_, std::move(timer), clock_.steady_now() + kCloseLimit));
    }

    void abort() override {
        boost::system::error_code ignored;
        beast::get_lowest_layer(*ws_).close(ignored);
    }

private:
    // Beast's close waits for the relay's close frame and then for its TCP
    // close, and a cancelled wait does not stop it: a relay that answers
    // and keeps the connection would hold it for as long as it likes. The
    // watchdog cuts the connection at the limit instead, which ends the
    // close with an error.
    static Task<void> close_then_cut(std::shared_ptr<websocket::stream<Next>> ws, std::shared_ptr<Timer> timer,
                                     SteadyTime deadline) {
        auto ex = co_await asio::this_coro::executor;
        CancelToken done;
        // The token passed last is a fresh one that nobody raises: only the deadline can make this
        // watchdog fire.
        spawn_detached_on(strand_of(ex), socket_watchdog(timer, deadline, std::weak_ptr(ws), done, CancelToken()));
        auto [ec] = co_await ws->async_close(websocket::close_code::normal, kAsTuple);
        (void)ec;
        // Raised as soon as the close has ended, so the watchdog leaves without firing.
        done.cancel();
        boost::system::error_code ignored;
        // Runs after success and failure alike; closing an already closed socket is harmless, and
        // its error is dropped.
        beast::get_lowest_layer(*ws).close(ignored);
    }

    std::shared_ptr<websocket::stream<Next>> ws_;
    Clock& clock_;
    bool closing_ = false;
};

// Performs the websocket handshake on a connected stream. `target` and `options` are references
// into the caller's coroutine frame, so the task must be awaited while that frame is alive, as
// relay_socket_connect does.
template <class Next>
Task<std::variant<std::unique_ptr<RelaySocket>, RelayConnectError>> upgrade(
    std::shared_ptr<websocket::stream<Next>> ws, const WsTarget& target, const RelayConnectOptions& options,
    SteadyTime deadline) {
    using Outcome = std::variant<std::unique_ptr<RelaySocket>, RelayConnectError>;
    // Beast calls the decorator on the upgrade request while it is being built, so it must be set
    // before the handshake starts. The lambda owns its copy of the header value.
    ws->set_option(websocket::stream_base::decorator([auth = options.authorization](websocket::request_type& req) {
        req.erase(beast::http::field::user_agent);
        req.set(beast::http::field::authorization, auth);
    }));
    // Makes Beast fail the read of a larger message, which read() reports as TooLarge.
    ws->read_message_max(kRelayMessageCap);
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Timer> timer = options.clock->make_timer(ex);
    CancelToken done;
    spawn_detached_on(strand_of(ex), socket_watchdog(timer, deadline, std::weak_ptr(ws), done, options.cancel));
    auto [ec] = co_await ws->async_handshake(target.host_header, target.path, kAsTuple);
    done.cancel();
    if (ec) {
        // A handshake cut by the watchdog ends with a generic error, so the clock tells the cases
        // apart: at or past the deadline it is a timeout, while an earlier cancel or network
        // failure keeps its own text.
        const bool late = options.clock->steady_now() >= deadline;
        co_return Outcome(RelayConnectError{late ? std::string("timed out") : ec.message()});
    }
    co_return Outcome(std::make_unique<RelaySocketImpl<Next>>(std::move(ws), *options.clock));
}

}  // namespace

// `options` is taken by value, so it stays in this frame for as long as the steps below refer to
// it.
Task<std::variant<std::unique_ptr<RelaySocket>, RelayConnectError>> relay_socket_connect(RelayConnectOptions options) {
    using Outcome = std::variant<std::unique_ptr<RelaySocket>, RelayConnectError>;
    std::string fault;
    const auto target = parse_ws_url(options.url, fault);
    // The only place that sets `invalid_url`; later failures are about the connection.
    if (!target) co_return Outcome(RelayConnectError{fault, true});
    const SteadyTime deadline = options.clock->steady_now() + options.limit;
    // The time still unspent, recomputed for each step: with a limit of 10 s and a connect that
    // took 4 s, TLS gets 6 s. Clamped so that a passed deadline gives zero and not a negative
    // duration.
    auto left = [&] { return std::max(Duration::zero(), deadline - options.clock->steady_now()); };

    auto connecting = tls::tcp_connect(options.tls.lookup, target->host, target->port);
    auto connected = co_await with_timeout(*options.clock, left(), std::move(connecting));
    if (!connected) co_return Outcome(RelayConnectError{"timed out"});
    if (!connected->ok()) co_return Outcome(RelayConnectError{connected->error().inner()});
    tcp::socket socket = std::move(*connected).value();
    // Turns off Nagle's algorithm, so small frames are not held back to be merged.
    socket.set_option(tcp::no_delay(true));

    if (!target->tls) {
        auto ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket));
        co_return co_await upgrade(std::move(ws), *target, options, deadline);
    }
    tls::TlsTarget tls_target{target->host, target->port};
    auto handshaking = tls::tls_handshake(options.tls, std::move(socket), tls_target, left());
    auto secured = co_await std::move(handshaking);
    if (!secured.ok()) co_return Outcome(RelayConnectError{secured.error().inner()});
    auto ws = std::make_shared<websocket::stream<tls::TlsStream>>(std::move(*secured->stream));
    co_return co_await upgrade(std::move(ws), *target, options, deadline);
}

}  // namespace velta::bridge
