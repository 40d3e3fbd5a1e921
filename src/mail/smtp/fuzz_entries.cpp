#include "mail/smtp/fuzz_entries.h"

#include <cstdlib>
#include <vector>

#include "mail/smtp/extensions.h"
#include "mail/smtp/reply.h"
#include "mail/smtp/reply_reader.h"

namespace velta::mail::fuzz {

namespace {

struct Read {
    std::vector<std::pair<int, std::vector<std::string>>> replies;
    bool failed = false;
    bool operator==(const Read&) const = default;
};

Read read_replies(std::string_view bytes, std::size_t step) {
    SmtpReplyReader reader;
    Read out;
    auto drain = [&] {
        while (auto r = reader.next()) {
            if (!r->ok()) {
                out.failed = true;
                return false;
            }
            out.replies.emplace_back((*r)->code, (*r)->lines);
        }
        return true;
    };
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        reader.feed(bytes.substr(at, step));
        if (!drain()) break;
    }
    return out;
}

}  // namespace

void smtp_replies(std::string_view bytes) {
    const Read whole = read_replies(bytes, bytes.size() + 1);
    if (read_replies(bytes, 1) != whole || read_replies(bytes, 5) != whole) std::abort();
    for (const auto& [code, lines] : whole.replies) {
        (void)code;
        (void)parse_ehlo_extensions(lines);
        (void)ehlo_offers_dsn(lines);
    }
}

}  // namespace velta::mail::fuzz
