// GCC 12 at -O2 takes the JSON members built for each answer, inlined into
// the session coroutine, for uninitialised; they are not.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "support/fake_relay.h"

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "json/parse.h"
#include "json/writer.h"

namespace velta::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// With this token an awaited operation returns its error code as the first tuple element instead
// of throwing, so a lost connection is an ordinary branch in the coroutines below.
constexpr auto kRelayTuple = asio::as_tuple(asio::use_awaitable);

// The alphabet has 26 + 26 + 10 + 2 = 64 characters, so each one carries 6 bits and 22 of them
// make 132 bits. The modulus is written as 64 because the array also holds a terminating null.
std::string relay_random_id() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    static std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    for (int i = 0; i < 22; ++i) out += kAlphabet[rng() % 64];
    return out;
}

std::string relay_text(std::initializer_list<json::Member> members) { return json::to_text(json::Value(json::Object(members))); }

}  // namespace

// The relay's end of one TCP connection. After a host's close it can keep
// the connection open (a relay that answers the close and holds TCP) and
// swallow what the relay writes (a relay that ignores the close).
class RelayTcp {
public:
    using executor_type = tcp::socket::executor_type;
    using next_layer_type = tcp::socket;

    explicit RelayTcp(tcp::socket s) : socket_(std::move(s)) {}
    executor_type get_executor() { return socket_.get_executor(); }
    // beast::get_lowest_layer follows this down to the TCP socket, which lets the relay cut a
    // connection without a websocket close.
    tcp::socket& next_layer() { return socket_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                if (!muted) {
                    socket_.async_write_some(b, std::move(handler));
                    return;
                }
                // Reports the full size as written, so the websocket stream carries on as if the
                // bytes had left. The handler is posted because an asynchronous operation must not
                // call it from inside the call that starts it.
                const std::size_t n = asio::buffer_size(b);
                asio::post(socket_.get_executor(), [h = std::move(handler), n]() mutable { h({}, n); });
            },
            token, buffers);
    }

    bool hold = false;   // the closing handshake leaves TCP open
    bool muted = false;  // writes are dropped, as if sent

private:
    tcp::socket socket_;
};

// The websocket stream finds this overload and async_teardown through the type of its next layer,
// so both must stay in the namespace of RelayTcp.
void teardown(beast::role_type role, RelayTcp& s, boost::system::error_code& ec) {
    if (s.hold) return;
    websocket::teardown(role, s.next_layer(), ec);
}

template <class Handler>
void async_teardown(beast::role_type role, RelayTcp& s, Handler&& handler) {
    // Reporting success at once lets the pending read finish with error::closed while TCP stays
    // open; session() then goes on to hold_until_host_cuts().
    if (s.hold) {
        asio::post(s.get_executor(), [h = std::forward<Handler>(handler)]() mutable { h(boost::system::error_code{}); });
        return;
    }
    websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

// One accepted connection. Its session and a running writer own it through shared pointers, while
// channels refer to it weakly, so it disappears when those coroutines end. The role is empty until
// an open, join or resume message sets it.
struct RelayConn : std::enable_shared_from_this<RelayConn> {
    explicit RelayConn(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<RelayTcp> ws;
    std::string role;
    std::string channel;
    std::string authorization;
    struct Out {
        bool text;
        std::string data;
    };
    // A websocket stream allows one write at a time, so outgoing messages wait here for writer()
    // to send them in order.
    std::deque<Out> out;
    bool writing = false;
    // Set when the relay cuts or closes the connection or when reading ends. From then on send()
    // drops messages for it, and on_binary() keeps the web side's data for the next host.
    bool dead = false;
};

// Everything the relay does runs on the single thread that drives io, so channels, tickets and the
// connections need no lock. Fields that the test's thread also touches are guarded by mu. The
// token and the port are set before that thread starts and do not change afterwards.
struct FakeRelay::State : std::enable_shared_from_this<FakeRelay::State> {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::string token;
    int port = 0;

    mutable std::mutex mu;  // what the test reads and sets from its own thread
    std::vector<Message> messages;
    int host_upgrades = 0;
    int connections = 0;
    int resume_requests = 0;
    std::vector<int> close_codes;
    // An empty code means that the request is not refused by script.
    std::string refuse_resume_code;
    std::string refuse_join_code;
    bool stall_resume = false;
    bool stall_upgrade = false;
    HostCloseAnswer close_answer = HostCloseAnswer::AnswerAndClose;
    int held_open = 0;
    int forward_port = 0;

    // On the relay's own thread only.
    struct Channel {
        std::weak_ptr<RelayConn> web;
        std::weak_ptr<RelayConn> host;
        std::string secret;
        std::deque<std::string> for_host;  // binary kept while the host is away
    };
    std::map<std::string, Channel> channels;
    std::map<std::string, std::string> tickets;  // ticket -> channel

    // Runs f on the relay's thread and blocks until it is done, which is why capturing locals by
    // reference works. Calling it from the relay's own thread would wait for itself for ever, and
    // calling it with mu held could block the handler that has to run first.
    template <class F>
    void run_on_relay(F f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    void record(const std::string& from, bool text, std::string data) {
        std::lock_guard lock(mu);
        messages.push_back({from, text, std::move(data)});
    }

    // A null or dead connection is accepted and the message dropped, so callers can pass the
    // result of a weak lock() directly.
    void send(const std::shared_ptr<RelayConn>& c, bool text, std::string data) {
        if (!c || c->dead) return;
        c->out.push_back({text, std::move(data)});
        if (!c->writing) asio::co_spawn(io, writer(c), asio::detached);
    }

    asio::awaitable<void> writer(std::shared_ptr<RelayConn> c) {
        c->writing = true;
        while (!c->out.empty() && !c->dead) {
            // The message moves into the coroutine's frame because the buffer given to async_write
            // must stay valid until the write completes.
            RelayConn::Out o = std::move(c->out.front());
            c->out.pop_front();
            c->ws.text(o.text);
            auto [ec, n] = co_await c->ws.async_write(asio::buffer(o.data), kRelayTuple);
            if (ec) break;
        }
        // Nothing is awaited between finding the queue empty and this line, so on the single
        // thread no message can slip in unseen; the next send() starts a new writer.
        c->writing = false;
    }

    // Takes the first channel in id order that has a host. The ids are random, so with several
    // hosts connected a test cannot predict which one it gets.
    std::shared_ptr<RelayConn> current_host() {
        for (auto& [id, ch] : channels)
            if (auto h = ch.host.lock()) return h;
        return nullptr;
    }

    // Accepts either the session token from the upgrade request or a ticket in the message.
    // on_text() calls this before it looks up the channel, so a join that then fails with
    // not_found has still spent its ticket.
    bool host_allowed(const RelayConn& c, const json::Value& msg) {
        if (c.authorization == "Bearer " + token) return true;
        const json::Value* t = msg.find("ticket");
        if (!t || !t->is_string()) return false;
        auto it = tickets.find(t->as_string());
        if (it == tickets.end()) return false;
        tickets.erase(it);  // one use
        return true;
    }

    void on_text(const std::shared_ptr<RelayConn>& c, const std::string& text) {
        auto parsed = json::parse(text);
        if (!parsed.ok()) return;
        const json::Value& msg = parsed.value();
        const json::Value* t = msg.find("t");
        const std::string type = t && t->is_string() ? t->as_string() : "";
        // A missing field and one that is not a string both read as empty.
        auto str = [&](std::string_view k) {
            const json::Value* v = msg.find(k);
            return v && v->is_string() ? v->as_string() : std::string();
        };
        if (type == "open") {
            c->role = "web";
            c->channel = relay_random_id();
            channels[c->channel].web = c;
            send(c, true, relay_text({{"channel", c->channel}, {"t", "opened"}}));
            return;
        }
        if (type == "join" || type == "resume") {
            // The role is set before any check, so a refused host still counts as one when its
            // messages and close code are recorded.
            c->role = "host";
            const bool resume = type == "resume";
            std::string refuse;
            {
                std::lock_guard lock(mu);
                // Counted before the stall, so a test can see that a resume arrived even though no
                // answer follows.
                if (resume) ++resume_requests;
                if (resume && stall_resume) return;
                refuse = resume ? refuse_resume_code : refuse_join_code;
            }
            // Failed authentication overrides a scripted refusal. The later checks apply when
            // nothing has refused yet: first an unknown channel, then, for a resume, a wrong
            // secret.
            if (!host_allowed(*c, msg)) refuse = "not_authenticated";
            auto it = channels.find(str("channel"));
            if (refuse.empty() && it == channels.end()) refuse = "not_found";
            if (refuse.empty() && resume && it->second.secret != str("secret")) refuse = "not_authenticated";
            if (!refuse.empty()) {
                send(c, true, relay_text({{"error", refuse}, {"t", "error"}}));
                return;
            }
            Channel& ch = it->second;
            c->channel = it->first;
            // A newcomer displaces the earlier host, whose TCP connection is cut without a closing
            // handshake. Comparing with c keeps a host that joins twice on one connection from
            // cutting itself off.
            if (auto old = ch.host.lock(); old && old != c) {
                old->dead = true;
                boost::system::error_code ignored;
                beast::get_lowest_layer(old->ws).close(ignored);
            }
            ch.host = c;
            // A join makes a new secret and so invalidates the previous one. A resume keeps it, so
            // the same secret serves for repeated resumes.
            if (!resume) ch.secret = relay_random_id();
            send(c, true, resume ? relay_text({{"t", "resumed"}}) : relay_text({{"resume", ch.secret}, {"t", "joined"}}));
            // The answer is queued first, then the kept data in arrival order: if the web side
            // sent A and B while the host was away, a resuming host reads "resumed", A, B.
            while (!ch.for_host.empty()) {
                send(c, false, std::move(ch.for_host.front()));
                ch.for_host.pop_front();
            }
            if (!resume) send(ch.web.lock(), true, relay_text({{"t", "peer"}}));
        }
    }

    void on_binary(const std::shared_ptr<RelayConn>& c, std::string data) {
        // A connection that has not opened or joined has an empty channel name, which matches no
        // entry, so its binary data is dropped.
        auto it = channels.find(c->channel);
        if (it == channels.end()) return;
        if (c->role == "web") {
            auto host = it->second.host.lock();
            if (host && !host->dead) {
                send(host, false, std::move(data));
            } else {
                it->second.for_host.push_back(std::move(data));
            }
        } else if (c->role == "host") {
            // Nothing is kept in this direction: if the web side is gone, the data is lost.
            send(it->second.web.lock(), false, std::move(data));
        }
    }

    // Handles one connection from its first HTTP request to its end. The request is read by hand
    // because plain HTTP and websocket upgrades arrive on the same port, and async_accept() then
    // takes the request already parsed.
    asio::awaitable<void> session(std::shared_ptr<RelayConn> c) {
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> req;
        auto [rec, rn] = co_await beast::http::async_read(c->ws.next_layer(), buffer, req, kRelayTuple);
        if (rec) co_return;
        if (!websocket::is_upgrade(req)) {
            co_await forward(beast::get_lowest_layer(c->ws), std::move(req));
            co_return;
        }
        bool stall = false;
        {
            // The flag is copied in its own block so that the lock is released before the
            // coroutine suspends; the thread blocked on it might otherwise be the one that has to
            // resume it.
            std::lock_guard lock(mu);
            stall = stall_upgrade;
        }
        if (stall) {
            // Holds the connection open without answering until the relay stops.
            asio::steady_timer forever(io, std::chrono::hours(1));
            co_await forever.async_wait(kRelayTuple);
            co_return;
        }
        c->authorization = std::string(req[beast::http::field::authorization]);
        auto [aec] = co_await c->ws.async_accept(req, kRelayTuple);
        if (aec) co_return;
        // Any Bearer header counts here, even with a wrong token; the token itself is compared at
        // join or resume.
        if (c->authorization.starts_with("Bearer ")) {
            std::lock_guard lock(mu);
            ++host_upgrades;
        }
        // Set when the host's close arrives, before the relay answers it.
        c->ws.control_callback([this, conn = c.get()](websocket::frame_type kind, auto) {
            // conn is a raw pointer because the stream inside the connection stores this callback,
            // and a shared pointer would make the connection keep itself alive.
            if (kind != websocket::frame_type::close || conn->role != "host") return;
            std::lock_guard lock(mu);
            // AnswerAndClose leaves both flags off, Ignore sets both, and the remaining choice
            // holds TCP open but still lets the close answer out.
            conn->ws.next_layer().hold = close_answer != HostCloseAnswer::AnswerAndClose;
            conn->ws.next_layer().muted = close_answer == HostCloseAnswer::Ignore;
        });
        for (;;) {
            beast::flat_buffer in;
            auto [ec, n] = co_await c->ws.async_read(in, kRelayTuple);
            if (ec) {
                // error::closed means that the closing handshake completed, so there is a reason
                // to read. A connection that was merely cut adds no close code.
                if (ec == websocket::error::closed && c->role == "host") {
                    std::lock_guard lock(mu);
                    close_codes.push_back(c->ws.reason().code);
                }
                // Set before the wait below, so data from the web side is kept for the next host
                // while this connection is held open.
                c->dead = true;
                if (ec == websocket::error::closed && c->ws.next_layer().hold) co_await hold_until_host_cuts(c);
                co_return;
            }
            std::string data = beast::buffers_to_string(in.cdata());
            const bool text = c->ws.got_text();
            // Until a message sets the role, an Authorization header labels the sender as host and
            // its absence as web. Recording comes before handling, so the message that sets the
            // role still gets this label.
            record(c->role.empty() ? (c->authorization.empty() ? "web" : "host") : c->role, text, data);
            if (text) {
                on_text(c, data);
            } else {
                on_binary(c, std::move(data));
            }
        }
    }

    // Keeps the connection open until the host closes its end.
    asio::awaitable<void> hold_until_host_cuts(std::shared_ptr<RelayConn> c) {
        {
            std::lock_guard lock(mu);
            ++held_open;
        }
        // Incoming bytes are thrown away; the read fails once the host closes its end, and that
        // ends the wait.
        for (;;) {
            char sink[512];
            auto [ec, n] = co_await beast::get_lowest_layer(c->ws).async_read_some(asio::buffer(sink), kRelayTuple);
            if (ec) break;
        }
        std::lock_guard lock(mu);
        --held_open;
    }

    // Passes one plain HTTP request to the local port set by forward_http_to() and relays the
    // response. Like the other coroutines, it copies the shared setting under the lock and
    // releases it before the first await.
    asio::awaitable<void> forward(tcp::socket& client, beast::http::request<beast::http::string_body> req) {
        int port = 0;
        {
            std::lock_guard lock(mu);
            port = forward_port;
        }
        beast::http::response<beast::http::string_body> res;
        tcp::socket upstream(io);
        auto [cec] = co_await upstream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kRelayTuple);
        if (!cec) {
            // One exchange per connection: neither side is asked to stay open, and the Host header
            // is rewritten to name the server actually contacted.
            req.keep_alive(false);
            req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
            auto [wec, wn] = co_await beast::http::async_write(upstream, req, kRelayTuple);
            beast::flat_buffer buffer;
            if (!wec) {
                auto [rec, rn] = co_await beast::http::async_read(upstream, buffer, res, kRelayTuple);
                // A failed read may leave a partly filled response, so it is cleared.
                if (rec) res = {};
            }
        }
        if (res.result_int() == 0) res.result(beast::http::status::bad_gateway);
        res.keep_alive(false);
        // Sets the length header from the body now held, after the other changes to the response.
        res.prepare_payload();
        // The client hangs up as it likes: nothing to do with the outcome.
        co_await beast::http::async_write(client, res, kRelayTuple);
        boost::system::error_code ignored;
        client.shutdown(tcp::socket::shutdown_both, ignored);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kRelayTuple);
            if (ec) co_return;
            {
                // Counts accepted TCP connections, so plain HTTP requests and stalled upgrades are
                // included.
                std::lock_guard lock(mu);
                ++connections;
            }
            auto c = std::make_shared<RelayConn>(std::move(socket));
            // The session runs detached and holds the connection through its argument, so the loop
            // goes straight back to accepting.
            asio::co_spawn(io, session(c), asio::detached);
        }
    }
};

// Port 0 lets the system pick a free one, which is read back before the thread starts. The accept
// loop is spawned ahead of run() because an io_context without work returns at once. The thread's
// lambda shares ownership of the state.
FakeRelay::FakeRelay(std::string session_token) : state_(std::make_shared<State>()) {
    state_->token = std::move(session_token);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(ep.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(ep);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
    state_->thread = std::thread([s = state_] { s->io.run(); });
}

FakeRelay::~FakeRelay() {
    // stop() makes run() return without waiting for open sessions, stalled upgrades or held
    // connections, so the join does not depend on the peers.
    state_->io.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int FakeRelay::port() const { return state_->port; }
std::string FakeRelay::api_base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Returns a copy made under the lock, since the relay's thread may append at any moment.
std::vector<FakeRelay::Message> FakeRelay::messages() const {
    std::lock_guard lock(state_->mu);
    return state_->messages;
}
int FakeRelay::host_upgrades() const {
    std::lock_guard lock(state_->mu);
    return state_->host_upgrades;
}
int FakeRelay::connections() const {
    std::lock_guard lock(state_->mu);
    return state_->connections;
}
int FakeRelay::resume_requests() const {
    std::lock_guard lock(state_->mu);
    return state_->resume_requests;
}
std::vector<int> FakeRelay::host_close_codes() const {
    std::lock_guard lock(state_->mu);
    return state_->close_codes;
}

// Cuts TCP with no close frame, so the host sees a lost connection rather than a close code. When
// this returns, the socket is closed.
void FakeRelay::drop_host() {
    state_->run_on_relay([s = state_.get()] {
        if (auto h = s->current_host()) {
            h->dead = true;
            boost::system::error_code ignored;
            beast::get_lowest_layer(h->ws).close(ignored);
        }
    });
}

void FakeRelay::close_host(std::uint16_t code) {
    state_->run_on_relay([s = state_.get(), code] {
        if (auto h = s->current_host()) {
            h->dead = true;
            // The close runs as its own coroutine, so close_host() returns once it is launched,
            // not when the host has answered. The lambda is passed uncalled so that co_spawn keeps
            // it, and the captured connection, alive for the whole run.
            asio::co_spawn(
                s->io,
                [h, code]() -> asio::awaitable<void> {
                    auto [ec] = co_await h->ws.async_close(websocket::close_reason(code), kRelayTuple);
                    (void)ec;
                },
                asio::detached);
        }
    });
}

// With no host connected the text is dropped, because send() ignores a null connection.
void FakeRelay::send_to_host(std::string text) {
    state_->run_on_relay([s = state_.get(), text = std::move(text)]() mutable { s->send(s->current_host(), true, std::move(text)); });
}

// Applies to resumes that arrive afterwards; an empty code accepts them again.
void FakeRelay::refuse_resumes(std::string code) {
    std::lock_guard lock(state_->mu);
    state_->refuse_resume_code = std::move(code);
}
void FakeRelay::stall_resumes(bool on) {
    std::lock_guard lock(state_->mu);
    state_->stall_resume = on;
}
// Read once per upgrade, so switching it off does not release connections already stalled.
void FakeRelay::stall_upgrades(bool on) {
    std::lock_guard lock(state_->mu);
    state_->stall_upgrade = on;
}
// Looked up when the host's close frame arrives, so it has to be set before the host closes.
void FakeRelay::answer_host_close(HostCloseAnswer answer) {
    std::lock_guard lock(state_->mu);
    state_->close_answer = answer;
}
int FakeRelay::held_connections() const {
    std::lock_guard lock(state_->mu);
    return state_->held_open;
}

void FakeRelay::refuse_joins(std::string code) {
    std::lock_guard lock(state_->mu);
    state_->refuse_join_code = std::move(code);
}

std::string FakeRelay::issue_ticket(const std::string& channel) {
    std::string ticket = relay_random_id();
    // The call waits for the relay's thread, so the ticket is registered before the caller can
    // hand it to a host.
    state_->run_on_relay([s = state_.get(), &ticket, &channel] { s->tickets[ticket] = channel; });
    return ticket;
}

void FakeRelay::forward_http_to(int port) {
    std::lock_guard lock(state_->mu);
    state_->forward_port = port;
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero. It runs on the caller's thread about every 5 ms and may use the getters above, which
// take the lock themselves.
bool FakeRelay::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace velta::test
