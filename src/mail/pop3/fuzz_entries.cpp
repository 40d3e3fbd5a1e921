/*
 * Feeds raw bytes to the POP3 status-line and UIDL readers and drops the results, so just the
 * parsing runs.
 */
#include "mail/pop3/fuzz_entries.h"

#include "mail/pop3/pop3_status.h"

namespace velta::pop3::fuzz {

void status_line(std::string_view bytes) {
    auto ok = pop3_expect_ok(bytes, "RETR");
    if (!ok) (void)pop3_classify_response_code(std::move(ok).error());
    (void)pop3_response_code(bytes);
}

void uidl(std::string_view bytes) { (void)pop3_parse_uidl(bytes); }

}  // namespace velta::pop3::fuzz
