/*
 * Finds mail server settings for an address by asking the API about its domain, and falls back on
 * a guess when that gives nothing usable. `discover` drives the rest: `api_autoconfig` turns the
 * HTTP exchange into either a configuration or a localized error text, then `found_result`
 * converts a complete configuration and `guess_domain_servers` covers the other cases. The caller
 * thus gets a `DiscoveryResult` even on failure, with the reason as a line of its trace.
 */
#include "commands/server_discovery.h"

#include <fmt/format.h>

#include "api/api_settings.h"
#include "core/log.h"
#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "http/form_encoding.h"
#include "http/url.h"
#include "json/convert.h"
#include "text/unicode_text.h"
#include "oauth/provider_settings.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::accounts";
// The maker's own mail service, a value of this deployment.
constexpr std::string_view kPresetMailHost = "mail.tarnwick.eu";

std::string concat(std::string_view a, std::string_view b) {
    std::string out(a);
    out += b;
    return out;
}

// Prefers IMAP and takes the first POP3 entry only when there is no IMAP one. At least one list
// must have an entry, since front() on an empty vector is undefined; `discover` checks this
// beforehand.
AcServer incoming_of(const MailConfig& r) { return r.imap.empty() ? r.pop3.front() : r.imap.front(); }

}  // namespace

std::string_view domain_of(std::string_view input) {
    auto at = input.rfind('@');
    return at == std::string_view::npos ? input : input.substr(at + 1);
}

DiscoveryResult guess_domain_servers(std::string_view input, std::string label) {
    const std::string d = mail::ascii_lower(trim_unicode_whitespace(domain_of(input)));
    DiscoveryResult r;
    r.server.imap_host = "imap." + d;
    r.server.imap_port = 993;
    r.server.imap_security = Security::Ssl;
    r.server.smtp_host = "smtp." + d;
    r.server.smtp_port = 465;
    r.server.smtp_security = Security::Ssl;
    r.server.allow_invalid_certs = false;
    r.server.protocol = IncomingProtocol::Imap;
    // The label explains why a guess was needed. `discover` may append the server's own trace
    // after these two lines.
    r.trace.push_back(concat(localized("Service Corvane : ", "Corvane service: ", "Corvane-Dienst: "), label));
    r.trace.emplace_back(localized("Configuration à saisir ou vérifier à la main", "Configuration to enter or check manually",
                                   "Konfiguration manuell eingeben oder prüfen"));
    return r;
}

// Accepts a full URL or a bare host. Only the host is compared, and it must match exactly, so a
// subdomain of a known host gives no provider.
std::optional<std::string> oauth_provider_for_url(std::string_view issuer) {
    std::string host;
    // Requiring "://" sends a bare host to the other branch even if the parser would accept it.
    // There "Login.Example.ORG/" is trimmed, loses its slash and is lowercased to
    // "login.example.org".
    if (auto url = http::parse_url(issuer); url && issuer.find("://") != std::string_view::npos) {
        host = url->host;
    } else {
        std::string_view t = trim_unicode_whitespace(issuer);
        while (!t.empty() && t.back() == '/') t.remove_suffix(1);
        host = mail::ascii_lower(t);
    }
    if (host == oauth::kMicrosoftConsumerHost || host == oauth::kMicrosoftIdentityHost) return "microsoft";
    if (host == oauth::kGoogleAccountsHost) return "google";
    return std::nullopt;
}

// Fixed settings that need no lookup; incoming and outgoing mail share one host.
ServerConfig preset_service_servers() {
    ServerConfig s;
    s.imap_host = std::string(kPresetMailHost);
    s.imap_port = 993;
    s.imap_security = Security::Ssl;
    s.smtp_host = s.imap_host;
    s.smtp_port = 465;
    s.smtp_security = Security::Ssl;
    s.allow_invalid_certs = false;
    s.protocol = IncomingProtocol::Imap;
    return s;
}

// Expects at least one SMTP entry and one IMAP or POP3 entry, because the first of each is taken
// unchecked.
DiscoveryResult found_result(const MailConfig& reply) {
    const AcServer in = incoming_of(reply);
    const AcServer& out = reply.smtp.front();
    DiscoveryResult r;
    // The localized text ends with an open parenthesis that the format closes: source "dns" reads
    // "Configuration provided by the server (source: dns)".
    r.trace.push_back(fmt::format("{}{})",
                                  localized("Configuration fournie par le serveur (source : ",
                                            "Configuration provided by the server (source: ",
                                            "Vom Server bereitgestellte Konfiguration (Quelle: "),
                                  reply.source));
    r.trace.insert(r.trace.end(), reply.trace.begin(), reply.trace.end());
    if (reply.oidc) r.oauth_provider = oauth_provider_for_url(reply.oidc->issuer);
    // The `imap_` fields hold the incoming server whatever its kind, so for a POP3 reply they
    // carry the POP3 host and port, and only `protocol` tells them apart.
    r.server.imap_host = in.host;
    r.server.imap_port = in.port;
    r.server.imap_security = security_from_text(in.security);
    r.server.smtp_host = out.host;
    r.server.smtp_port = out.port;
    r.server.smtp_security = security_from_text(out.security);
    r.server.allow_invalid_certs = false;
    // Must use the same test as `incoming_of`; if they differed, a POP3 host could be labelled as
    // IMAP.
    r.server.protocol = reply.imap.empty() ? IncomingProtocol::Pop3 : IncomingProtocol::Imap;
    r.source = reply.source;
    r.imap_found = true;
    r.smtp_found = true;
    r.can_search_wider = false;
    return r;
}

// Fills either `config` or `error` on each path, which lets the caller test `config` alone. The
// client is held by reference and must stay alive until the task ends.
Task<AutoconfigOutcome> api_autoconfig(const http::Client& client, DiscoveryRequest request,
                                       std::chrono::milliseconds limit) {
    // The domain is encoded as one path segment, so a slash typed in it cannot change the path.
    std::string url = request.base_url + "/v1/autoconfig/" + http::encode_path_segment(request.domain);
    if (request.exhaustive) url += "?exhaustive=1";
    // No credential goes with a discovery.
    auto sent = api::api_send(client, http::Request{.url = url, .timeout = limit});
    http::Outcome outcome = co_await std::move(sent);
    AutoconfigOutcome out;
    const auto unreadable = [](std::string_view detail) {
        return concat(localized("réponse de détection illisible : ", "unreadable detection response: ",
                                "unlesbare Erkennungsantwort: "),
                      detail);
    };
    // A failure while reading the body is reported as an unreadable response, since the server had
    // begun to answer; failures at other stages are reported as the service being unavailable.
    if (auto* e = std::get_if<http::HttpError>(&outcome)) {
        out.error = e->stage == http::HttpError::Stage::Body
                        ? unreadable(e->text)
                        : concat(localized("détection indisponible : ", "detection unavailable: ",
                                           "Erkennung nicht verfügbar: "),
                                 e->text);
        co_return out;
    }
    const auto& response = std::get<http::Response>(outcome);
    // Handled before the general status check, which would reduce it to a bare number. The wider
    // search has its own text, with a longer wait.
    if (response.status == 429) {
        out.error = request.exhaustive
                        ? std::string(localized("trop de recherches élargies récemment, réessayez dans une heure",
                                                "too many extended searches recently, try again in an hour",
                                                "Zu viele erweiterte Suchen in letzter Zeit, versuchen Sie es in "
                                                "einer Stunde erneut"))
                        : std::string(localized("trop de détections récemment, réessayez plus tard",
                                                "too many detections recently, try again later",
                                                "Zu viele Erkennungen in letzter Zeit, versuchen Sie es später erneut"));
        co_return out;
    }
    // Anything outside 200 to 299 is an error here, so a 302 that reaches this point reads
    // "detection: response 302".
    if (response.status < 200 || response.status > 299) {
        out.error = fmt::format("{}{}", localized("détection : réponse ", "detection: response ", "Erkennung: Antwort "),
                                response.status);
        co_return out;
    }
    auto config = json::from_text<MailConfig>(response.body);
    if (!config.ok()) {
        out.error = unreadable("error decoding response body");
        co_return out;
    }
    out.config = std::move(config).value();
    co_return out;
}

// A usable reply returns early; everything else ends at the log line and the guess at the bottom.
Task<DiscoveryResult> discover(const http::Client& client, std::string input, bool exhaustive,
                               std::optional<std::string> base_url, std::string access_error,
                               std::chrono::milliseconds limit) {
    // Starts as the caller's reason for having no API access. Without a `base_url` no request is
    // made, and this text becomes the label of the guess.
    std::string error = std::move(access_error);
    if (base_url) {
        auto lookup = api_autoconfig(client, {*base_url, std::string(domain_of(input)), exhaustive}, limit);
        AutoconfigOutcome reply = co_await std::move(lookup);
        if (reply.config) {
            const MailConfig& r = *reply.config;
            // A valid answer, not a failure: nothing is logged, and the server's trace is kept
            // behind the guess. The wider search is offered only if this one was not already
            // exhaustive.
            if (r.status == "not_found") {
                std::string label = exhaustive ? std::string(localized("rien trouvé, même en élargissant la recherche",
                                                                       "nothing found, even with a wider search",
                                                                       "nichts gefunden, auch nicht mit erweiterter Suche"))
                                               : std::string(localized("aucune configuration trouvée",
                                                                       "no configuration found",
                                                                       "keine Konfiguration gefunden"));
                DiscoveryResult result = guess_domain_servers(input, std::move(label));
                result.trace.insert(result.trace.end(), r.trace.begin(), r.trace.end());
                result.can_search_wider = !exhaustive;
                co_return result;
            }
            // Guards the unchecked front() calls in `found_result`. POP3 with SMTP passes, while
            // IMAP without SMTP is incomplete and leads to the guess.
            if ((r.imap.empty() && r.pop3.empty()) || r.smtp.empty()) {
                error = localized("configuration serveur incomplète", "incomplete server configuration",
                                  "unvollständige Serverkonfiguration");
            } else {
                co_return found_result(r);
            }
        } else {
            error = std::move(reply.error);
        }
    }
    // Must come before the return, which moves `error` away.
    log::info(kLog, "détection serveur indisponible : {}", error);
    co_return guess_domain_servers(input, std::move(error));
}

}  // namespace velta::commands
