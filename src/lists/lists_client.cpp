/*
 * Resolves where the lists service lives and which token it takes, builds requests for it, sends
 * them, and turns failures into text in the UI language. lists_service_endpoint supplies the base
 * URL and token that lists_request puts into a request; lists_send runs it under a time limit, and
 * lists_call_json adds the parsing of the reply. Errors reported by the service pass through
 * lists_error_message, while transport and parsing failures use the two local text helpers. The
 * functions keep no state of their own: settings, limit and clock come in through the arguments.
 */
#include "lists/lists_client.h"

#include <fmt/format.h>

#include "api/api_settings.h"
#include "core/ascii_case.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "http/form_encoding.h"
#include "json/parse.h"
#include "json/writer.h"
#include "platform/context/deployment.h"
#include "storage/db/settings.h"
#include "veltatransfer/directory/directory_config.h"

namespace velta::lists {

namespace {

// One service error code with its text in each UI language, in the order localized() takes them.
// The views refer to string literals, so they stay valid for the whole run.
struct CodeText {
    std::string_view code;
    std::string_view fr;
    std::string_view en;
    std::string_view de;
};

// Searched from top to bottom by lists_error_message; a code without a row is shown raw with the
// HTTP status. Limits named in the texts, such as 2,000 addresses, are wording only: nothing here
// enforces them, so they have to be kept in step with the service by hand.
constexpr CodeText kCodeTexts[] = {
    {"not_found", "liste ou abonné introuvable", "list or subscriber not found",
     "Verteilerliste oder Abonnent nicht gefunden"},
    {"list_full", "cette liste a atteint sa taille maximale", "this list has reached its maximum size",
     "Diese Verteilerliste hat ihre maximale Größe erreicht"},
    {"suppressed", "cette personne s'est désinscrite d'une de vos listes : elle ne peut pas être réinscrite à sa place",
     "this person unsubscribed from one of your lists: they cannot be resubscribed on their behalf",
     "Diese Person hat sich von einer Ihrer Verteilerlisten abgemeldet: Sie kann nicht an ihrer Stelle wieder "
     "angemeldet werden"},
    {"unauthorized", "session expirée : reconnectez-vous à votre compte Corvane",
     "session expired: sign in to your Corvane account again",
     "Sitzung abgelaufen: Melden Sie sich erneut bei Ihrem Corvane-Konto an"},
    {"invalid_name", "nom invalide", "invalid name", "Ungültiger Name"},
    {"rate_limited", "trop de commandes par mail pour cette liste : réessayez dans une heure",
     "too many email commands for this list: try again in an hour",
     "Zu viele E-Mail-Befehle für diese Verteilerliste: Versuchen Sie es in einer Stunde erneut"},
    {"invalid_email", "adresse e-mail invalide", "invalid email address", "Ungültige E-Mail-Adresse"},
    {"rows_required", "aucune adresse à importer", "no addresses to import", "Keine Adressen zum Importieren"},
    {"too_many_rows", "lot trop gros : 2 000 adresses au plus par envoi",
     "batch too large: 2,000 addresses at most per upload", "Stapel zu groß: höchstens 2.000 Adressen pro Sendung"},
    {"reoptin_quota",
     "trop de demandes de confirmation aujourd'hui pour cette liste (500 par jour) : importez le reste demain, ou "
     "sans confirmation",
     "too many confirmation requests today for this list (500 per day): import the rest tomorrow, or without "
     "confirmation",
     "Zu viele Bestätigungsanfragen heute für diese Verteilerliste (500 pro Tag): Importieren Sie den Rest morgen "
     "oder ohne Bestätigung"},
    {"too_many_lists", "nombre maximal de listes atteint", "maximum number of lists reached",
     "Höchstzahl an Verteilerlisten erreicht"},
    {"invalid_action", "commande inconnue", "unknown command", "Unbekannter Befehl"},
    {"smtp_unavailable", "le service ne peut pas envoyer de mail de confirmation pour l'instant : réessayez plus tard",
     "the service cannot send confirmation emails right now: try again later",
     "Der Dienst kann derzeit keine Bestätigungs-E-Mails senden: Versuchen Sie es später erneut"},
    {"already_subscribed", "cette adresse est déjà dans la liste", "this address is already on the list",
     "Diese Adresse ist bereits in der Verteilerliste"},
    {"no_command_address", "cette liste n'a pas d'adresse de commande par mail",
     "this list has no email command address", "Diese Verteilerliste hat keine Befehlsadresse per E-Mail"},
    {"directory_unavailable", "le service de listes ne joint pas l'annuaire : réessayez dans un instant",
     "the lists service cannot reach the directory: try again in a moment",
     "Der Listendienst erreicht das Verzeichnis nicht: Versuchen Sie es gleich noch einmal"},
    {"consent_source_required", "indiquez comment cette personne a donné son accord",
     "state how this person gave their consent", "Geben Sie an, wie diese Person ihre Zustimmung gegeben hat"},
};

// For failures before a reply could be read: a timeout or a transport error outside the body
// stage. `detail` is appended untranslated.
std::string unreachable_text(std::string_view detail) {
    return fmt::format("{}{}", localized("service de listes injoignable : ", "lists service unreachable: ",
                                         "Listendienst nicht erreichbar: "),
                       detail);
}

// For replies that did arrive but whose body could not be read or is not valid JSON.
std::string unreadable_text(std::string_view detail) {
    return fmt::format("{}{}",
                       localized("réponse du service de listes illisible : ",
                                 "unreadable response from the lists service: ",
                                 "Unlesbare Antwort des Listendienstes: "),
                       detail);
}

}  // namespace

std::string builtin_lists_base_url() { return "https://" + std::string(platform::deployment::kListsServiceHost); }

std::string lists_not_signed_in_text() {
    return std::string(localized("connectez-vous à votre compte Corvane pour gérer vos listes",
                                 "sign in to your Corvane account to manage your lists",
                                 "Melden Sie sich bei Ihrem Corvane-Konto an, um Ihre Verteilerlisten zu verwalten"));
}

// The base URL and the token come from different places: the URL from the lists setting or
// `builtin_base`, the token from the directory configuration, which is loaded with the default API
// base and not with the lists one.
Result<ListsEndpoint> lists_service_endpoint(storage::Db& db, CredentialStore& store, std::string_view builtin_base) {
    VELTA_ASSIGN_OR_RETURN(auto stored, storage::db_get_setting(db, kListsBaseUrlSetting));
    // Only an https URL (http on loopback) may receive the session token.
    std::string base = api::base_url_or_default(stored, builtin_base);
    VELTA_ASSIGN_OR_RETURN(auto directory,
                           veltatransfer::DirectoryConfig::load(db, store, api::default_api_base_url()));
    // Checked before the optional is dereferenced below; a missing session is reported as text the
    // user can act on.
    if (!directory.session_token) return AppError::invalid(lists_not_signed_in_text());
    // Trailing slashes go because lists_request joins base and path by plain concatenation; a base
    // ending in "/" followed by "/x" would give "//x".
    return ListsEndpoint{veltatransfer::without_trailing_slashes(base), std::move(*directory.session_token)};
}

http::Client lists_http_client(const ListsContext& ctx) {
    http::ClientOptions options;
    options.default_headers = {{"accept-language", std::string(ui_language_code(ui_language()))}};
    // The same limit also bounds the whole exchange in lists_send, where it runs on the context's
    // clock.
    options.timeout = ctx.limit;
    // Exports of large lists are the biggest replies.
    options.max_body = 64 * 1024 * 1024;
    return http::Client(ctx.http, std::move(options));
}

// Returns the identifier unchanged or an error, never a repaired version. Callers can put an
// accepted one into a URL path without escaping, since "/", ".", "%" and "?" are all refused:
// "ab_1" passes, "a/b" and the empty text fail.
Result<std::string> lists_check_identifier(std::string_view id) {
    // The emptiness test is needed on its own, because all_of is true for an empty range. The
    // ranges are spelled out so that the answer does not depend on the locale and bytes above 0x7F
    // fail.
    const bool good = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!good) return AppError::invalid(std::string(localized("identifiant invalide", "invalid identifier", "Ungültige Kennung")));
    return std::string(id);
}

// Tries the table, then the one code whose text needs a value inserted, then a generic text.
// `code` may be any text, not just a known code: "oops" with status 500 gives "lists service
// (500): oops" in English.
std::string lists_error_message(std::string_view code, unsigned status) {
    for (const auto& t : kCodeTexts)
        if (t.code == code) return std::string(localized(t.fr, t.en, t.de));
    if (code == "list_suspended") {
        const std::string_view support = platform::deployment::kListsSupportAddress;
        // Each translation ends inside an open parenthesis; the format string adds the address and
        // closes it.
        return fmt::format("{}{})",
                           localized("cette liste est suspendue par Tarnwick : impossible d'y ajouter des abonnés "
                                     "(contactez ",
                                     "this list has been suspended by Tarnwick: subscribers cannot be added (contact ",
                                     "Diese Verteilerliste wurde von Tarnwick gesperrt: Es können keine Abonnenten "
                                     "hinzugefügt werden (kontaktieren Sie "),
                           support);
    }
    // The format is picked at run time, so the compiler cannot check it: every translation must
    // hold exactly these two placeholders, status first, or formatting throws.
    return fmt::format(fmt::runtime(localized("service de listes ({}) : {}", "lists service ({}): {}", "Listendienst ({}): {}")),
                       status, code);
}

// Only builds the request, nothing is sent. `path` has to start with "/" and be fit for a URL
// already, as it is appended without escaping; query pairs are encoded here.
http::Request lists_request(std::string method, const ListsEndpoint& endpoint, std::string_view path,
                            const QueryPairs& query, std::optional<std::string> json_body) {
    http::Request request;
    request.method = std::move(method);
    request.url = endpoint.base_url + std::string(path);
    if (!query.empty()) request.url += "?" + http::form_urlencode(query);
    request.headers.push_back({"authorization", "Bearer " + endpoint.token});
    // Presence decides, not length: an empty but present body still gets its Content-Type.
    if (json_body) {
        request.headers.push_back({"content-type", "application/json"});
        request.body = std::move(*json_body);
    }
    return request;
}

// `ctx` and `client` are references, which a coroutine does not copy, so both must live until the
// task has finished. The request is taken by value and moved along.
Task<Result<http::Response>> lists_send(const ListsContext& ctx, const http::Client& client, http::Request request) {
    auto sent = api::api_send(client, std::move(request));
    std::optional<http::Outcome> outcome = co_await with_timeout(*ctx.clock, ctx.limit, std::move(sent));
    // An empty optional means that the time limit passed first; otherwise it holds either an
    // HttpError or a response.
    if (!outcome) co_return AppError::message(unreachable_text("operation timed out"));
    if (auto* e = std::get_if<http::HttpError>(&*outcome)) {
        // At the body stage the service had already begun to answer, so calling it unreachable
        // would mislead.
        if (e->stage == http::HttpError::Stage::Body) co_return AppError::message(unreadable_text(e->text));
        co_return AppError::message(unreachable_text(e->text));
    }
    http::Response response = std::get<http::Response>(std::move(*outcome));
    if (response.status >= 200 && response.status <= 299) co_return response;
    // The raw body stands in as the code unless it is JSON with a string "error". Status 404 with
    // {"error":"not_found"} gives "list or subscriber not found"; status 502 with the plain body
    // "Bad Gateway" gives "lists service (502): Bad Gateway".
    std::string code = response.body;
    if (auto parsed = json::parse(response.body); parsed.ok())
        if (const json::Value* e = parsed->find("error"); e && e->is_string()) code = e->as_string();
    co_return AppError::message(lists_error_message(code, static_cast<unsigned>(response.status)));
}

Task<Result<json::Value>> lists_call_json(const ListsContext& ctx, const http::Client& client, http::Request request) {
    auto sending = lists_send(ctx, client, std::move(request));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).error();
    // A 204 reply has no body, and parsing empty text would turn this success into an error.
    if (sent->status == 204) co_return json::Value();
    auto parsed = json::parse(sent->body);
    if (!parsed.ok()) co_return AppError::message(unreadable_text(parsed.error().inner()));
    co_return std::move(parsed).value();
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// An empty string counts as absent, so callers can chain a fallback with value_or or a second
// lookup without testing for blanks themselves.
std::optional<std::string> json_text_member(const json::Value& value, std::string_view name) {
    const json::Value* m = value.find(name);
    if (!m || !m->is_string() || m->as_string().empty()) return std::nullopt;
    return m->as_string();
}

}  // namespace velta::lists
