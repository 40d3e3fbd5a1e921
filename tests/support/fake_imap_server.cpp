#include "support/fake_imap_server.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/ssl.h>

#include "support/tls_server_context.h"

namespace velta::test {

using tcp = asio::ip::tcp;

struct FakeImapServer::State {
    State(Executor ex, Mode m, std::unique_ptr<asio::ssl::context> ctx)
        : strand(asio::make_strand(std::move(ex))),
          acceptor(strand, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(acceptor.local_endpoint().port()),
          mode(m),
          tls(std::move(ctx)) {}
    // Fixed before the serving starts. Every wait of the serving (and of a
    // TLS stream's inner steps) resumes on the strand, and only there is a
    // connection used or closed while it is served.
    asio::strand<Executor> strand;
    tcp::acceptor acceptor;
    const std::uint16_t port;
    const Mode mode;
    const std::unique_ptr<asio::ssl::context> tls;
    const std::thread::id owner = std::this_thread::get_id();

    // The rest is shared with the test's thread.
    mutable std::mutex mu;
    std::condition_variable ended;
    std::string greeting = kGreeting;
    bool silent = false;
    bool hold_greeting = false;
    bool untagged = false;
    std::vector<Step> steps;
    std::size_t next = 0;
    std::vector<std::string> received;
    std::vector<std::string> unexpected;
    bool connected = false;
    bool holding = false;
    bool client_closed = false;
    bool many = false;
    std::size_t connections = 0;
    bool started = false;    // the serving has begun
    bool elsewhere = false;  // on a thread other than the owner's: a runtime's pool
    bool stopped = false;    // the destructor has begun
    bool finished = false;   // the serving is over (or its frame destroyed)
    // The connection being served, for the shutdown to close.
    std::shared_ptr<tcp::socket> plain;
    std::shared_ptr<asio::ssl::stream<tcp::socket&>> secure;
};

namespace {

using State = FakeImapServer::State;
using StatePtr = std::shared_ptr<State>;

// Under `mu`, by a thread that nothing serves alongside.
void close_locked(State& st) {
    boost::system::error_code ec;
    st.acceptor.close(ec);
    if (st.plain) st.plain->close(ec);
}

// In the serving's frame, so that a runtime destroying it also counts as the end.
struct MarkFinished {
    StatePtr st;
    ~MarkFinished() {
        {
            std::lock_guard lock(st->mu);
            st->finished = true;
        }
        st->ended.notify_all();
    }
};

struct Conn {
    std::shared_ptr<tcp::socket> plain;
    std::shared_ptr<asio::ssl::stream<tcp::socket&>> secure;
};

// Hands the connection to the state for the shutdown; false (and closed)
// when the shutdown has begun meanwhile.
bool publish(State& st, const Conn& c) {
    std::lock_guard lock(st.mu);
    st.secure = c.secure;  // first: the old stream holds a reference to the old socket
    st.plain = c.plain;
    if (!st.stopped) return true;
    boost::system::error_code ec;
    c.plain->close(ec);
    return false;
}

Task<void> send(Conn& c, std::string_view bytes, boost::system::error_code& ec) {
    if (c.secure)
        co_await asio::async_write(*c.secure, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    else
        co_await asio::async_write(*c.plain, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
}

// One line (without CRLF), or false at the end of the connection.
Task<bool> read_line(Conn& c, asio::streambuf& buf, std::string& line) {
    boost::system::error_code ec;
    std::size_t n = c.secure
        ? co_await asio::async_read_until(*c.secure, buf, "\r\n", asio::redirect_error(asio::use_awaitable, ec))
        : co_await asio::async_read_until(*c.plain, buf, "\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    line.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<long>(n) - 2);
    buf.consume(n);
    co_return true;
}

Task<bool> read_bytes(Conn& c, asio::streambuf& buf, std::size_t count, std::string& out) {
    boost::system::error_code ec;
    if (buf.size() < count) {
        std::size_t need = count - buf.size();
        if (c.secure)
            co_await asio::async_read(*c.secure, buf, asio::transfer_exactly(need), asio::redirect_error(asio::use_awaitable, ec));
        else
            co_await asio::async_read(*c.plain, buf, asio::transfer_exactly(need), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
    }
    out.append(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<long>(count));
    buf.consume(count);
    co_return true;
}

std::string replace_tag(std::string s, const std::string& tag) {
    for (auto at = s.find("$TAG"); at != std::string::npos; at = s.find("$TAG", at + tag.size()))
        s.replace(at, 4, tag);
    return s;
}

bool untagged(const State& st) {
    std::lock_guard lock(st.mu);
    return st.untagged;
}

struct Answer {
    std::string out;
    std::string cut;  // sent cut off inside its record
    FakeImapServer::After after = FakeImapServer::After::Nothing;
};

// Records a whole line and takes its step: the bytes to send back (a
// refusal when it matches none) and what follows them. Copied out under the
// lock, as the test may add steps meanwhile.
Answer answer(State& st, const std::string& line, std::string& last_tag) {
    std::lock_guard lock(st.mu);
    st.received.push_back(line);
    // "TAG rest" is a command; a line without a space (an AUTHENTICATE
    // answer, DONE) belongs to the command in progress.
    std::string tag = last_tag, body = line;
    auto sp = line.find(' ');
    if (!st.untagged && sp != std::string::npos && sp > 0) {
        tag = line.substr(0, sp);
        body = line.substr(sp + 1);
        last_tag = tag;
    }
    if (st.next >= st.steps.size() || body.rfind(st.steps[st.next].expect, 0) != 0) {
        st.unexpected.push_back(line);
        return {st.untagged ? std::string("-ERR unexpected\r\n") : tag + " BAD unexpected\r\n"};
    }
    const auto& step = st.steps[st.next++];
    Answer a;
    for (const auto& l : step.reply) a.out += replace_tag(l, tag) + (step.raw ? "" : "\r\n");
    a.after = step.after;
    if (a.after == FakeImapServer::After::CloseInsideRecord && !step.reply.empty()) {
        a.cut = replace_tag(step.reply.back(), tag);
        a.out.resize(a.out.size() - a.cut.size());
    }
    return a;
}

// Seals `bytes` into TLS records off the wire, writes the first half of
// them and closes the connection: the peer holds part of a record.
Task<void> send_cut_inside_record(Conn& c, const std::string& bytes, boost::system::error_code& ec) {
    SSL* ssl = c.secure->native_handle();
    BIO* sealed = BIO_new(BIO_s_mem());
    // The stream's pair BIO stays as the input side, which holds its own reference.
    SSL_set0_wbio(ssl, sealed);
    if (SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
        ec = asio::error::fault;
        c.plain->close(ec);
        co_return;
    }
    BUF_MEM* held = nullptr;
    BIO_get_mem_ptr(sealed, &held);
    const std::string wire(held->data, held->length);
    co_await asio::async_write(*c.plain, asio::buffer(wire.data(), wire.size() / 2),
                               asio::redirect_error(asio::use_awaitable, ec));
    c.plain->close(ec);
}

// Sends nothing more and records every line the client still sends, until
// it ends the connection.
Task<void> hold(State& st, Conn& c, asio::streambuf& buf) {
    {
        std::lock_guard lock(st.mu);
        st.holding = true;
    }
    std::string line;
    while (co_await read_line(c, buf, line)) {
        std::lock_guard lock(st.mu);
        st.received.push_back(line);
    }
    std::lock_guard lock(st.mu);
    st.client_closed = true;
}

Task<void> serve_connection(StatePtr st, tcp::socket sock) {
    boost::system::error_code ec;
    Conn c;
    c.plain = std::make_shared<tcp::socket>(std::move(sock));
    if (st->mode == FakeImapServer::Mode::Tls)
        c.secure = std::make_shared<asio::ssl::stream<tcp::socket&>>(*c.plain, *st->tls);
    std::string greeting;
    bool silent = false;
    bool held = false;
    {
        std::lock_guard lock(st->mu);
        st->connected = true;
        ++st->connections;
        greeting = st->greeting + "\r\n";
        silent = st->silent;
        held = st->hold_greeting;
    }
    if (!publish(*st, c)) co_return;
    if (c.secure) {
        co_await c.secure->async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
    if (silent) co_return;  // the socket stays open in the state
    asio::streambuf buf;
    if (held) {
        co_await hold(*st, c, buf);
        co_return;
    }
    co_await send(c, greeting, ec);
    if (ec) co_return;
    std::string last_tag = "*";
    for (;;) {
        std::string line;
        if (!co_await read_line(c, buf, line)) co_return;
        // Literals: the announced bytes and the rest of the command.
        for (;;) {
            if (untagged(*st) || line.empty() || line.back() != '}') break;
            auto open = line.rfind('{');
            if (open == std::string::npos) break;
            std::string count = line.substr(open + 1, line.size() - open - 2);
            bool plus = !count.empty() && count.back() == '+';
            if (plus) count.pop_back();
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) break;
            if (!plus) {
                co_await send(c, "+ go ahead\r\n", ec);
                if (ec) co_return;
            }
            line += "\r\n";
            if (!co_await read_bytes(c, buf, std::stoul(count), line)) co_return;
            std::string rest;
            if (!co_await read_line(c, buf, rest)) co_return;
            line += rest;
        }
        const Answer a = answer(*st, line, last_tag);
        if (!a.out.empty()) {
            co_await send(c, a.out, ec);
            // A client that left without waiting for the answer may have
            // sent more first (LOGOUT after DONE): its lines are still taken.
            if (ec) continue;
        }
        if (a.after == FakeImapServer::After::Silence) co_return;
        if (a.after == FakeImapServer::After::Hold) {
            co_await hold(*st, c, buf);
            co_return;
        }
        if (a.after == FakeImapServer::After::Close) {
            c.plain->close(ec);
            co_return;
        }
        if (a.after == FakeImapServer::After::CloseInsideRecord) {
            co_await send_cut_inside_record(c, a.cut, ec);
            co_return;
        }
        if (a.after == FakeImapServer::After::StartTls) {
            c.secure = std::make_shared<asio::ssl::stream<tcp::socket&>>(*c.plain, *st->tls);
            if (!publish(*st, c)) co_return;
            co_await c.secure->async_handshake(asio::ssl::stream_base::server,
                                               asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            buf.consume(buf.size());
        }
    }
}

// False when the shutdown has begun before the serving did.
bool begin(State& st) {
    std::lock_guard lock(st.mu);
    st.started = true;
    st.elsewhere = std::this_thread::get_id() != st.owner;
    return !st.stopped;
}

bool serve_again(const State& st) {
    std::lock_guard lock(st.mu);
    return st.many && !st.stopped;
}

Task<void> serve(StatePtr st) {
    MarkFinished finish{st};
    if (!begin(*st)) co_return;
    do {
        boost::system::error_code ec;
        tcp::socket sock = co_await st->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await serve_connection(st, std::move(sock));
    } while (serve_again(*st));
}

// A stopped io_context runs nothing more: waiting on it would never end.
bool context_stopped(const asio::strand<Executor>& strand) {
    const Executor inner = strand.get_inner_executor();
    const auto* io = inner.target<asio::io_context::executor_type>();
    return io && io->context().stopped();
}

}  // namespace

FakeImapServer::FakeImapServer(Executor ex, Mode mode, const KeyPair& leaf)
    : st_(std::make_shared<State>(ex, mode, tls_server_context(leaf))) {
    asio::co_spawn(st_->strand, serve(st_), asio::detached);
}

FakeImapServer::~FakeImapServer() {
    std::unique_lock lock(st_->mu);
    st_->stopped = true;
    if (!st_->started || st_->finished || !st_->elsewhere) {
        // Not begun (it will see `stopped`), over, or served by this very
        // thread's loop: nothing uses the sockets meanwhile.
        close_locked(*st_);
        return;
    }
    lock.unlock();
    // On a pool: the sockets are closed on the serving's strand, between
    // two of its steps, and the serving is waited for.
    asio::post(st_->strand, [st = st_] {
        std::lock_guard inner(st->mu);
        close_locked(*st);
    });
    if (context_stopped(st_->strand)) return;
    lock.lock();
    st_->ended.wait(lock, [&] { return st_->finished; });
}

std::uint16_t FakeImapServer::port() const { return st_->port; }

FakeImapServer& FakeImapServer::greeting(std::string line) {
    std::lock_guard lock(st_->mu);
    st_->greeting = std::move(line);
    return *this;
}
FakeImapServer& FakeImapServer::on(std::string expect, std::vector<std::string> reply, After after) {
    std::lock_guard lock(st_->mu);
    st_->steps.push_back({std::move(expect), std::move(reply), after, false});
    return *this;
}
FakeImapServer& FakeImapServer::first(std::string expect, std::vector<std::string> reply) {
    std::lock_guard lock(st_->mu);
    st_->steps.insert(st_->steps.begin(), Step{std::move(expect), std::move(reply), After::Nothing, false});
    return *this;
}
FakeImapServer& FakeImapServer::on_raw(std::string expect, std::string bytes, After after) {
    std::lock_guard lock(st_->mu);
    st_->steps.push_back({std::move(expect), {std::move(bytes)}, after, true});
    return *this;
}
FakeImapServer& FakeImapServer::on_cut(std::string expect, std::string whole, std::string cut) {
    std::lock_guard lock(st_->mu);
    st_->steps.push_back({std::move(expect), {std::move(whole), std::move(cut)}, After::CloseInsideRecord, true});
    return *this;
}
FakeImapServer& FakeImapServer::ask_for_client_certificate(int max_version) {
    test::ask_for_client_certificate(*st_->tls, max_version);
    return *this;
}

FakeImapServer& FakeImapServer::untagged() {
    std::lock_guard lock(st_->mu);
    st_->untagged = true;
    return *this;
}
FakeImapServer& FakeImapServer::hold_greeting() {
    std::lock_guard lock(st_->mu);
    st_->hold_greeting = true;
    return *this;
}
FakeImapServer& FakeImapServer::silent() {
    std::lock_guard lock(st_->mu);
    st_->silent = true;
    return *this;
}
std::vector<std::string> FakeImapServer::received() const {
    std::lock_guard lock(st_->mu);
    return st_->received;
}
std::string FakeImapServer::received_text() const {
    std::lock_guard lock(st_->mu);
    std::string all;
    for (const auto& l : st_->received) all += l + "\n";
    return all;
}
std::size_t FakeImapServer::steps_left() const {
    std::lock_guard lock(st_->mu);
    return st_->steps.size() - st_->next;
}
std::vector<std::string> FakeImapServer::unexpected() const {
    std::lock_guard lock(st_->mu);
    return st_->unexpected;
}
bool FakeImapServer::connected() const {
    std::lock_guard lock(st_->mu);
    return st_->connected;
}
bool FakeImapServer::holding() const {
    std::lock_guard lock(st_->mu);
    return st_->holding;
}
bool FakeImapServer::client_closed() const {
    std::lock_guard lock(st_->mu);
    return st_->client_closed;
}
FakeImapServer& FakeImapServer::accept_many() {
    std::lock_guard lock(st_->mu);
    st_->many = true;
    return *this;
}
std::size_t FakeImapServer::connections() const {
    std::lock_guard lock(st_->mu);
    return st_->connections;
}

}  // namespace velta::test
