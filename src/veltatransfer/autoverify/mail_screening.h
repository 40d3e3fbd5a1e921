#pragma once
// Which fetched messages may hold the verification code: the request's
// sender, recent enough, no reply or forward, a subject naming the product
// with at most one code. The kept ones become candidates, tried newest
// first once every folder was looked at.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velta::autoverify {

// A message older than the request by more than this is not considered.
inline constexpr std::int64_t kOldestBeforeRequest = 600;

struct ScreenedMail {
    std::optional<std::int64_t> date;  // Unix seconds
    std::optional<std::string> from;   // as the envelope gives it
    std::optional<std::string> subject;
    std::uint32_t uid = 0;
};

struct VerificationCandidate {
    std::int64_t date = 0;
    std::string code;  // empty: the body must be read
    std::string folder;
    std::uint32_t uid = 0;
    bool needs_body = false;
};

struct ScreeningRequest {
    std::string_view email;   // for the log lines
    std::string_view sender;  // bare, lower-cased
    std::int64_t requested_at = 0;
};

// Appends at most one candidate; set-aside reasons are debug lines.
void screen_verification_mail(const ScreeningRequest& request, const ScreenedMail& mail, std::string_view folder,
                              const std::set<std::string>& tried, std::vector<VerificationCandidate>& candidates);

// The subject in debug form: None, or Some("…") with quotes, backslashes and
// control characters escaped.
std::string subject_debug_form(const std::optional<std::string>& subject);

}  // namespace velta::autoverify
