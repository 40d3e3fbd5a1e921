#pragma once
// SMTP replies (RFC 5321 section 4.2), read from bytes as they arrive: one
// or more lines "ddd-text", the last "ddd text" (or "ddd" alone).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::mail {

struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;  // text after the code and its separator

    bool positive() const { return code >= 200 && code < 400; }
    bool transient() const { return code >= 400 && code < 500; }
    // The text lines joined by line feeds.
    std::string text() const;
};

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
