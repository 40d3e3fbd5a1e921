/*
 * Small readers over cached mail rows: a mail's Message-ID, a text column seen without a copy, the
 * sender line for search, and a list stored as JSON. The two that touch SQLite hand errors back
 * through their Result, while the JSON list turns malformed input into an empty list, so a caller
 * cannot tell damage from absence. The JSON reader is one forward pass over a view: its steps
 * share a single position, and the first mismatch ends the read with no partial result.
 */
#include "storage/row_helpers.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unicode/utf8.h>

#include "text/utf8_lossy.h"

namespace velta::storage {

Result<std::optional<std::string>> db_message_id_of(Connection& c, std::string_view account_id,
                                                    std::string_view folder, std::uint32_t uid) {
    // These three columns are UNIQUE together in emails_cache, so at most one row can match.
    VELTA_ASSIGN_OR_RETURN(
        auto row, c.query_opt("SELECT message_id FROM emails_cache WHERE account_id = ?1 AND "
                              "folder = ?2 AND uid = ?3",
                              {account_id, folder, uid}, col0_opt_text));
    // The outer optional is empty for no row, the inner one for NULL; both, and the empty text,
    // leave as a successful Result holding nothing.
    if (!row || !*row || (*row)->empty()) return std::optional<std::string>{};
    return std::move(*row);
}

Result<std::optional<std::string_view>> opt_text_view(const Row& r, int i) {
    sqlite3_stmt* st = r.raw();
    const int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL) return std::optional<std::string_view>{};
    if (type == SQLITE_TEXT) {
        // sqlite3_column_text comes before sqlite3_column_bytes because it may convert the value
        // to UTF-8, and the length must be that of the converted text. The type is read earlier
        // still, since a conversion leaves it undefined.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        // The same well-formed UTF-8 that Row::text accepts.
        if (mail::is_valid_utf8_text(text)) return std::optional<std::string_view>{text};
    }
    // Not text, or not UTF-8: Row::opt_text words the error. Both checks
    // accept exactly the well-formed UTF-8, so it fails here.
    VELTA_TRY(r.opt_text(i));
    return binding_error(fmt::format("Invalid UTF-8 text at column index: {}", i));
}

// Two present values are joined even when one is empty, so an empty name leaves a space ahead of
// the address.
std::string search_sender_text(const std::optional<std::string>& from_name,
                               const std::optional<std::string>& from_addr) {
    if (from_name && from_addr) return *from_name + " " + *from_addr;
    if (from_name) return *from_name;
    if (from_addr) return *from_addr;
    return {};
}

namespace {

// A reader for exactly one JSON array of strings. Kept apart so it can move
// onto the shared JSON reader once that exists.
class StringArrayReader {
public:
    // Keeps a view, not a copy: the text must outlive the reader. One reader serves one read, as
    // the position is not rewound.
    explicit StringArrayReader(std::string_view s) : s_(s) {}

    std::optional<std::vector<std::string>> read() {
        std::vector<std::string> out;
        skip_ws();
        if (!eat('[')) return std::nullopt;
        skip_ws();
        // An array may close at once, but after a comma the loop asks for another string, so
        // ["a",] is refused.
        if (!eat(']')) {
            for (;;) {
                skip_ws();
                auto str = string();
                if (!str) return std::nullopt;
                out.push_back(std::move(*str));
                skip_ws();
                if (eat(',')) continue;
                if (eat(']')) break;
                return std::nullopt;
            }
        }
        skip_ws();
        // Text left after the closing bracket voids the whole list.
        if (i_ != s_.size()) return std::nullopt;
        return out;
    }

private:
    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::optional<unsigned> hex4() {
        // Fewer than four characters left fail before one is read. For 00e9 the value grows 0, 0,
        // 0xE, 0xE9.
        if (i_ + 4 > s_.size()) return std::nullopt;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }
    std::optional<std::string> string() {
        if (!eat('"')) return std::nullopt;
        std::string out;
        while (i_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return out;
            // JSON wants control characters escaped, so a raw line feed inside a string fails the
            // read.
            if (c < 0x20) return std::nullopt;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (i_ >= s_.size()) return std::nullopt;
            char e = s_[i_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return std::nullopt;
                    UChar32 cp = static_cast<UChar32>(*hi);
                    // Characters above U+FFFF come as two escapes, a high half that must be
                    // followed directly by a low one; a half on its own has no UTF-8 form and is
                    // refused.
                    if (*hi >= 0xD800 && *hi <= 0xDBFF) {
                        if (!eat('\\') || !eat('u')) return std::nullopt;
                        auto lo = hex4();
                        if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        cp = static_cast<UChar32>(0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00));
                    } else if (*hi >= 0xDC00 && *hi <= 0xDFFF) {
                        return std::nullopt;
                    }
                    uint8_t buf[4];
                    int32_t n = 0;
                    UBool err = false;
                    U8_APPEND(buf, n, 4, cp, err);
                    if (err) return std::nullopt;
                    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
                    break;
                }
                default: return std::nullopt;
            }
        }
        // The input ended before the closing quote.
        return std::nullopt;
    }

    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

std::vector<std::string> db_parse_json_list(const std::optional<std::string>& text) {
    if (!text) return {};
    auto v = StringArrayReader(*text).read();
    return v ? std::move(*v) : std::vector<std::string>{};
}

}  // namespace velta::storage
