/*
 * Masks e-mail addresses first, then the folder name after a home or profile directory, with
 * regular expressions that are compiled on first use and kept for the process.
 */
#include "diagnostics/redaction.h"

#include "core/regex.h"

namespace velta::diagnostics {

namespace {

const Regex& email_re() {
    static const Regex re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+)");
    return re;
}

const Regex& home_dir_re() {
    // Group 1 is the prefix that stays: "/home/abc/x" becomes "/home/[user]/x".
    static const Regex re(R"((?i)(/home/|/Users/|\\Users\\)[^/\\\s]+)");
    return re;
}

// Every match replaced by its group 1 followed by "[user]".
std::string keep_prefix_replace_rest(const Regex& re, std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto m = re.find(text, pos);
        if (!m) break;
        out.append(text.substr(pos, m->begin - pos));
        out.append(m->group(1).value_or(""));
        out.append("[user]");
        pos = m->end;  // a match is never empty
    }
    // The text after the last match, or all of it when nothing matched.
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string redact_text(std::string_view text) {
    std::string without_addresses = email_re().replace_all(text, "[email]");
    return keep_prefix_replace_rest(home_dir_re(), without_addresses);
}

}  // namespace velta::diagnostics
