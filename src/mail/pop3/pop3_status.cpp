/*
 * Turns POP3 answers into results: a status line into the server's text or an error, a failed
 * sign-in into a rejected login or a retryable refusal, and a UIDL listing into entries. On a
 * refused sign-in the caller passes the same raw line to pop3_expect_ok for the error and to
 * pop3_response_code for the code, and pop3_sign_in_refused joins the two. Nothing here touches
 * the network.
 */
#include "mail/pop3/pop3_status.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "core/ui_language.h"
#include "text/utf8_lossy.h"
#include "text/unicode_text.h"

namespace velta::pop3 {

using mail::trim_unicode_space;
using mail::utf8_lossy;

Result<std::string> pop3_expect_ok(std::string_view line, std::string_view label) {
    const std::string text = utf8_lossy(line);
    std::string_view v = text;
    // Only the prefix counts, in upper case. Any other line is a refusal and is quoted whole, or
    // without its "-ERR": "-ERR no such message" for RETR reads "POP3: RETR refused: no such
    // message".
    if (v.size() > 2 && v.starts_with("+OK")) return std::string(trim_unicode_space(v.substr(3)));
    if (v.size() > 3 && v.starts_with("-ERR")) v.remove_prefix(4);
    const std::string said(trim_unicode_space(v));
    const std::string message = fmt::format(
        fmt::runtime(localized("{} refusé : {}", "{} refused: {}", "{} abgelehnt: {}")), label, said);
    return AppError::session("POP3: " + message, SessionReason::CommandRefused);
}

namespace {
// Searches the worded message, which quotes the server's text, so a code counts wherever it stands
// in it.
bool holds_retry_code(const std::string& text) {
    return text.find("[IN-USE]") != std::string::npos || text.find("[SYS/TEMP]") != std::string::npos;
}
}  // namespace

AppError pop3_classify_response_code(AppError error) {
    // A failure on the connection itself says nothing about the credentials.
    if (error.transport().failure != TransportFailure::None || error.transport().step != TransportStep::Unnamed)
        return error;
    if (error.kind() == AppError::Kind::Pop3) {
        if (holds_retry_code(error.inner())) return error;
        return error.as_session(SessionReason::CredentialsRejected);
    }
    // pop3_expect_ok produces this kind, while the branch above takes errors made with
    // AppError::pop3, such as a closed connection or an XOAUTH2 challenge.
    if (error.kind() == AppError::Kind::Session && error.reason() == SessionReason::CommandRefused) {
        if (holds_retry_code(error.inner())) return error;
        return error.as_session(SessionReason::CredentialsRejected);
    }
    return error;
}

std::string pop3_response_code(std::string_view line) {
    if (!line.starts_with("-ERR")) return {};
    line.remove_prefix(4);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The code must come first after "-ERR" and blanks: "-ERR no [AUTH]" gives "".
    if (!line.starts_with('[')) return {};
    const auto close = line.find(']');
    if (close == std::string_view::npos) return {};
    // For "[AUTH]" the bracket closes at index 5, so four characters are taken.
    const std::string_view code = line.substr(1, close - 1);
    // Codes are atoms, hierarchical with "/" (RFC 2449, 3206).
    for (char c : code) {
        const bool atom = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '/' || c == '_' || c == '.';
        if (!atom) return {};
    }
    return std::string(code);
}

AppError pop3_sign_in_refused(AppError error, std::string code) {
    AppError out = pop3_classify_response_code(std::move(error));
    // Read from the classified error, so the temporary flag and the error's reason cannot
    // disagree.
    const bool judged = out.kind() == AppError::Kind::Session && out.reason() == SessionReason::CredentialsRejected;
    return std::move(out).with_sign_in_refusal(SignInRefusal{std::move(code), !judged});
}

namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The common line: ASCII only, where Unicode white space is these six bytes.
// None when the line has other bytes (the general reader decides then), or
// holds no entry (`rejected` set).
std::optional<UidlEntry> ascii_uidl_line(std::string_view line, bool& rejected) {
    rejected = false;
    for (char c : line)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < line.size() && ascii_space(line[i])) ++i;
    };
    auto word = [&] {
        const std::size_t from = i;
        while (i < line.size() && !ascii_space(line[i])) ++i;
        return line.substr(from, i - from);
    };
    skip_space();
    std::string_view num = word();
    skip_space();
    std::string_view uid = word();
    // From here on a return without an entry is final; set later, a bad number would go to the
    // general reader as well.
    rejected = true;
    if (uid.empty()) return std::nullopt;
    if (num.starts_with('+')) num.remove_prefix(1);
    if (num.empty()) return std::nullopt;
    // The 64-bit value is checked after each digit, so it cannot overflow however long the number
    // is: 4294967295 passes, 4294967296 is rejected.
    std::uint64_t v = 0;
    for (char c : num) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    rejected = false;
    return UidlEntry{static_cast<std::uint32_t>(v), std::string(uid)};
}

}  // namespace

std::vector<UidlEntry> pop3_parse_uidl(std::string_view listing) {
    std::vector<UidlEntry> out;
    // Only a guess at the entry count to save reallocations; shorter lines simply make the vector
    // grow.
    out.reserve(listing.size() / 24);
    while (!listing.empty()) {
        const auto lf = listing.find('\n');
        std::string_view line = listing.substr(0, lf);
        listing = lf == std::string_view::npos ? std::string_view{} : listing.substr(lf + 1);
        // A CR is dropped only as part of a CR LF. A last line without LF is still read.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        bool rejected = false;
        if (auto entry = ascii_uidl_line(line, rejected)) out.push_back(std::move(*entry));
        else if (!rejected)
            if (auto general = mail::pop3_parse_msg_number(line)) out.push_back(std::move(*general));
    }
    return out;
}

}  // namespace velta::pop3
