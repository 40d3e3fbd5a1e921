#include "mail/smtp/reply_reader.h"

#include "mail/smtp/client_error.h"

namespace velta::mail {

void SmtpReplyReader::feed(std::string_view bytes) { buf_.append(bytes); }

void SmtpReplyReader::discard_pending() {
    buf_.clear();
    partial_ = {};
}

std::optional<Result<SmtpReply>> SmtpReplyReader::next() {
    auto fail = [this]() -> std::optional<Result<SmtpReply>> {
        failed_ = true;
        return Result<SmtpReply>(SmtpClientError::response().to_app_error());
    };
    if (failed_) return fail();
    while (true) {
        std::size_t eol = buf_.find('\n');
        if (eol == std::string::npos) {
            if (buf_.size() > kMaxLine) return fail();
            return std::nullopt;
        }
        std::string_view line(buf_.data(), eol);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLine || line.size() < 3) return fail();
        int code = 0;
        for (int k = 0; k < 3; ++k) {
            char c = line[k];
            if (c < '0' || c > '9') return fail();
            code = code * 10 + (c - '0');
        }
        if (code < 200 || code > 599) return fail();
        char sep = line.size() > 3 ? line[3] : ' ';
        if (sep != ' ' && sep != '-') return fail();
        if (!partial_.lines.empty() && partial_.code != code) return fail();
        partial_.code = code;
        partial_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view{});
        buf_.erase(0, eol + 1);
        if (partial_.lines.size() > kMaxLines) return fail();
        if (sep == ' ') {
            SmtpReply done = std::move(partial_);
            partial_ = {};
            return Result<SmtpReply>(std::move(done));
        }
    }
}

}  // namespace velta::mail
