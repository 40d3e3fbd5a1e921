/*
 * Unfolds the whole text first, then reads it line by line into one Card. A BEGIN:VCARD line or
 * the end of the text flushes that card into the result, and END lines play no part. Names and
 * addresses are paired only at the flush, so FN may come before or after EMAIL.
 */
#include "carddav/vcard.h"

#include "core/ascii_case.h"
#include "core/unicode_trim.h"

namespace velta::carddav {

namespace {

// One pass from left to right; text put in is not searched again. `from` must not be empty, or the
// search would never advance.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (s.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    while (true) {
        auto hit = s.find(from, at);
        if (hit == std::string::npos) break;
        out.append(s, at, hit - at);
        out.append(to);
        at = hit + from.size();
    }
    out.append(s, at, std::string::npos);
    s = std::move(out);
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view trim(std::string_view s) { return trim_unicode_whitespace(s); }

struct Card {
    std::vector<std::string> addresses;
    std::optional<std::string> name;
};

// Gives each address a copy of the name; a card without addresses adds nothing. The reset keeps a
// name from passing to the next card.
void flush(Card& card, std::vector<VcardEntry>& out) {
    for (auto& a : card.addresses) out.emplace_back(std::move(a), card.name);
    card = Card{};
}

}  // namespace

std::vector<VcardEntry> parse_vcard(std::string_view input) {
    std::string text(input);
    // Joins folded lines: "FN:An", a line break and " na" become "FN:Anna". The CRLF forms go
    // first, because removing "\n " alone would leave a '\r' inside the value.
    replace_all(text, "\r\n ", "");
    replace_all(text, "\r\n\t", "");
    replace_all(text, "\n ", "");
    replace_all(text, "\n\t", "");

    std::vector<VcardEntry> out;
    Card card;
    // `rest`, and the views cut from it below, point into `text`, which must not change from here
    // on.
    std::string_view rest = text;
    while (!rest.empty()) {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);

        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // Parameters are cut off before the group, so a dot inside a parameter is not mistaken for
        // the group's: "item1.EMAIL;TYPE=work" becomes "EMAIL".
        name = name.substr(0, name.find(';'));
        if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
        const std::string property = upper_ascii(name);

        if (property == "BEGIN") {
            // Each card names its own addresses: a new card starts here.
            if (ascii_iequals(trim(value), "VCARD")) flush(card, out);
        } else if (property == "EMAIL") {
            std::string_view v = trim(value);
            while (v.substr(0, 7) == "mailto:") v.remove_prefix(7);
            // Trimmed again because space may follow the prefix. A value left without '@' is
            // ignored.
            v = trim(v);
            if (!v.empty() && v.find('@') != std::string_view::npos) card.addresses.emplace_back(v);
        } else if (property == "FN") {
            // Undoes the escapes: "Doe\, Ann" becomes "Doe, Ann", and an escaped line break
            // becomes a space. If FN occurs twice the last one counts, and a blank one clears the
            // name.
            std::string v(value);
            replace_all(v, "\\,", ",");
            replace_all(v, "\\;", ";");
            replace_all(v, "\\n", " ");
            replace_all(v, "\\\\", "\\");
            std::string_view t = trim(v);
            card.name = t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
        }
    }
    // No BEGIN follows the last card, so without this flush its addresses would be lost.
    flush(card, out);
    return out;
}

}  // namespace velta::carddav
