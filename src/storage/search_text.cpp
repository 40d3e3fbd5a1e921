/*
 * Turns mail HTML into text in two ways. For search, scripts and styles go first, then tags, then
 * references are decoded and the words normalised, so that prices match however they were written.
 * For reading, the same first step is followed by markers in place of tags, which become line
 * breaks once references are decoded. The order matters in both: decoding earlier would let an
 * encoded '<' pass for a tag. A third path converts just the head of a long mail, and relies on
 * each step reporting when its input was cut inside a construct.
 */
#include "storage/search_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <utility>

namespace velta::storage {

namespace {

// Only the text is lowered, so the word must be given in lower case ASCII.
bool ieq_at(std::string_view s, size_t pos, std::string_view word) {
    if (pos + word.size() > s.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char a = s[pos + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != word[i]) return false;
    }
    return true;
}

// Gives npos as well when fewer bytes are left than the word has.
size_t ifind(std::string_view s, std::string_view word, size_t from) {
    for (size_t i = from; i + word.size() <= s.size(); ++i)
        if (ieq_at(s, i, word)) return i;
    return std::string_view::npos;
}

// `cut_short` tells that a script or style ran past the end of `s`.
std::string drop_script_and_style(std::string_view s, bool* cut_short = nullptr) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, lt - i));
        std::string_view close;
        size_t open_len = 0;
        if (ieq_at(s, lt, "<script")) { close = "</script"; open_len = 7; }
        else if (ieq_at(s, lt, "<style")) { close = "</style"; open_len = 6; }
        // For other tags the '<' alone is copied and the scan resumes right behind it, so in
        // "<<script" the second '<' is still examined.
        if (close.empty()) {
            out.push_back('<');
            i = lt + 1;
            continue;
        }
        size_t c = ifind(s, close, lt + open_len);
        // An element that never closes swallows the rest; the text before it is kept.
        if (c == std::string_view::npos) {
            if (cut_short) *cut_short = true;
            return out;
        }
        // The '>' is looked for after the closing name, so "</script >" ends the element too.
        size_t gt = s.find('>', c + close.size());
        // The blank keeps the words on either side from running together.
        out.push_back(' ');
        if (gt == std::string_view::npos) {
            if (cut_short) *cut_short = true;
            return out;
        }
        i = gt + 1;
    }
    return out;
}

// `cut_short` tells that a tag ran past the end of `s`.
std::string drop_tags(std::string_view s, bool* cut_short = nullptr) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // A stray '>' is a mark as well and turns into a blank like a whole tag.
        const size_t mark = s.find_first_of("<>", i);
        if (mark == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, mark - i));
        if (s[mark] == '<') {
            // A '<' with no '>' after it drops the rest of the text.
            const size_t gt = s.find('>', mark);
            if (gt == std::string_view::npos) {
                if (cut_short) *cut_short = true;
                break;
            }
            i = gt + 1;
        } else {
            i = mark + 1;
        }
        // A blank follows each tag, inline ones included: "one<br>two" reads "one two", and
        // "bo<b>ld" reads "bo ld".
        out.push_back(' ');
    }
    return out;
}

// A value with no UTF-8 form adds nothing.
void append_utf8(std::string& out, UChar32 c) {
    uint8_t buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, 4, c, err);
    if (!err) out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
}

// Takes the reference without its '&' and ';': both "#8364" and "#x20AC" give U+20AC.
std::optional<UChar32> numeric_reference(std::string_view name) {
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : digits) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Checked at each digit, so a long run of digits cannot overflow the sum.
        if (v > 0x10FFFF) return std::nullopt;
    }
    // Surrogates are not characters and cannot be written as UTF-8.
    if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
    return static_cast<UChar32>(v);
}

using NamedRefs = std::array<std::pair<std::string_view, std::string_view>, 22>;

// The plain-text rendering keeps the characters the search text spells out.
constexpr NamedRefs kPlainNamed = {{
    {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"},
    {"euro", "\xE2\x82\xAC"}, {"cent", "\xC2\xA2"}, {"pound", "\xC2\xA3"}, {"yen", "\xC2\xA5"},
    {"copy", "\xC2\xA9"}, {"reg", "\xC2\xAE"}, {"trade", "\xE2\x84\xA2"}, {"mdash", "\xE2\x80\x94"},
    {"ndash", "\xE2\x80\x93"}, {"laquo", "\xC2\xAB"}, {"raquo", "\xC2\xBB"}, {"ldquo", "\xE2\x80\x9C"},
    {"rdquo", "\xE2\x80\x9D"}, {"lsquo", "\xE2\x80\x98"}, {"rsquo", "\xE2\x80\x99"},
    {"hellip", "\xE2\x80\xA6"}}};

// Goes over the text once and does not read its own output again, so "&amp;lt;" becomes "&lt;" and
// stays so. Names match in exact case. Without a table the search spellings apply, where a euro
// sign becomes a word.
std::string decode_references(std::string_view s, const NamedRefs* table = nullptr) {
    static constexpr NamedRefs kSearchNamed = {{
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
        {"euro", " euros "}, {"cent", " cents "}, {"pound", " livres "}, {"yen", " yens "},
        {"copy", "(c)"}, {"reg", "(r)"}, {"trade", "(tm)"}, {"mdash", "-"}, {"ndash", "-"},
        {"laquo", "\""}, {"raquo", "\""}, {"ldquo", "\""}, {"rdquo", "\""}, {"lsquo", "'"},
        {"rsquo", "'"}, {"hellip", "..."}}};
    const NamedRefs& kNamed = table ? *table : kSearchNamed;
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '&') {
            const size_t amp = std::min(s.find('&', i), s.size());
            out.append(s.substr(i, amp - i));
            i = amp;
            continue;
        }
        // The ';' must be among the ten bytes after the '&', which allows names of up to nine;
        // otherwise the '&' is plain text.
        size_t semi = s.substr(i + 1, 10).find(';');
        if (semi == std::string_view::npos) {
            out.push_back('&');
            ++i;
            continue;
        }
        std::string_view name = s.substr(i + 1, semi);
        // Steps over '&', name and ';': for "&lt;" semi is 2 and i moves by 4.
        i += semi + 2;
        bool done = false;
        if (!name.empty()) {
            for (const auto& [n, r] : kNamed) {
                if (!n.empty() && n == name) {
                    out.append(r);
                    done = true;
                    break;
                }
            }
        }
        if (!done) {
            if (auto c = numeric_reference(name)) {
                append_utf8(out, *c);
            } else {
                // An unknown reference is put back as it stood.
                out.push_back('&');
                out.append(name);
                out.push_back(';');
            }
        }
    }
    return out;
}

bool is_word_char(UChar32 c) {
    // U8_NEXT gives a negative value for ill-formed bytes; they are neither word nor white space
    // and pass through as they are.
    if (c < 0) return false;
    // ASCII has no other letters or numbers.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_white_space(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == ' ';
    return u_isUWhiteSpace(c);
}

// The words and the white space of markup-free text: currency signs and
// codes written as words, white-space runs as one space, both ends trimmed.
class SearchWords {
public:
    // The extra quarter leaves room for signs that grow into words.
    explicit SearchWords(std::size_t size_hint) { out_.reserve(size_hint + size_hint / 4); }

    void feed(std::string_view s) {
        const auto* p = reinterpret_cast<const uint8_t*>(s.data());
        const auto n = static_cast<int32_t>(s.size());
        for (int32_t i = 0; i < n;) {
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(p, i, n, c);
            const std::string_view ch(s.data() + start, static_cast<size_t>(i - start));
            if (is_word_char(c)) {
                word_.append(ch);
                continue;
            }
            // The word gathered so far must go out before the sign or mark that ended it, or the
            // order would turn round.
            push_word();
            if (c == 0x20AC) feed_sign("euros");
            else if (c == '$') feed_sign("dollars");
            else if (c == 0xA3) feed_sign("livres");
            else if (c == 0xA5) feed_sign("yens");
            else if (is_white_space(c)) pending_space_ = !out_.empty();
            else put(ch);
        }
    }

    std::string finish() {
        push_word();
        return std::move(out_);
    }

private:
    // A sign reads as its word with a space on each side.
    void feed_sign(std::string_view word) {
        // No blank is put before a sign that opens the text. "5€" gives "5 euros", with a blank
        // due only if something follows.
        pending_space_ = !out_.empty();
        put(word);
        pending_space_ = true;
    }

    void put(std::string_view piece) {
        // White space is written late, when a piece follows it; that folds runs into one blank and
        // leaves none at the end.
        if (pending_space_) out_.push_back(' ');
        pending_space_ = false;
        out_.append(piece);
    }

    void push_word() {
        if (word_.empty()) return;
        std::string_view as_word = word_;
        // A code counts only as a whole word: "10 EUR" gives "10 euros", while "10EUR" is one word
        // of five bytes and stays.
        if (word_.size() == 3) {
            char l[3];
            for (int k = 0; k < 3; ++k) {
                const char c = word_[static_cast<size_t>(k)];
                // The lowered copy is for comparing; other words of three letters keep their case.
                l[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            const std::string_view lower(l, 3);
            if (lower == "eur") as_word = "euros";
            else if (lower == "usd") as_word = "dollars";
            else if (lower == "gbp") as_word = "livres";
            else if (lower == "jpy") as_word = "yens";
            else if (lower == "chf") as_word = "francs";
        }
        put(as_word);
        word_.clear();
    }

    std::string out_, word_;
    bool pending_space_ = false;
};

std::string search_text_of_tagless(std::string_view tagless) {
    const std::string text = decode_references(tagless);
    SearchWords words(text.size());
    words.feed(text);
    return words.finish();
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that begin a character, so a two-byte letter is one.
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string db_html_to_search_text(std::string_view html) {
    return search_text_of_tagless(drop_tags(drop_script_and_style(html)));
}

// Converts growing leading parts until one gives enough text: with min_chars 100 they reach at
// least 200, 400, then 800 bytes. The result may be longer than min_chars, and is shorter only if
// the whole text is.
std::string db_html_to_search_text_head(std::string_view html, std::size_t min_chars) {
    // The text of a leading part is the start of the whole text when the part
    // ends just after an ASCII blank that no script, style, tag or reference
    // spans: every step then reads the rest as if it began the input.
    for (std::size_t want = std::max<std::size_t>(2 * min_chars, 64); want < html.size(); want *= 2) {
        const std::size_t blank = html.find_first_of(" \t\r\n", want);
        // With no blank left there is no place to cut, so the whole input is converted.
        if (blank == std::string_view::npos) break;
        const std::string_view part = html.substr(0, blank + 1);
        bool cut_short = false;
        const std::string no_scripts = drop_script_and_style(part, &cut_short);
        // A cut inside a script or style proves nothing about the text, so a part twice as long is
        // tried.
        if (cut_short) continue;
        const std::string tagless = drop_tags(no_scripts, &cut_short);
        if (cut_short) continue;
        // A reference is looked for up to 10 bytes after its '&'.
        if (tagless.find('&', tagless.size() > 11 ? tagless.size() - 11 : 0) != std::string::npos) continue;
        std::string text = search_text_of_tagless(tagless);
        if (code_point_count(text) >= min_chars) return text;
    }
    return db_html_to_search_text(html);
}

namespace {

// Expects the name in lower case, as the caller below builds it.
bool is_block_tag(std::string_view tag) {
    static constexpr std::string_view kBlocks[] = {
        "address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt", "fieldset",
        "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header",
        "hr", "li", "main", "nav", "ol", "p", "pre", "section", "table", "tr", "ul"};
    for (auto b : kBlocks)
        if (b == tag) return true;
    return false;
}

// Tags dropped; block elements and line breaks become '\n', other tags vanish.
std::string drop_tags_keeping_lines(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '<') {
            out.push_back(s[i]);
            continue;
        }
        size_t gt = s.find('>', i);
        if (gt == std::string_view::npos) break;
        size_t k = i + 1;
        // Closing tags count like opening ones, so "<p>a</p>" gets a mark on both sides.
        if (k < gt && s[k] == '/') ++k;
        std::string name;
        // The name ends at the first byte that is no letter or digit, so "<br/>" is read as br; a
        // comment has an empty name and vanishes.
        while (k < gt && ((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= 'A' && s[k] <= 'Z') || (s[k] >= '0' && s[k] <= '9'))) {
            char c = s[k++];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            name.push_back(c);
        }
        out.push_back(name == "br" ? '\x03' : is_block_tag(name) ? '\x01' : '\x02');
        // The loop's own step then moves past the '>'.
        i = gt;
    }
    return out;
}

}  // namespace

std::string html_to_plain_text(std::string_view html) {
    const std::string marked = drop_tags_keeping_lines(drop_script_and_style(html));
    // References are decoded after the markers are in, so an encoded '<'
    // never reads as a tag.
    const std::string s = decode_references(marked, &kPlainNamed);
    std::string out;
    bool pending_space = false;
    bool pending_block = false;  // a run of block boundaries is one line feed
    std::size_t pending_brs = 0; // every <br> is one
    for (char c : s) {
        // Inline tags leave nothing, so "bo<b>ld</b>" stays "bold" here, unlike in the search
        // text.
        if (c == '\x02') continue;
        if (c == '\x01' || c == '\x03') {
            // Blanks ahead of a break are dropped, and so are breaks before the first character.
            pending_space = false;
            if (!out.empty()) {
                if (c == '\x03') ++pending_brs;
                else pending_block = true;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            // Blanks after a break are dropped too. A non-breaking space is not in this list and
            // is kept.
            pending_space = !out.empty() && !pending_block && pending_brs == 0;
            continue;
        }
        // The larger number wins, they are not added: "</p><p>" gives one line feed, "<br><br>"
        // two, and "<br></p>" one. Breaks at the end are never written.
        const std::size_t breaks = std::max<std::size_t>(pending_brs, pending_block ? 1 : 0);
        if (breaks) out.append(breaks, '\n');
        else if (pending_space) out.push_back(' ');
        pending_block = false;
        pending_brs = 0;
        pending_space = false;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> search_body_text(const std::optional<std::string>& body_text,
                                            const std::optional<std::string>& body_html) {
    // A plain body wins even when empty, and is returned as it is, without the currency words the
    // HTML path puts in.
    if (body_text) return body_text;
    if (body_html) return db_html_to_search_text(*body_html);
    return std::nullopt;
}

}  // namespace velta::storage
