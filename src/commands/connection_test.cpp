#include "commands/connection_test.h"

#include <cctype>

#include <fmt/format.h>

#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/server_discovery.h"
#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/pop3/pop3_session.h"
#include "mail/smtp/client_error.h"
#include "mail/smtp/tls_wire.h"
#include "mail/smtp/transport.h"
#include "mail/tls/accepted_pins.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/shown_certificates.h"
#include "mail/tls/tls_handshake.h"

namespace velta::commands {

namespace {

// The settings under test as the clients take them: an account that exists
// only for this test, whose pins (under the allowance) go to the test's own
// store: no pin of a saved account applies, and the saved account can take
// over the certificates the test signed in through.
Account probe_account(const TestRequest& req, const ServerConfig& server) {
    Account a;
    a.id = std::string(tls::kTestPinAccount);
    a.email = req.email;
    a.imap_host = server.imap_host;
    a.imap_port = server.imap_port;
    a.imap_security = server.imap_security;
    a.smtp_host = server.smtp_host;
    a.smtp_port = server.smtp_port;
    a.smtp_security = server.smtp_security;
    a.allow_invalid_certs = server.allow_invalid_certs;
    a.protocol = server.protocol;
    return a;
}

// The account's own pins, read; what a side would pin goes to the test's
// store, so a test never writes the saved account's settings.
class ReadThroughPins final : public tls::PinStore {
public:
    ReadThroughPins(std::shared_ptr<tls::PinStore> saved, std::shared_ptr<tls::PinStore> test)
        : saved_(std::move(saved)), test_(std::move(test)) {}
    Task<Result<std::optional<std::string>>> load(std::string key) override {
        auto loading = saved_->load(std::move(key));
        co_return co_await std::move(loading);
    }
    Task<Result<>> save(std::string key, std::string fingerprint) override {
        if (!test_) co_return ok();
        auto saving = test_->save(std::move(key), std::move(fingerprint));
        co_return co_await std::move(saving);
    }

private:
    std::shared_ptr<tls::PinStore> saved_;
    std::shared_ptr<tls::PinStore> test_;
};

Task<Result<Unit>> imap_side(const MailEnv& env, const Account& account, const LoginSecret& secret) {
    auto connecting = imap::imap_connect(env.tls, account, secret);
    auto session = co_await std::move(connecting);
    if (!session) co_return std::move(session).error();
    // The sign-in is what counts; whatever LOGOUT answers is ignored.
    auto leaving = imap::imap_logout(**session);
    co_await std::move(leaving);
    co_return Unit{};
}

Task<Result<Unit>> smtp_side(const MailEnv& env, const Account& account, LoginSecret secret) {
    auto transport = mail::smtp_transport(account.smtp_host, account.smtp_port, account.smtp_security, account.email,
                                          std::move(secret), account.allow_invalid_certs, env.smtp, account.id);
    if (!transport) co_return std::move(transport).error();
    auto testing = transport->test_connection();
    auto usable = co_await std::move(testing);
    transport->shutdown();
    if (!usable) co_return mail::as_smtp_error(std::move(usable).error());
    if (!*usable)
        co_return AppError::smtp(std::string(localized("échec du test de connexion SMTP", "SMTP connection test failed",
                                                       "SMTP-Verbindungstest fehlgeschlagen")));
    co_return Unit{};
}

// A pin's "sha256:…" as certificates' fingerprints are shown, "AB:CD:…".
std::string key_text(std::string_view pin) {
    constexpr std::string_view prefix = "sha256:";
    if (pin.substr(0, prefix.size()) == prefix) pin.remove_prefix(prefix.size());
    std::string out;
    for (std::size_t i = 0; i < pin.size(); ++i) {
        if (i > 0 && i % 2 == 0) out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(pin[i])));
    }
    return out;
}

// The key the account signed in again pinned for the refused certificate's
// server, when it is another; none when it pinned none or cannot be read.
Task<std::optional<std::string>> replaced_pin(const std::optional<SigningInAgain>& again, const tls::RefusedLeaf& leaf) {
    if (!again || !again->pins) co_return std::nullopt;
    auto loading = again->pins->load(tls::pin_key(again->account_id, leaf.host, leaf.port));
    auto loaded = co_await std::move(loading);
    if (!loaded || !*loaded || **loaded == leaf.public_key) co_return std::nullopt;
    co_return **loaded;
}

// "IMAP: …" unless the display text already begins with the side's name.
// A changed certificate is told in the program's words: its keys are in the
// panel beside.
std::string side_part(std::string_view side, const AppError& error, bool incoming, const std::string& server) {
    if (error.transport().failure == TransportFailure::CertificateChanged) {
        return fmt::format(fmt::runtime(incoming ? localized("Le certificat du serveur entrant {} a changé.",
                                                             "The certificate of the incoming server {} has changed.",
                                                             "Das Zertifikat des Posteingangsservers {} hat sich geändert.")
                                                 : localized("Le certificat du serveur sortant {} a changé.",
                                                             "The certificate of the outgoing server {} has changed.",
                                                             "Das Zertifikat des Postausgangsservers {} hat sich geändert.")),
                           server);
    }
    std::string text = error.text();
    if (text.size() >= 4 && std::string_view(text).substr(0, 4) == side) return text;
    return std::string(side) + ": " + text;
}

// Under the allowance, a server whose last test showed certificates trusts
// only the one it showed: its key becomes the test's pin for it, so another
// key is refused as a change; a server that showed none while another did
// meets the anchors alone, and its refused certificate is shown in turn.
Task<void> hold_to_shown(const tls::ShownCertificates& shown, const std::shared_ptr<tls::PinStore>& pins,
                         Account& side, const tls::ShownServer& server) {
    const auto trusted = shown.trusted_for(server);
    if (!trusted) co_return;
    if (trusted->empty() || !pins) {
        side.allow_invalid_certs = false;
        co_return;
    }
    auto saving = pins->save(tls::pin_key(side.id, server.host, server.port), *trusted);
    if (!co_await std::move(saving)) side.allow_invalid_certs = false;
}

}  // namespace

Task<Result<Unit>> pop3_sign_in_test(const MailEnv& env, const Account& account, const LoginSecret& secret) {
    auto connecting = pop3::Pop3Session::connect(env.tls, pop3::pop3_server_for(account), secret);
    auto session = co_await std::move(connecting);
    if (!session) co_return std::move(session).error();
    auto leaving = session->quit();
    auto quit = co_await std::move(leaving);
    if (!quit) co_return std::move(quit).error();
    co_return Unit{};
}

Task<ConnectionTestResult> run_connection_test(MailEnv env, TestRequest req, Pop3SignInTest pop3,
                                               std::optional<SigningInAgain> again,
                                               std::shared_ptr<tls::ShownCertificates> shown) {
    ConnectionTestResult out;
    out.server = req.server ? *req.server : preset_service_servers();
    Account account = probe_account(req, out.server);
    const bool is_pop3 = out.server.protocol == IncomingProtocol::Pop3;
    // Signing in again before any certificate is accepted: the account's own
    // sign-in, so a side whose pinned certificate is unchanged passes.
    if (again && again->pins && !out.server.allow_invalid_certs) {
        account.id = again->account_id;
        account.allow_invalid_certs = again->allow_invalid_certs;
        env.tls.pins = std::make_shared<ReadThroughPins>(again->pins, env.tls.pins);
        env.smtp.connector = std::make_shared<mail::TlsSmtpConnector>(env.tls);
    }

    const tls::ShownServer incoming_at{account.imap_host, account.imap_port};
    const tls::ShownServer outgoing_at{account.smtp_host, account.smtp_port};
    Account incoming_account = account;
    Account outgoing_account = account;
    if (shown && account.allow_invalid_certs) {
        auto holding = hold_to_shown(*shown, env.tls.pins, incoming_account, incoming_at);
        co_await std::move(holding);
        auto holding_out = hold_to_shown(*shown, env.tls.pins, outgoing_account, outgoing_at);
        co_await std::move(holding_out);
    }

    // The sides take the secret by reference: it lives in this frame.
    const LoginSecret secret = LoginSecret::password(req.password);
    Result<Unit> incoming = AppError::pop3("POP3 is not available");
    if (!is_pop3) {
        auto trying = imap_side(env, incoming_account, secret);
        incoming = co_await std::move(trying);
    } else if (pop3) {
        auto trying = pop3(env, incoming_account, secret);
        incoming = co_await std::move(trying);
    }
    auto sending = smtp_side(env, outgoing_account, LoginSecret::password(req.password));
    Result<Unit> outgoing = co_await std::move(sending);

    const auto refused = env.tls.refused ? env.tls.refused->all() : std::vector<tls::RefusedLeaf>{};
    const auto incoming_server = [&](const tls::RefusedLeaf& leaf) {
        return leaf.host == account.imap_host && leaf.port == account.imap_port;
    };
    // A side that failed otherwise, or already tells its own change, keeps its failure.
    const auto refused_here = [](const Result<Unit>& side) {
        return !side && side.error().transport().failure == TransportFailure::CertificateRefused;
    };
    std::vector<std::optional<std::string>> pinned;
    for (const auto& leaf : refused) {
        auto looking = replaced_pin(again, leaf);
        pinned.push_back(co_await std::move(looking));
        if (!pinned.back()) continue;
        // A strict refusal of another key than the one pinned is told as the
        // watcher told it: a change of certificate, not one seen for the first time.
        const tls::TlsTarget target{leaf.host, leaf.port};
        AppError changed = tls::certificate_changed(target, leaf.public_key, *pinned.back(), leaf.reason);
        if (refused_here(incoming) && incoming_server(leaf)) incoming = changed;
        else if (refused_here(outgoing) && target.host == account.smtp_host && target.port == account.smtp_port)
            outgoing = changed;
    }

    out.imap_ok = incoming.ok();
    out.smtp_ok = outgoing.ok();
    std::vector<std::string> parts;
    const auto server_of = [](const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); };
    if (!incoming)
        parts.push_back(side_part(is_pop3 ? "POP3" : "IMAP", incoming.error(), true,
                                  server_of(account.imap_host, account.imap_port)));
    if (!outgoing)
        parts.push_back(side_part("SMTP", outgoing.error(), false, server_of(account.smtp_host, account.smtp_port)));
    if (!parts.empty()) {
        std::string joined = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) joined += " \xE2\x80\x94 " + parts[i];
        out.message = std::move(joined);
    }
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const tls::RefusedLeaf& leaf = refused[i];
        const tls::CertificateSummary& c = leaf.certificate;
        RefusedCertificate shown{c.sha256, c.subject, c.issuer, c.not_before, c.not_after};
        // The key is what a pin holds: the one a person notes at set-up to compare when it changes.
        if (!leaf.public_key.empty()) shown.public_key = key_text(leaf.public_key);
        if (pinned[i]) shown.pinned_key = key_text(*pinned[i]);
        shown.side = incoming_server(leaf) ? "incoming" : "outgoing";
        shown.server = server_of(leaf.host, leaf.port);
        out.certificates.push_back(std::move(shown));
    }
    if (!out.certificates.empty()) out.certificate = out.certificates.front();
    if (shown) {
        std::vector<std::pair<tls::ShownServer, std::string>> showing;
        for (const auto& leaf : refused) showing.emplace_back(tls::ShownServer{leaf.host, leaf.port}, leaf.public_key);
        shown->record({incoming_at, outgoing_at}, showing);
    }
    co_return out;
}

Task<void> test_connection(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto req = read_arg_or_answer<TestRequest>(call, "req");
    if (!req) co_return;
    auto again_id = read_arg_or_answer<std::optional<std::string>>(call, "accountId");
    if (!again_id) co_return;
    // No gate: the set-up may test while the store is still opening. The
    // certificates accepted here are trusted for this test only, and kept
    // for the address: saving its account with the allowance pins them.
    MailEnv env = mail_env(app, *state);
    // A saved account signed in again has its pins in the settings, behind the gate.
    std::optional<SigningInAgain> again;
    if (*again_id) {
        again = SigningInAgain{**again_id, env.tls.pins};
        // Its allowance as saved; an account that can't be read has none.
        auto loading = load_account(env, **again_id);
        auto saved = co_await std::move(loading);
        if (saved) again->allow_invalid_certs = saved->allow_invalid_certs;
    }
    auto pins = std::make_shared<tls::MemoryPinStore>();
    env.tls.pins = pins;
    // The address as the account's save stores it.
    const std::string email(trim_unicode_whitespace(req->email));
    // A refused certificate is shown to the person, who may then accept it.
    env.tls.refused = std::make_shared<tls::RefusedCertificates>();
    env.smtp.connector = std::make_shared<mail::TlsSmtpConnector>(env.tls);
    auto task = run_connection_test(std::move(env), std::move(*req), &pop3_sign_in_test, std::move(again),
                                    state->shown_certificates());
    auto result = co_await std::move(task);
    state->accepted_pins().remember(email, pins->entries());
    answer(call.resolver, Result<ConnectionTestResult>(std::move(result)));
}

}  // namespace velta::commands
