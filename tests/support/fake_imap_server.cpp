#include "support/fake_imap_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "support/tls_server_context.h"

namespace velta::test {

using tcp = asio::ip::tcp;

struct FakeImapServer::State {
    explicit State(Executor ex) : acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    tcp::acceptor acceptor;
    Mode mode = Mode::Plain;
    std::unique_ptr<asio::ssl::context> tls;
    std::string greeting = kGreeting;
    bool silent = false;
    bool untagged = false;
    std::vector<Step> steps;
    std::size_t next = 0;
    std::vector<std::string> received;
    std::vector<std::string> unexpected;
    bool connected = false;
    bool stopped = false;
    bool many = false;
    std::size_t connections = 0;
    std::shared_ptr<tcp::socket> plain;
    std::shared_ptr<asio::ssl::stream<tcp::socket&>> secure;
};

namespace {

using StatePtr = std::shared_ptr<FakeImapServer::State>;

Task<void> send(const StatePtr& st, std::string_view bytes, boost::system::error_code& ec) {
    if (st->secure)
        co_await asio::async_write(*st->secure, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    else
        co_await asio::async_write(*st->plain, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
}

// One line (without CRLF), or false at the end of the connection.
Task<bool> read_line(const StatePtr& st, asio::streambuf& buf, std::string& line) {
    boost::system::error_code ec;
    std::size_t n = st->secure
        ? co_await asio::async_read_until(*st->secure, buf, "\r\n", asio::redirect_error(asio::use_awaitable, ec))
        : co_await asio::async_read_until(*st->plain, buf, "\r\n", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    line.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<long>(n) - 2);
    buf.consume(n);
    co_return true;
}

Task<bool> read_bytes(const StatePtr& st, asio::streambuf& buf, std::size_t count, std::string& out) {
    boost::system::error_code ec;
    if (buf.size() < count) {
        std::size_t need = count - buf.size();
        if (st->secure)
            co_await asio::async_read(*st->secure, buf, asio::transfer_exactly(need), asio::redirect_error(asio::use_awaitable, ec));
        else
            co_await asio::async_read(*st->plain, buf, asio::transfer_exactly(need), asio::redirect_error(asio::use_awaitable, ec));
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

Task<void> serve_connection(StatePtr st, tcp::socket sock) {
    boost::system::error_code ec;
    st->connected = true;
    ++st->connections;
    st->secure.reset();
    st->plain = std::make_shared<tcp::socket>(std::move(sock));
    if (st->mode == FakeImapServer::Mode::Tls) {
        st->secure = std::make_shared<asio::ssl::stream<tcp::socket&>>(*st->plain, *st->tls);
        co_await st->secure->async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
    if (st->silent) co_return;  // the socket stays open in the state
    co_await send(st, st->greeting + "\r\n", ec);
    if (ec) co_return;
    asio::streambuf buf;
    std::string last_tag = "*";
    for (;;) {
        std::string line;
        if (!co_await read_line(st, buf, line)) co_return;
        // Literals: the announced bytes and the rest of the command.
        for (;;) {
            if (st->untagged || line.empty() || line.back() != '}') break;
            auto open = line.rfind('{');
            if (open == std::string::npos) break;
            std::string count = line.substr(open + 1, line.size() - open - 2);
            bool plus = !count.empty() && count.back() == '+';
            if (plus) count.pop_back();
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) break;
            if (!plus) {
                co_await send(st, "+ go ahead\r\n", ec);
                if (ec) co_return;
            }
            line += "\r\n";
            if (!co_await read_bytes(st, buf, std::stoul(count), line)) co_return;
            std::string rest;
            if (!co_await read_line(st, buf, rest)) co_return;
            line += rest;
        }
        st->received.push_back(line);
        // "TAG rest" is a command; a line without a space (an AUTHENTICATE
        // answer, DONE) belongs to the command in progress.
        std::string tag = last_tag, body = line;
        auto sp = line.find(' ');
        if (!st->untagged && sp != std::string::npos && sp > 0) {
            tag = line.substr(0, sp);
            body = line.substr(sp + 1);
            last_tag = tag;
        }
        if (st->next >= st->steps.size() || body.rfind(st->steps[st->next].expect, 0) != 0) {
            st->unexpected.push_back(line);
            // Named: GCC 12 destroys a conditional's temporary twice inside co_await.
            const std::string refusal = st->untagged ? std::string("-ERR unexpected\r\n") : tag + " BAD unexpected\r\n";
            co_await send(st, refusal, ec);
            if (ec) co_return;
            continue;
        }
        const auto& step = st->steps[st->next++];
        std::string out;
        for (const auto& l : step.reply) out += replace_tag(l, tag) + (step.raw ? "" : "\r\n");
        if (!out.empty()) {
            co_await send(st, out, ec);
            if (ec) co_return;
        }
        if (step.after == FakeImapServer::After::Silence) co_return;
        if (step.after == FakeImapServer::After::Close) {
            st->plain->close(ec);
            co_return;
        }
        if (step.after == FakeImapServer::After::StartTls) {
            st->secure = std::make_shared<asio::ssl::stream<tcp::socket&>>(*st->plain, *st->tls);
            co_await st->secure->async_handshake(asio::ssl::stream_base::server,
                                                 asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            buf.consume(buf.size());
        }
    }
}

Task<void> serve(StatePtr st) {
    do {
        boost::system::error_code ec;
        tcp::socket sock = co_await st->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await serve_connection(st, std::move(sock));
    } while (st->many);
}

}  // namespace

FakeImapServer::FakeImapServer(Executor ex, Mode mode, const KeyPair& leaf) : st_(std::make_shared<State>(ex)) {
    st_->mode = mode;
    st_->tls = tls_server_context(leaf);
    asio::co_spawn(ex, serve(st_), asio::detached);
}

FakeImapServer::~FakeImapServer() {
    boost::system::error_code ec;
    st_->acceptor.close(ec);
    if (st_->plain) st_->plain->close(ec);
}

std::uint16_t FakeImapServer::port() const { return st_->acceptor.local_endpoint().port(); }

FakeImapServer& FakeImapServer::greeting(std::string line) {
    st_->greeting = std::move(line);
    return *this;
}
FakeImapServer& FakeImapServer::on(std::string expect, std::vector<std::string> reply, After after) {
    st_->steps.push_back({std::move(expect), std::move(reply), after, false});
    return *this;
}
FakeImapServer& FakeImapServer::first(std::string expect, std::vector<std::string> reply) {
    st_->steps.insert(st_->steps.begin(), Step{std::move(expect), std::move(reply), After::Nothing, false});
    return *this;
}
FakeImapServer& FakeImapServer::on_raw(std::string expect, std::string bytes, After after) {
    st_->steps.push_back({std::move(expect), {std::move(bytes)}, after, true});
    return *this;
}
FakeImapServer& FakeImapServer::untagged() {
    st_->untagged = true;
    return *this;
}
FakeImapServer& FakeImapServer::silent() {
    st_->silent = true;
    return *this;
}
const std::vector<std::string>& FakeImapServer::received() const { return st_->received; }
std::string FakeImapServer::received_text() const {
    std::string all;
    for (const auto& l : st_->received) all += l + "\n";
    return all;
}
std::size_t FakeImapServer::steps_left() const { return st_->steps.size() - st_->next; }
const std::vector<std::string>& FakeImapServer::unexpected() const { return st_->unexpected; }
bool FakeImapServer::connected() const { return st_->connected; }
FakeImapServer& FakeImapServer::accept_many() {
    st_->many = true;
    return *this;
}
std::size_t FakeImapServer::connections() const { return st_->connections; }

}  // namespace velta::test
