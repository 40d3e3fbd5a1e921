/*
 * Opens a signed-in IMAP session in a fixed order: TCP connect, TLS, sign-in, then storing of a
 * TLS pin if the handshake yielded one. connect_steps drives it all and leaves at the first
 * failure, so a later step can count on the earlier ones having succeeded. With STARTTLS, a
 * short-lived plain session speaks first and gives up its socket to the handshake; the session
 * that signs in is built on the encrypted stream. For XOAUTH2, a shared slot carries the server's
 * refusal out of the sign-in coroutine, so that it can be reported even when the step runs out of
 * time.
 */
#include "mail/imap/connect.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/log.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/imap/xoauth2.h"
#include "mail/tls/tcp_connect.h"

namespace velta::imap {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::imap";

AppError timed_out(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::session(std::string(localized(fr, en, de)), SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
}

// The pattern is chosen by language at run time, hence fmt::runtime and no compile-time check. All
// three texts must fit the same arguments: one that asks for more than it is given makes fmt
// throw.
template <class... A>
std::string lformat(std::string_view fr, std::string_view en, std::string_view de, A&&... a) {
    return fmt::format(fmt::runtime(localized(fr, en, de)), std::forward<A>(a)...);
}

// STARTTLS on a plain connection: the greeting, the capabilities, the
// command and its OK, with nothing read past it. Any credential waits until
// the TLS step after it.
Task<Result<asio::ip::tcp::socket>> negotiate_starttls(ImapSession& plain) {
    // The server speaks first in IMAP, so the greeting must be consumed before any command is
    // sent; otherwise it would be taken for part of the first reply.
    auto greeting = co_await plain.read_response();
    if (auto* e = std::get_if<ImapError>(&greeting)) co_return to_app_error(*e);
    const Response& g = std::get<Response>(greeting);
    // Only an OK greeting goes on. PREAUTH means the server already considers the connection
    // authenticated, and STARTTLS is valid only before authentication, so there would be no way
    // left to reach TLS. BYE and anything else end in the general error.
    if (g.kind != Kind::Condition || g.status.status != Status::Ok) {
        if (g.kind == Kind::Condition && g.status.status == Status::PreAuth)
            co_return AppError::imap("parse: PREAUTH greeting refused before TLS");
        co_return AppError::imap("parse: unexpected greeting");
    }
    // A server may put its capabilities in the greeting's status code, which saves a round trip.
    // Without that code they are asked for, since the STARTTLS check below needs them.
    if (g.status.code && g.status.code->name == "CAPABILITY") {
        plain.note_capabilities(g.status.code->list);
    } else {
        const Command c_capability("CAPABILITY");
        auto caps = co_await plain.run(c_capability, {});
        if (auto* e = std::get_if<ImapError>(&caps)) co_return imap_error_to_app_error(*e);
        if (!std::get<Reply>(caps).ok())
            co_return imap_error_to_app_error(ImapError::refused(std::get<Reply>(caps).status));
    }
    // A missing STARTTLS ends the attempt with an error; there is no fallback to signing in over
    // the plain connection.
    if (!plain.has_capability("STARTTLS")) {
        co_return AppError::session(
            std::string(localized("IMAP: STARTTLS non proposé par le serveur",
                                  "IMAP: the server does not offer STARTTLS",
                                  "IMAP: der Server bietet kein STARTTLS an")),
            SessionReason::CommandRefused);
    }
    const Command c_starttls("STARTTLS");
    auto reply = co_await plain.run(c_starttls, {});
    if (auto* e = std::get_if<ImapError>(&reply)) co_return imap_error_to_app_error(*e);
    if (!std::get<Reply>(reply).ok())
        co_return imap_error_to_app_error(ImapError::refused(std::get<Reply>(reply).status));
    // Bytes between the OK and the handshake would be read as if protected.
    if (plain.buffered() > 0 || plain.transport().available() > 0)
        co_return AppError::imap("parse: data received after the STARTTLS reply");
    // The socket leaves the plain session here, so that session must not be used for reading or
    // writing afterwards.
    co_return plain.transport().release_plain();
}

// Both arguments go through string(), which picks atom, quoted string or literal by their bytes,
// so a password with spaces or quotes needs no escaping here. A NO or BAD becomes refused_sign_in,
// unlike the plain refused used before TLS, so that the caller can tell rejected credentials from
// other failures.
Task<Result<Unit>> sign_in_login(ImapSession& s, const Account& account, const LoginSecret& secret) {
    Command cmd("LOGIN");
    cmd.string(account.email).string(secret.text());
    auto reply = co_await s.run(cmd, {});
    if (auto* e = std::get_if<ImapError>(&reply)) co_return imap_error_to_app_error(std::move(*e));
    auto& r = std::get<Reply>(reply);
    if (!r.ok()) co_return imap_error_to_app_error(ImapError::refused_sign_in(r.status));
    co_return Unit{};
}

// Runs AUTHENTICATE as a stream, because the server may send challenges before its tagged reply. A
// rejected token typically brings a challenge with the error details, which must be answered
// before the server sends its NO. The authenticator shares `slot` with the caller, who still holds
// it if this coroutine is cut off by the time limit.
Task<Result<Unit>> sign_in_xoauth2(ImapSession& s, const Account& account, const LoginSecret& secret,
                                   std::shared_ptr<RefusalSlot> slot) {
    Xoauth2Authenticator auth(slot);
    Command cmd("AUTHENTICATE");
    // The initial response travels on the command line itself, so a server that accepts the token
    // can reply OK without any challenge.
    cmd.keyword("XOAUTH2").keyword(xoauth2_initial_response(account.email, secret.text()));
    auto started = co_await s.start(cmd, KindSet(Kind::Continuation));
    std::optional<ImapError> failure;
    StatusReply end;
    if (auto* e = std::get_if<ImapError>(&started)) {
        failure = std::move(*e);
    } else {
        auto& stream = std::get<ResponseStream>(started);
        // Leaves the loop in one of two ways: with `failure` set, or at a tagged OK with `failure`
        // empty. Each continuation gets exactly one answer line before the next event is awaited.
        for (;;) {
            StreamEvent ev = co_await stream.next();
            if (ev.type == StreamEvent::Type::Error) {
                failure = std::move(ev.error);
                break;
            }
            if (ev.type == StreamEvent::Type::End) {
                end = std::move(ev.end);
                if (end.status != Status::Ok) failure = ImapError::refused_sign_in(end);
                break;
            }
            // A continuation: the server's challenge, in base64.
            std::string text = ev.item.continuation;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            std::string decoded;
            // A bare "+ " has no text left after the trim. It counts as an empty challenge and is
            // still answered, since the server is waiting for a line.
            if (!text.empty()) {
                auto bytes = base64_decode(text);
                if (!bytes) {
                    // The command is abandoned before its tagged reply, so whatever arrives next
                    // would belong to it; the session cannot carry another command.
                    s.mark_broken();
                    failure = ImapError::parse("challenge is not base64");
                    break;
                }
                decoded.assign(bytes->begin(), bytes->end());
            }
            auto answer = auth.on_challenge(decoded);
            if (auto sent = co_await stream.send_line(answer)) {
                failure = std::move(*sent);
                break;
            }
        }
    }
    if (!failure) co_return Unit{};
    // The caller looks at the slot: it may also have run out of time.
    co_return imap_error_to_app_error(std::move(*failure));
}

}  // namespace

Task<Result<tls::TlsConnection>> imap_tls_handshake(const tls::ConnectionContext& ctx,
                                                    asio::ip::tcp::socket socket,
                                                    const tls::TlsTarget& target) {
    co_return co_await tls::tls_handshake(ctx, std::move(socket), target, kStepLimit);
}

namespace {

Task<Result<std::unique_ptr<ImapSession>>> connect_steps(const tls::ConnectionContext& ctx, const Account& account,
                                                         const LoginSecret& secret) {
    if (account.imap_security == Security::None) {
        co_return AppError::invalid(std::string(localized(
            "IMAP non chiffré désactivé pour des raisons de sécurité",
            "unencrypted IMAP is disabled for security reasons",
            "unverschlüsseltes IMAP ist aus Sicherheitsgründen deaktiviert")));
    }
    Clock& clock = *ctx.clock;
    const std::string& host = account.imap_host;
    const std::uint16_t port = account.imap_port;

    // The context may send the connection to another endpoint. Only the TCP connect uses the
    // replaced pair; the error texts and the TLS target keep the account's own host and port.
    auto [reach_host, reach_port] = ctx.endpoint ? ctx.endpoint(host, port) : std::pair<std::string, std::uint16_t>{host, port};
    auto connecting = tls::tcp_connect(ctx.lookup, std::move(reach_host), reach_port);
    auto connected = co_await with_timeout(clock, kStepLimit, std::move(connecting));
    // There are two layers to check, here and after the other with_timeout calls: an empty outer
    // value means the limit ran out, while an inner error means that the step itself failed in
    // time.
    if (!connected) {
        co_return AppError::session(
            lformat("IMAP: connect {}:{} — délai dépassé", "IMAP: connect {}:{} — timed out",
                    "IMAP: Verbindung {}:{} — Zeitüberschreitung", host, port),
            SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
    }
    if (!*connected) {
        co_return AppError::imap(lformat("connect {}:{} — ", "connect {}:{} — ", "Verbindung {}:{} — ", host, port))
            .with_transport_of(connected->error());
    }
    asio::ip::tcp::socket socket = std::move(**connected);
    const tls::TlsTarget target = tls::tls_target_for(account, host, port);

    std::optional<tls::TlsConnection> tls_conn;
    if (account.imap_security == Security::Starttls) {
        // One limit covers the plain exchange and the handshake.
        auto steps = [](const tls::ConnectionContext& c, asio::ip::tcp::socket sock,
                        tls::TlsTarget t) -> Task<Result<tls::TlsConnection>> {
            // Socket and target are parameters by value, so they live in the coroutine's frame.
            // The context is only a reference, which holds because the caller awaits the task
            // before returning.
            ImapSession plain{Transport(std::move(sock))};
            auto upgraded = co_await negotiate_starttls(plain);
            if (!upgraded) co_return std::move(upgraded).error();
            // The handshake's own limit is set far beyond reach so that the surrounding kStepLimit
            // is the one that ends it. With kStepLimit here too, the handshake would start a fresh
            // 15 s after the plain exchange.
            co_return co_await tls::tls_handshake(c, std::move(*upgraded), t, std::chrono::hours(24));
        };
        auto task = steps(ctx, std::move(socket), target);
        auto done = co_await with_timeout(clock, kStepLimit, std::move(task));
        if (!done) {
            co_return AppError::session(
                lformat("TLS: handshake {}:{} — délai dépassé", "TLS: handshake {}:{} — timed out",
                        "TLS: Handshake {}:{} — Zeitüberschreitung", host, port),
                SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
        }
        if (!*done) co_return std::move(*done).error();
        tls_conn = std::move(**done);
    } else {
        // No with_timeout is needed here, as imap_tls_handshake passes kStepLimit to the handshake
        // itself.
        auto shaken = co_await imap_tls_handshake(ctx, std::move(socket), target);
        if (!shaken) co_return std::move(shaken).error();
        tls_conn = std::move(*shaken);
    }

    // Capabilities learnt before TLS are forgotten with the plain session.
    auto session = std::make_unique<ImapSession>(Transport(std::move(tls_conn->stream)));
    // Set before sign-in, so it covers those reads too, although the 15 s step limit is shorter
    // than the 60 s of silence and runs out first there.
    session->limit_silence(clock, kSilenceLimit);
    if (secret.is_password()) {
        auto login = sign_in_login(*session, account, secret);
        auto done = co_await with_timeout(clock, kStepLimit, std::move(login));
        if (!done) co_return timed_out("IMAP: login — délai dépassé", "IMAP: login — timed out",
                                       "IMAP: Anmeldung — Zeitüberschreitung");
        if (!*done) co_return std::move(*done).error();
    } else {
        auto slot = std::make_shared<RefusalSlot>();
        auto auth = sign_in_xoauth2(*session, account, secret, slot);
        auto done = co_await with_timeout(clock, kStepLimit, std::move(auth));
        if (!done) {
            // The server may have sent its refusal as a challenge and then stalled before the
            // tagged NO. The slot is read first so that the user learns of the refusal, not of a
            // timeout.
            if (auto refused = xoauth2_refusal_error(*slot)) co_return std::move(*refused);
            co_return timed_out("IMAP: XOAUTH2 — délai dépassé", "IMAP: XOAUTH2 — timed out",
                                "IMAP: XOAUTH2 — Zeitüberschreitung");
        }
        if (!*done) {
            AppError failed = std::move(*done).error();
            if (auto refused = xoauth2_refusal_error(*slot)) {
                // The challenge's words replace the text; a tagged NO or BAD
                // still marks the refusal.
                if (const SignInRefusal* mark = failed.sign_in_refusal())
                    co_return std::move(*refused).with_sign_in_refusal(*mark);
                co_return std::move(*refused);
            }
            co_return failed;
        }
    }
    // What the greeting announced may change with the sign-in.
    session->forget_capabilities();
    // Reached only after a successful sign-in, so a pin from a connection that failed at any step
    // is not stored. Only the stream was moved out of tls_conn, which leaves the pin readable.
    // Failing to store it is logged and the session is still returned.
    if (tls_conn->pin) {
        auto kept = co_await tls::tls_keep_pin(ctx, *tls_conn->pin);
        if (!kept) log::warn(kLog, "empreinte TLS non enregistrée ({}): {}", account.email, kept.error().text());
    }
    co_return std::move(session);
}

}  // namespace

// ctx, account and secret are held by reference across every suspension, so the caller must keep
// them alive until the task has finished.
Task<Result<std::unique_ptr<ImapSession>>> imap_connect(const tls::ConnectionContext& ctx,
                                                        const Account& account,
                                                        const LoginSecret& secret) {
    co_return co_await connect_steps(ctx, account, secret);
}

}  // namespace velta::imap
