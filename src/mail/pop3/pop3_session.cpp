/*
 * Runs one POP3 connection from the TCP dial to QUIT, as coroutines over a single buffered stream.
 * connect checks the credentials, dials, upgrades through STLS when asked, does the TLS handshake
 * and signs in before it hands out a session. Commands leave through send_line, and answers return
 * through read_line or read_multiline, which share the stream's buffer; an answer must therefore
 * be read to its end before the next one is looked for. Failures travel as AppError values, and
 * their kind and transport mark later decide whether a failed sign-in counts as a rejected login.
 */
#include "mail/pop3/pop3_session.h"

#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>

#include "core/base64.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/imap/xoauth2.h"
#include "text/utf8_lossy.h"
#include "mail/tls/tcp_connect.h"
#include "mail/tls/tls_failure.h"
#include "mail/tls/tls_handshake.h"
#include "text/unicode_text.h"

namespace velta::pop3 {

namespace {

// The format string is picked at run time, so the compiler cannot check it against the arguments.
// The three translations must take the same placeholders in the same order.
template <class... A>
std::string lformat(std::string_view fr, std::string_view en, std::string_view de, A&&... a) {
    return fmt::format(fmt::runtime(localized(fr, en, de)), std::forward<A>(a)...);
}

std::string l(std::string_view fr, std::string_view en, std::string_view de) {
    return std::string(localized(fr, en, de));
}

// Carries the Transport reason and the TimedOut mark, so pop3_classify_response_code hands it back
// unchanged and a slow server never reads as a wrong password.
AppError timed_out() {
    return AppError::session("POP3: " + l("délai dépassé", "timed out", "Zeitüberschreitung"), SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
}

// A read or write that failed, read as every protocol reads it.
AppError link_error(const boost::system::error_code& ec) {
    tls::StreamFault fault = tls::stream_fault(ec);
    return AppError::io(std::move(fault.text)).with_transport(std::move(fault.mark));
}

std::string greeting_label() { return l("accueil", "greeting", "Begrüßung"); }
std::string pass_label() { return l("authentification", "authentication", "Authentifizierung"); }

// A TLS peer that drops the connection without its close alert gives stream_truncated. It counts
// as a plain end here, and the readers above decide whether the answer was complete.
bool is_end_of_stream(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

bool has_any_of(std::string_view s, std::string_view bytes) {
    return s.find_first_of(bytes) != std::string_view::npos;
}

// A value with a line break would smuggle further commands (a DELE) onto
// the wire; 0x01 would end an XOAUTH2 field early. Checked before any byte
// goes out; the messages never quote the value.
std::optional<AppError> refuse_unsafe_credentials(std::string_view user, const LoginSecret& secret) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL as part of the set: this view holds three bytes, the next one
    // four. A view built from a plain C string would stop at the NUL and let it through.
    const std::string_view line_breaks = "\r\n\0"sv;
    const std::string_view xoauth2_bytes = "\r\n\0\x01"sv;
    const std::string_view forbidden = secret.is_access_token() ? xoauth2_bytes : line_breaks;
    if (has_any_of(user, forbidden)) {
        return AppError::invalid(l("le nom d'utilisateur contient un caractère interdit",
                                   "the user name holds a forbidden character",
                                   "der Benutzername enthält ein unzulässiges Zeichen"));
    }
    if (has_any_of(secret.text(), forbidden)) {
        return AppError::invalid(l("le mot de passe ou le jeton contient un caractère interdit",
                                   "the password or token holds a forbidden character",
                                   "das Passwort oder Token enthält ein unzulässiges Zeichen"));
    }
    return std::nullopt;
}

}  // namespace

// The connection with its read buffer and limits. The clock is borrowed and must outlive the
// stream; the transport is owned.
struct Pop3Session::Stream {
    Stream(imap::Transport t, Clock& c, const Pop3Limits& lim) : transport(std::move(t)), clock(&c), limits(lim) {}

    imap::Transport transport;
    Clock* clock;
    Pop3Limits limits;
    std::vector<char> buf = std::vector<char>(8192);
    // Unread bytes are buf[begin, end); equal values mean an empty buffer. Both line readers move
    // begin past what they return, so they can be mixed freely.
    std::size_t begin = 0, end = 0;
    // The server closed the connection. A TLS stream cut without its close
    // alert answers one read with the end and may leave the next one waiting
    // for good, so after a line cut by the close nothing is read again.
    bool closed = false;

    enum class Got { Line, EndOfStream, TooLong };
    struct Raw {
        Got got = Got::Line;
        std::string bytes;  // the line end included, when it came
    };

    bool buffered() const { return begin != end; }

    // The next line when the buffer holds it whole, its line end included;
    // valid until the next read. No wait, so no timer: a message of many
    // short lines costs no timer per line.
    std::optional<std::string_view> take_buffered_line() {
        // Without an LF in the buffer nothing is consumed, so raw_line can pick up the same
        // partial line and finish it from the network.
        const char* from = buf.data() + begin;
        const char* stop = buf.data() + end;
        const char* lf = std::find(from, stop, '\n');
        if (lf == stop) return std::nullopt;
        begin = static_cast<std::size_t>(lf + 1 - buf.data());
        return std::string_view(from, static_cast<std::size_t>(lf + 1 - from));
    }

    // Up to and including the next LF, or to the end of the stream. Fails
    // (TooLong) as soon as more than `cap` bytes are held.
    Task<Result<Raw>> raw_line(std::size_t cap) {
        Raw r;
        for (;;) {
            const char* from = buf.data() + begin;
            const char* stop = buf.data() + end;
            const char* lf = std::find(from, stop, '\n');
            const bool found = lf != stop;
            const char* upto = found ? lf + 1 : stop;
            // Partial data is moved into the result before the next read, because that read
            // overwrites the buffer from its start.
            r.bytes.append(from, upto);
            begin = static_cast<std::size_t>(upto - buf.data());
            // Checked before `found`, so a complete line over the cap fails too: with a cap of 5,
            // "abcd" plus CR LF is 6 bytes and gives TooLong. The rest of an overlong line stays
            // unread, which leaves the stream mid-answer.
            if (r.bytes.size() > cap) {
                r.got = Got::TooLong;
                co_return r;
            }
            if (found) co_return r;
            // Everything held has been consumed here, so the whole buffer is free for the next
            // read.
            begin = end = 0;
            // Reached when an earlier call met the close after a partial line. That call returned
            // the partial bytes as a Line; this one finds nothing left and reports EndOfStream
            // without touching the transport.
            if (closed) {
                if (r.bytes.empty()) r.got = Got::EndOfStream;
                co_return r;
            }
            boost::system::error_code ec;
            const std::size_t n = co_await transport.read_some(buf.data(), buf.size(), ec);
            // A read of zero bytes without an error is taken as the end as well, otherwise the
            // loop would spin.
            if (n == 0 || ec) {
                if (is_end_of_stream(ec) || !ec) {
                    closed = true;
                    if (r.bytes.empty()) r.got = Got::EndOfStream;
                    co_return r;
                }
                co_return link_error(ec);
            }
            end = n;
        }
    }

    // One time limit spans the whole line, however many reads it takes, so a server that trickles
    // single bytes cannot stretch it. The outer result of with_timeout is empty on a timeout; the
    // inner one holds the line or the link's failure.
    Task<Result<Raw>> timed_line(std::size_t cap) {
        auto got = co_await with_timeout(*clock, limits.line, raw_line(cap));
        if (!got) co_return timed_out();
        co_return std::move(*got);
    }

    Task<Result<>> write(std::string bytes) {
        // The lambda captures nothing and gets the string by value, so the bytes live in the
        // coroutine's own frame for the whole write. Captures would live in the closure object
        // instead.
        auto task = [](imap::Transport& t, std::string b) -> Task<Result<>> {
            boost::system::error_code ec;
            co_await t.write(b, ec);
            // The PASS and AUTH lines carry the secret.
            OPENSSL_cleanse(b.data(), b.size());
            if (ec) co_return link_error(ec);
            co_return Unit{};
        };
        // The string is moved in, not copied, so the cleansing above works on the buffer that was
        // sent. It runs before the error check and thus after a failed write too.
        auto done = co_await with_timeout(*clock, limits.line, task(transport, std::move(bytes)));
        if (!done) co_return timed_out();
        co_return std::move(*done);
    }
};

// Matches the text built by too_large in read_multiline, in all three languages, so the result
// does not depend on the UI language at the time of the call. Changing a wording there means
// changing it here. An overlong status line has another text and does not match.
bool pop3_is_too_large(const AppError& error) {
    if (error.kind() != AppError::Kind::Pop3) return false;
    const std::string& t = error.inner();
    return t == "message trop volumineux" || t == "message too large" || t == "Nachricht zu groß";
}

Pop3Server pop3_server_for(const Account& account) {
    Pop3Server s;
    s.target = tls::tls_target_for(account, account.imap_host, account.imap_port);
    s.security = account.imap_security;
    s.user = account.email;
    return s;
}

Pop3Session::Pop3Session(std::unique_ptr<Stream> s) : s_(std::move(s)) {}
Pop3Session::Pop3Session(Pop3Session&&) noexcept = default;
Pop3Session& Pop3Session::operator=(Pop3Session&&) noexcept = default;
// s_ is null after a move, and after connect has passed the plain socket on to TLS.
Pop3Session::~Pop3Session() {
    if (s_) s_->transport.close();
}

// Adds the line end itself, so callers pass the bare command. The exact reserve keeps the appends
// from reallocating, which would leave a second copy of a PASS or AUTH line in freed memory.
Task<Result<>> Pop3Session::send_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 2);
    out.append(line);
    out += "\r\n";
    co_return co_await s_->write(std::move(out));
}

// A last line cut off by the close still comes back as a line, unlike in read_multiline; the
// closed error arises only when no byte came at all.
Task<Result<std::string>> Pop3Session::read_line() {
    auto raw = co_await s_->timed_line(s_->limits.status_line);
    if (!raw) co_return std::move(raw).error();
    if (raw->got == Stream::Got::EndOfStream) {
        co_return AppError::pop3(l("connexion fermée par le serveur", "connection closed by the server",
                                   "Verbindung vom Server geschlossen"));
    }
    if (raw->got == Stream::Got::TooLong) {
        co_return AppError::pop3(l("ligne de réponse trop longue", "response line too long", "Antwortzeile zu lang"));
    }
    std::string& line = raw->bytes;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    co_return std::move(line);
}

Task<Result<std::string>> Pop3Session::read_status(std::string_view label) {
    // Copied before the first wait, so from there on the label no longer depends on the caller's
    // storage.
    const std::string owned(label);
    auto line = co_await read_line();
    if (!line) co_return std::move(line).error();
    co_return pop3_expect_ok(*line, owned);
}

// Sends one command and reads one status line, giving the text after "+OK". For a command with a
// multi-line answer the caller must go on with read_multiline, or the body would be read as the
// next status.
Task<Result<std::string>> Pop3Session::command(std::string_view line, std::string_view label) {
    const std::string owned(label);
    if (auto sent = co_await send_line(line); !sent) co_return std::move(sent).error();
    co_return co_await read_status(owned);
}

// `limit` counts the unstuffed result with its CR LF line ends, not the bytes on the wire. The
// result never exceeds it, which also keeps the subtraction for `cap` from wrapping.
Task<Result<std::string>> Pop3Session::read_multiline(std::size_t limit) {
    auto too_large = [] {
        return AppError::pop3(l("message trop volumineux", "message too large", "Nachricht zu groß"));
    };
    auto closed_inside = [] {
        return AppError::pop3(l("connexion fermée au milieu d'une réponse",
                                "connection closed in the middle of a response",
                                "Verbindung mitten in einer Antwort geschlossen"));
    };
    std::string out;
    // Declared outside the branch that fills it, because `line` may point into its bytes until the
    // end of the round.
    Stream::Raw raw;
    for (;;) {
        // A line loses at most three bytes (CR LF and a stuffed dot) and
        // gains CR LF, so holding more than this can never fit; the three
        // bytes of the closing dot line always may come.
        const std::size_t cap = limit - out.size() + 3;
        std::string_view line;
        if (auto held = s_->take_buffered_line()) {
            line = *held;
            // take_buffered_line knows no cap, so the check timed_line does for itself is repeated
            // here.
            if (line.size() > cap) co_return too_large();
        } else {
            auto read = co_await s_->timed_line(cap);
            if (!read) co_return std::move(read).error();
            raw = std::move(*read);
            if (raw.got == Stream::Got::EndOfStream) co_return closed_inside();
            if (raw.got == Stream::Got::TooLong) co_return too_large();
            line = raw.bytes;
        }
        // A line cut by the close ends nothing, not even as ".": the answer
        // was not received whole.
        if (!line.ends_with('\n')) co_return closed_inside();
        if (line.ends_with("\r\n")) line.remove_suffix(2);
        else if (line.ends_with('\n')) line.remove_suffix(1);
        // Must come before the unstuffing: a message line "." arrives as "..", and stripped first
        // it would look like the end of the answer.
        if (line == ".") co_return out;
        if (line.starts_with("..")) line.remove_prefix(1);
        // With a limit of 10 and 5 bytes held, "abc" just fits (5 + 3 + 2) and "abcd" fails.
        if (out.size() + line.size() + 2 > limit) co_return too_large();
        out.append(line);
        out += "\r\n";
    }
}

Task<Result<std::vector<UidlEntry>>> Pop3Session::uidl() {
    if (auto ok = co_await command("UIDL", "UIDL"); !ok) co_return std::move(ok).error();
    auto listing = co_await read_multiline(s_->limits.uidl);
    if (!listing) co_return std::move(listing).error();
    // A listing is nearly always valid UTF-8: no 16 MiB copy then.
    if (mail::is_valid_utf8_text(*listing)) co_return pop3_parse_uidl(*listing);
    co_return pop3_parse_uidl(mail::utf8_lossy(*listing));
}

Task<Result<std::string>> Pop3Session::retr(std::uint32_t n) {
    if (auto sent = co_await send_retr(n); !sent) co_return std::move(sent).error();
    co_return co_await read_retr();
}

// Each send_retr needs its own read_retr before any other answer is read, since answers are told
// apart by their order alone.
Task<Result<>> Pop3Session::send_retr(std::uint32_t n) { co_return co_await send_line(fmt::format("RETR {}", n)); }

// A refused RETR has no body, so returning after the status line leaves the stream at the start of
// the next answer.
Task<Result<std::string>> Pop3Session::read_retr() {
    if (auto ok = co_await read_status("RETR"); !ok) co_return std::move(ok).error();
    co_return co_await read_multiline(s_->limits.retr);
}

Task<Result<>> Pop3Session::dele(std::uint32_t n) {
    if (auto ok = co_await command(fmt::format("DELE {}", n), "DELE"); !ok) co_return std::move(ok).error();
    co_return Unit{};
}

Task<Result<>> Pop3Session::quit() {
    auto ok = co_await command("QUIT", "QUIT");
    // Closed before the answer is judged, so a refused or unanswered QUIT cannot leave the
    // connection open.
    s_->transport.close();
    if (!ok) co_return std::move(ok).error();
    co_return Unit{};
}

namespace {

// The XOAUTH2 exchange on a TLS session; a challenge means refused.
Task<Result<>> sign_in_xoauth2(Pop3Session& s, const std::string& user, const LoginSecret& secret) {
    const std::string initial = imap::xoauth2_initial_response(user, secret.text());
    if (auto sent = co_await s.send_line("AUTH XOAUTH2 " + initial); !sent) co_return std::move(sent).error();
    // Read raw rather than through read_status: the answer may be a "+" challenge, which
    // pop3_expect_ok would report as a refusal without decoding it.
    auto line = co_await s.read_line();
    if (!line) co_return pop3_classify_response_code(std::move(line).error());
    // "+OK" matches neither form, so a success falls through to the status check below.
    if (*line == "+" || line->starts_with("+ ")) {
        // The server holds back its final answer until the client replies to the challenge, and an
        // empty line is that reply.
        if (auto sent = co_await s.send_line(""); !sent) co_return std::move(sent).error();
        const std::string challenge(mail::trim_unicode_space(mail::utf8_lossy(std::string_view(*line).substr(1))));
        (void)co_await s.read_line();  // the server's final answer adds nothing
        // The challenge is shown decoded when it is valid base64, otherwise as it came.
        std::string detail = challenge;
        if (auto decoded = base64_decode(challenge)) {
            detail = mail::utf8_lossy(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
        }
        // A challenge brings no bracketed response code, hence the empty one.
        co_return pop3_sign_in_refused(
            AppError::pop3(lformat("XOAUTH2 refusé : {}", "XOAUTH2 refused: {}", "XOAUTH2 abgelehnt: {}", detail)),
            {});
    }
    auto ok = pop3_expect_ok(*line, "XOAUTH2");
    // The code is taken from the raw line, since the error holds only the worded message.
    if (!ok) co_return pop3_sign_in_refused(std::move(ok).error(), pop3_response_code(*line));
    co_return Unit{};
}

// A refused USER is returned as it is, a plain command refusal. The outcome of PASS alone is
// classified as a possible login failure.
Task<Result<>> sign_in_password(Pop3Session& s, const std::string& user, const LoginSecret& secret) {
    if (auto ok = co_await s.command("USER " + user, "USER"); !ok) co_return std::move(ok).error();
    if (auto sent = co_await s.send_line("PASS " + secret.text()); !sent)
        co_return pop3_classify_response_code(std::move(sent).error());
    auto line = co_await s.read_line();
    // A server that hangs up instead of answering PASS counts as a rejected login, while a timeout
    // keeps its own kind.
    if (!line) co_return pop3_classify_response_code(std::move(line).error());
    auto ok = pop3_expect_ok(*line, pass_label());
    if (!ok) co_return pop3_sign_in_refused(std::move(ok).error(), pop3_response_code(*line));
    co_return Unit{};
}

}  // namespace

// `server` is taken by value because the certificate setting may be tightened for this connection
// alone. An early return drops whatever session exists, and its destructor closes the connection
// without QUIT.
Task<Result<Pop3Session>> Pop3Session::connect(const tls::ConnectionContext& ctx, Pop3Server server,
                                               const LoginSecret& secret, Pop3Limits limits) {
    if (auto refused = refuse_unsafe_credentials(server.user, secret)) co_return std::move(*refused);
    // A token goes only over a verified link, whatever the account allows.
    if (secret.is_access_token()) server.target.allow_invalid_certs = false;
    Clock& clock = *ctx.clock;
    const std::string host = server.target.host;
    const std::uint16_t port = server.target.port;

    // Two layers again: an empty outer result means the time ran out, an inner error means the
    // lookup or the connection failed.
    auto connected = co_await with_timeout(clock, limits.connect, tls::tcp_connect(ctx.lookup, host, port));
    if (!connected) {
        co_return AppError::session(
            "POP3: " + lformat("connexion {}:{} — délai dépassé", "connection to {}:{} timed out",
                               "Verbindung zu {}:{} — Zeitüberschreitung", host, port),
            SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
    }
    if (!*connected) {
        // The new wording names host and port, and with_transport_of carries over the cause, so
        // later classification still sees a connection failure.
        co_return AppError::pop3(lformat("connexion {}:{} — ", "connection to {}:{} — ", "Verbindung zu {}:{} — ",
                                         host, port))
            .with_transport_of(connected->error());
    }
    asio::ip::tcp::socket socket = std::move(**connected);
    if (server.security == Security::None) {
        boost::system::error_code ec;
        socket.close(ec);
        co_return AppError::invalid(l("POP3 non chiffré désactivé pour des raisons de sécurité",
                                      "unencrypted POP3 is disabled for security reasons",
                                      "unverschlüsseltes POP3 ist aus Sicherheitsgründen deaktiviert"));
    }

    if (server.security == Security::Starttls) {
        // A session over the bare socket, used for the greeting and STLS. No credentials pass
        // through it.
        Pop3Session plain(std::make_unique<Stream>(imap::Transport(std::move(socket)), clock, limits));
        auto greeting = co_await plain.read_status(greeting_label());
        if (!greeting) co_return std::move(greeting).error();
        boost::system::error_code ec;
        co_await plain.s_->transport.write("STLS\r\n", ec);
        if (ec) co_return link_error(ec);
        auto stls = co_await plain.read_status("STLS");
        if (!stls) co_return std::move(stls).error();
        // Whatever came before the handshake must never pass for protected.
        if (plain.s_->buffered() || plain.s_->transport.available() > 0) {
            co_return AppError::pop3(
                l("données inattendues avant TLS", "unexpected data before TLS", "unerwartete Daten vor TLS"));
        }
        // The socket leaves the plain transport before the stream is dropped. With s_ reset, the
        // destructor of `plain` has nothing to close, and the TLS session below starts with an
        // empty buffer of its own.
        socket = plain.s_->transport.release_plain();
        plain.s_.reset();
    }

    auto shaken = co_await tls::tls_handshake(ctx, std::move(socket), server.target, tls::kTlsHandshakeLimit);
    if (!shaken) co_return std::move(shaken).error();
    Pop3Session session(std::make_unique<Stream>(imap::Transport(std::move(shaken->stream)), clock, limits));
    // After STLS the greeting has already been read in the clear and the server sends no second
    // one; waiting for it would run into the line limit.
    if (server.security == Security::Ssl) {
        auto greeting = co_await session.read_status(greeting_label());
        if (!greeting) co_return std::move(greeting).error();
    }

    Result<> signed_in = Unit{};
    if (secret.is_access_token())
        signed_in = co_await sign_in_xoauth2(session, server.user, secret);
    else
        signed_in = co_await sign_in_password(session, server.user, secret);
    if (!signed_in) co_return std::move(signed_in).error();
    // Pinned only once the sign-in proved this is the account's server.
    if (shaken->pin) (void)co_await tls::tls_keep_pin(ctx, *shaken->pin);
    co_return std::move(session);
}

}  // namespace velta::pop3
