#pragma once
// Server settings for a typed address: the mail API's auto-configuration
// for its domain, or conventional host names with the reason in the trace.
// Discovery never fails towards the front end.

#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "http/http_client.h"
#include "records/discovery.h"

namespace velta::commands {

// The text after the last "@", or the whole input.
std::string_view domain_of(std::string_view input);
// "imap." / "smtp." + the trimmed, ASCII-lowered domain, with the label
// (why) as the first trace line and the manual-configuration note second.
DiscoveryResult guess_domain_servers(std::string_view input, std::string label);
// "google" or "microsoft" for an issuer naming one of their sign-in hosts.
std::optional<std::string> oauth_provider_for_url(std::string_view issuer);
// The built-in settings of the maker's mail service (the connection test's
// default): one host for IMAP (993, ssl) and SMTP (465, ssl).
ServerConfig preset_service_servers();
// The result for a reply with an incoming and an outgoing server.
DiscoveryResult found_result(const MailConfig& reply);

struct DiscoveryRequest {
    std::string base_url;  // the mail-API base, no trailing "/"
    std::string domain;
    bool exhaustive = false;
};

// The one request of a discovery: the reply, or a finished localized text.
struct AutoconfigOutcome {
    std::optional<MailConfig> config;
    std::string error;
};
Task<AutoconfigOutcome> api_autoconfig(const http::Client& client, DiscoveryRequest request,
                                       std::chrono::milliseconds limit);

// The whole discovery once the API access is known (or failed with `access_error`).
Task<DiscoveryResult> discover(const http::Client& client, std::string input, bool exhaustive,
                               std::optional<std::string> base_url, std::string access_error,
                               std::chrono::milliseconds limit);

}  // namespace velta::commands
