/*
 * Publishes key bundles to the directory and looks up those of an address. Each network call first
 * gets an identity token and uses it as bearer; if that fails, the directory is not contacted. A
 * lookup goes in steps: lookup_address gives the normalized form, directory_lookup_keys fetches
 * the bundles, and check_lookup_bundles has to pass before they are used.
 */
#include "veltatransfer/directory/key_calls.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "http/form_encoding.h"
#include "json/convert.h"
#include "text/unicode_text.h"
#include "veltatransfer/bundle/bundle_check.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::veltatransfer {

std::string publish_label(std::string_view label) {
    // Trimming only decides whether the label is blank: "  " gives "appareil", while " PC " keeps
    // its spaces.
    if (mail::trim_unicode_space(label).empty()) return "appareil";
    return std::string(label);
}

Task<DirectoryResult<Unit>> directory_publish_key(DirectoryContext ctx, DirectoryConfig config, PublicBundle bundle,
                                                  std::string label) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    // The label is sent as given; publish_label is not applied here, so a caller that wants the
    // fallback for blank labels calls it first.
    json::Object body{{"bundle", json::to_value(bundle)}, {"label", std::move(label)}, {"replace", false}};
    auto request = directory_request("POST", config.directory_base_url() + "/v1/keys", *token,
                                     json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    // Only the status decides, so a success reply with an empty body passes.
    if (!is_success(sent->status)) co_return directory_error_failure(*sent);
    co_return Unit{};
}

// Goes to the same endpoint as directory_publish_key, but with a fixed label and with the caller
// choosing whether to replace.
Task<DirectoryResult<Unit>> directory_publish_account_key(DirectoryContext ctx, DirectoryConfig config,
                                                          PublicBundle bundle, bool replace) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    json::Object body{{"bundle", json::to_value(bundle)}, {"label", "clé du compte"}, {"replace", replace}};
    auto request = directory_request("POST", config.directory_base_url() + "/v1/keys", *token,
                                     json::Value(std::move(body)));
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    if (!is_success(sent->status)) co_return directory_error_failure(*sent);
    co_return Unit{};
}

std::string lookup_address(std::string_view email) { return mail::unicode_lower(mail::trim_unicode_space(email)); }

// The address is encoded as given, without normalizing, so callers pass the result of
// lookup_address.
Task<DirectoryResult<LookupResult>> directory_lookup_keys(DirectoryContext ctx, DirectoryConfig config,
                                                          std::string address) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    auto request = directory_request(
        "GET", config.directory_base_url() + "/v1/keys/" + http::encode_path_parameter(address), *token);
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<LookupResult>(*sent);
}

Result<> check_lookup_bundles(const LookupResult& found, std::string_view address) {
    auto invalid = [](const PublicBundle& bundle, std::string_view reason) {
        // The format is chosen at run time, so fmt cannot check it at compile time and needs
        // fmt::runtime. Each wording must keep two placeholders, email then reason, as a wrong one
        // would only show when the message is built.
        return AppError::message(fmt::format(fmt::runtime(localized("bundle annuaire invalide ({}): {}",
                                                                    "invalid directory bundle ({}): {}",
                                                                    "ungültiges Verzeichnis-Bundle ({}): {}")),
                                             bundle.email, reason));
    };
    // No bundles at all passes: an address without keys is not an invalid answer, and the caller
    // has to handle the empty list.
    for (const auto& bundle : found.bundles) {
        if (auto checked = transfer::verify_published_identity(bundle); !checked.ok())
            return invalid(bundle, checked.error().text());
        // The fingerprint binds the bundle's own address: a self-consistent
        // bundle of another address would be encrypted to otherwise.
        if (lookup_address(bundle.email) != address)
            return invalid(bundle, localized("bundle d'une autre adresse", "bundle for another address",
                                             "Bundle einer anderen Adresse"));
    }
    return ok();
}

}  // namespace velta::veltatransfer
