/*
 * Turns gpg's status text into words and answers two questions from them: whether a decryption can
 * be accepted, and which fingerprint signed. Both answers go through gpg_status_lines, which in
 * turn takes its lines from text_lines. The lines and words are views into the caller's text, so
 * that text must outlive them.
 */
#include "mail/security/pgp/gpg_status.h"

namespace velta::mail {

namespace {
constexpr std::string_view kPrefix = "[GNUPG:] ";

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Only a line that ended in "\n" loses its "\r"; an unterminated last line keeps it.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

std::vector<std::vector<std::string_view>> gpg_status_lines(std::string_view status) {
    std::vector<std::vector<std::string_view>> out;
    for (std::string_view line : text_lines(status)) {
        if (!line.starts_with(kPrefix)) continue;
        line.remove_prefix(kPrefix.size());
        std::vector<std::string_view> words;
        std::size_t pos = 0;
        // The loop pushes at least one word even for a bare prefix, so callers may read w[0]
        // unchecked. "A  B" gives "A", "" and "B".
        for (;;) {
            const std::size_t sp = line.find(' ', pos);
            if (sp == std::string_view::npos) {
                words.push_back(line.substr(pos));
                break;
            }
            words.push_back(line.substr(pos, sp - pos));
            pos = sp + 1;
        }
        out.push_back(std::move(words));
    }
    return out;
}

bool decryption_succeeded(std::string_view status) {
    // Success is only noted here and returned after the last line, because a failure line refuses
    // the message even when it follows DECRYPTION_OKAY.
    bool okay = false;
    for (const auto& w : gpg_status_lines(status)) {
        const std::string_view kw = w[0];
        if (kw == "DECRYPTION_OKAY") okay = true;
        else if (kw == "BADMDC" || kw == "DECRYPTION_FAILED") return false;
        else if (kw == "DECRYPTION_INFO" && w.size() >= 2 && w[1] == "0" && (w.size() < 4 || w[3] == "0"))
            return false;  // neither an MDC nor AEAD: no integrity protection
    }
    return okay;
}

std::optional<std::string> signer_fingerprint(std::string_view status) {
    for (const auto& w : gpg_status_lines(status)) {
        if (w[0] != "VALIDSIG") continue;
        const std::string_view fp = w.back();
        // A malformed first VALIDSIG ends the search, so a later line cannot supply the signer
        // instead. The word count keeps the keyword itself from being taken as the fingerprint.
        if (w.size() < 2 || fp.size() < 32) return std::nullopt;
        for (char c : fp)
            if (!is_hex(c)) return std::nullopt;
        return std::string(fp);
    }
    return std::nullopt;
}

}  // namespace velta::mail
