#pragma once
// SMTP replies read from bytes as they arrive: one or more lines "ddd-text",
// the last "ddd text" (or "ddd" alone).

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mail/smtp/reply.h"

namespace velta::mail {

// Collects bytes and hands out complete replies. A line that is not a reply
// line, a continuation whose code changes, or a line over the length bound
// makes the reader fail for good.
class SmtpReplyReader {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;
    static constexpr std::size_t kMaxLines = 1024;

    void feed(std::string_view bytes);
    // A complete reply, nothing yet, or the failure ("response error").
    std::optional<Result<SmtpReply>> next();
    // Bytes received after the last complete reply (dropped on STARTTLS).
    bool has_pending() const { return !buf_.empty() || !partial_.lines.empty(); }
    void discard_pending();

private:
    std::string buf_;
    SmtpReply partial_;
    bool failed_ = false;
};

}  // namespace velta::mail
