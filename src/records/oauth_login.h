#pragma once
// The answer of an OAuth sign-in: the flow id under which the tokens wait
// for the account commands, the signed-in address, the provider and the
// provider's server settings for the new account.

#include <string>
#include <tuple>

#include "json/record.h"
#include "records/account.h"

namespace velta {

struct OAuthLoginResult {
    std::string flow_id;
    std::string email;
    std::string provider;
    ServerConfig server;

    bool operator==(const OAuthLoginResult&) const = default;
};

template <>
struct json::Record<OAuthLoginResult> {
    using R = OAuthLoginResult;
    static constexpr std::string_view name = "OAuthLoginResult";
    static constexpr auto fields = std::tuple{
        json::required("flowId", &R::flow_id),
        json::required("email", &R::email),
        json::required("provider", &R::provider),
        json::required("server", &R::server),
    };
};

// {"flowId","email","provider","server"}, in this order.
std::string oauth_login_result_to_json(const OAuthLoginResult& result);

}  // namespace velta
