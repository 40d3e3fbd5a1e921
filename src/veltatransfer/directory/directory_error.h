#pragma once
// The services' error replies turned into texts for the user: the codes the
// services send in {"error": code} have fixed texts in the three languages;
// any other reply shows its status and, at most 200 characters of, what the
// service said.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "json/value.h"
#include "veltatransfer/directory/directory_failure.h"

namespace velta::veltatransfer {

// The member "retryAfter" of a parsed error body when it is an integer in
// the signed 64-bit range; none for anything else, or for no body (nullptr).
std::optional<std::int64_t> error_retry_after(const json::Value* body);

// The message of a reply whose status is not a success. Never fails.
std::string directory_error_message(long status, std::string_view body);

// The same message as a failure, with the service's code and the status.
DirectoryFailure directory_error_failure(const http::Response& reply);

}  // namespace velta::veltatransfer
