/*
 * Walks RTF once from left to right and builds plain text and HTML side by side. Each character,
 * escape or control word ends in emit(), which sends the piece to either output, both or neither
 * according to the state of the current group. Braces save and restore that state on a stack. Code
 * page bytes wait in pending_ until something else comes, so flush() has to run before each change
 * of group state or decoder and before other output, or text would come out in the wrong order or
 * under the wrong rules.
 */
#include "mail/mime/rtf_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "mail/mime/codepage.h"
#include "mail/mime/compressed_rtf.h"
#include "text/utf8_lossy.h"
#include "text/unicode_text.h"

namespace velta::mail {
namespace {

// Deeper groups are only counted, which bounds the stack for input made of endless "{".
constexpr std::size_t kMaxSavedGroups = 512;

struct GroupState {
    int uc = 1;
    bool skip = false;
    bool htmltag = false;
    bool htmlrtf = false;
};

// Groups whose content is not body text even without a "\*" mark. The last "}" of such a group
// brings back the unskipped state.
constexpr std::array<std::string_view, 35> kSkippedDestinations = {
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "footer", "headerl",
    "headerr", "headerf", "footerl", "footerr", "footerf", "fldinst", "listtable", "listoverridetable",
    "rsidtbl", "xmlnstbl", "themedata", "colorschememapping", "latentstyles", "datastore", "generator",
    "filetbl", "revtbl", "pgdsctbl", "mmathPr", "author", "operator", "title", "subject", "comment",
    "bkmkstart", "bkmkend"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Converter {
public:
    RtfText run(std::string_view in) {
        std::size_t i = 0;
        while (i < in.size() && text_.size() < kMaxRtfBytes && html_.size() < kMaxRtfBytes) {
            const char c = in[i];
            // Raw line ends carry no meaning in RTF. They do not flush, so a multi-byte character
            // broken across two lines is still decoded whole.
            if (c == '\0' || c == '\n' || c == '\r') {
                ++i;
            } else if (c == '{') {
                flush();
                destination_ = false;
                if (stack_.size() < kMaxSavedGroups)
                    stack_.push_back(state_);
                else
                    ++overflow_;
                ++i;
            } else if (c == '}') {
                flush();
                destination_ = false;
                // Uncounted levels are the innermost ones, so they close first; popping here would
                // restore the state of an outer group too early.
                if (overflow_ > 0) {
                    --overflow_;
                } else if (!stack_.empty()) {
                    state_ = stack_.back();
                    stack_.pop_back();
                }
                ++i;
            } else if (c == '\\') {
                if (i + 1 >= in.size()) break;
                i = control(in, i);
            } else {
                if (fallback_ > 0) {
                    --fallback_;
                } else if (static_cast<unsigned char>(c) >= 0x80) {
                    pending_.push_back(c);
                } else {
                    flush();
                    emit(std::string_view(&c, 1));
                }
                ++i;
            }
        }
        flush();
        RtfText out;
        out.text = std::string(trim_unicode_space(text_));
        // Without \fromhtml the HTML side is merely a copy of the text, so it is thrown away.
        if (fromhtml_ && !trim_unicode_space(html_).empty()) out.html = std::move(html_);
        return out;
    }

private:
    void emit(std::string_view piece) {
        if (state_.skip) return;
        if (!state_.htmltag) text_.append(piece);
        if (!state_.htmlrtf) html_.append(piece);
    }
    void emit_cp(char32_t cp) {
        std::string s;
        append_utf8(s, cp);
        emit(s);
    }
    // Decodes the collected bytes in one go, so that a double-byte character written as two \'
    // escapes is not split.
    void flush() {
        if (pending_.empty()) return;
        const std::string decoded = decoder_(pending_);
        pending_.clear();
        emit(decoded);
    }

    // At a backslash; returns the position after what it consumed.
    std::size_t control(std::string_view in, std::size_t i) {
        const char c = in[i + 1];
        if (c == '\n' || c == '\r') {
            flush();
            emit("\n");
            return i + 2;
        }
        if (c == '\'') {
            if (i + 3 < in.size() && is_hex(in[i + 2]) && is_hex(in[i + 3])) {
                const char byte = static_cast<char>(hex_value(in[i + 2]) * 16 + hex_value(in[i + 3]));
                if (fallback_ > 0)
                    --fallback_;
                else
                    pending_.push_back(byte);
                return i + 4;
            }
            // A broken escape is passed over together with its one good hex digit, if it has one.
            return i + 2 < in.size() && is_hex(in[i + 2]) ? i + 3 : i + 2;
        }
        if (c == '*') {
            destination_ = true;
            return i + 2;
        }
        if (c == '\\' || c == '{' || c == '}') {
            if (fallback_ > 0) {
                --fallback_;
            } else {
                flush();
                emit(std::string_view(&in[i + 1], 1));
            }
            return i + 2;
        }
        if (c == '_') {
            flush();
            emit("-");
            return i + 2;
        }
        if (c == '~') {
            flush();
            emit("\xC2\xA0");
            return i + 2;
        }
        // Other control symbols, such as the optional hyphen "\-", vanish along with their
        // character.
        if (!is_letter(c)) return i + 2;

        std::size_t p = i + 1;
        const std::size_t word_start = p;
        while (p < in.size() && is_letter(in[p]) && p - word_start < 32) ++p;
        const std::string_view word = in.substr(word_start, p - word_start);
        // The parameter: optional "-" and digits, at most 10 characters.
        const std::size_t param_start = p;
        if (p < in.size() && in[p] == '-') ++p;
        while (p < in.size() && in[p] >= '0' && in[p] <= '9' && p - param_start < 10) ++p;
        // Stays empty when there are no digits or the number does not fit: 2147483648 has ten
        // digits but exceeds INT32_MAX. The limit of ten characters keeps the 64-bit sum from
        // overflowing.
        std::optional<std::int32_t> param;
        {
            std::string_view digits = in.substr(param_start, p - param_start);
            const bool negative = !digits.empty() && digits.front() == '-';
            if (negative) digits.remove_prefix(1);
            if (!digits.empty()) {
                std::int64_t v = 0;
                for (char d : digits) v = v * 10 + (d - '0');
                if (negative) v = -v;
                if (v >= INT32_MIN && v <= INT32_MAX) param = static_cast<std::int32_t>(v);
            }
        }
        // One space after a control word belongs to the word; a second one is text.
        if (p < in.size() && in[p] == ' ') ++p;
        dispatch(word, param);
        return p;
    }

    void dispatch(std::string_view word, std::optional<std::int32_t> param) {
        // The first control word after "\*" names an optional destination. All but htmltag are
        // skipped until their group closes.
        if (destination_) {
            destination_ = false;
            flush();
            if (word == "htmltag")
                state_.htmltag = true;
            else
                state_.skip = true;
            return;
        }
        if (word == "u") {
            flush();
            // RTF writes the unit as a signed 16-bit number, so the cast brings it back: -10179
            // becomes 0xD83D. A high surrogate waits in high_ for its low half; a low one with
            // nothing waiting is dropped.
            const auto unit = static_cast<std::uint16_t>(param.value_or(0));
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                high_ = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (high_) emit(utf16_pair_to_string(*high_, unit));
                high_.reset();
            } else {
                high_.reset();
                emit_cp(unit);
            }
            fallback_ = state_.uc;
            return;
        }
        if (word == "htmlrtf") {
            flush();
            // "\htmlrtf" and "\htmlrtf1" switch it on, "\htmlrtf0" off.
            state_.htmlrtf = !(param && *param == 0);
            return;
        }
        // Runs before the word takes effect, so bytes ahead of \ansicpg are still decoded with the
        // old code page.
        flush();
        if (word == "par" || word == "row" || word == "line" || word == "sect" || word == "page") emit("\n");
        else if (word == "tab" || word == "cell") emit("\t");
        else if (word == "emdash") emit("\xE2\x80\x94");
        else if (word == "endash") emit("\xE2\x80\x93");
        else if (word == "bullet") emit("\xE2\x80\xA2");
        else if (word == "lquote") emit("\xE2\x80\x98");
        else if (word == "rquote") emit("\xE2\x80\x99");
        else if (word == "ldblquote") emit("\xE2\x80\x9C");
        else if (word == "rdblquote") emit("\xE2\x80\x9D");
        else if (word == "emspace" || word == "enspace" || word == "qmspace") emit(" ");
        else if (word == "uc") state_.uc = param ? std::clamp(*param, 0, 8) : 1;
        else if (word == "ansicpg")
            decoder_ = codepage_decoder(param ? static_cast<std::uint32_t>(std::max(*param, 0)) : 1252);
        else if (word == "fromhtml") fromhtml_ = true;
        else {
            for (auto d : kSkippedDestinations)
                if (d == word) {
                    state_.skip = true;
                    break;
                }
        }
    }

    std::string text_, html_, pending_;
    TextDecoder decoder_ = codepage_decoder(1252);
    GroupState state_;
    std::vector<GroupState> stack_;
    std::size_t overflow_ = 0;
    int fallback_ = 0;
    std::optional<char16_t> high_;
    bool destination_ = false;
    bool fromhtml_ = false;
};

}  // namespace

// Expects a true high and low surrogate and does not check: 0xD83D and 0xDE00 give 0x10000 +
// 0xF400 + 0x200 = U+1F600.
std::string utf16_pair_to_string(char16_t high, char16_t low) {
    std::string s;
    append_utf8(s, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00));
    return s;
}

RtfText rtf_to_text(std::string_view rtf) { return Converter().run(rtf); }

}  // namespace velta::mail
