#pragma once
// Errors whose texts several subsystems share, built in the current UI language.

#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "core/ui_language.h"

namespace velta {

// The address carried by an OAuth token; absent is a bare message error.
Result<std::string> token_email_required(std::optional<std::string> address);

// A fetched message's body; absent is a parse error.
AppError message_without_body_error();
template <class Body>
Result<Body> require_message_body(std::optional<Body> body) {
    if (!body) return message_without_body_error();
    return std::move(*body);
}

// The text shown for any failed ML-DSA signature check; the cause is not shown.
std::string mldsa_error_text();
template <class E>
std::string mldsa_error_text(const E&) {
    return mldsa_error_text();
}

}  // namespace velta
