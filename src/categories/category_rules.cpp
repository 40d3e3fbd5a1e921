#include "categories/category_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "categories/category_name.h"
#include "text/unicode_text.h"

namespace velta::search {

namespace {

constexpr std::string_view kCategoryNames[] = {"primary", "newsletters", "promotions",
                                               "notifications"};

bool is_field(std::string_view f) {
    return f == "from" || f == "body" || f == "domain" || f == "subject" || f == "attachment";
}

}  // namespace

// A mail's fields lowered on first use, once per mail however many
// conditions read them; beside each, whether its ASCII letters lowered in
// place answer a condition, which spares most mails the full lower case.
class LoweredMail {
public:
    struct Slot {
        bool done = false;
        std::optional<std::string> text;
    };
    struct Field {
        std::optional<std::string_view> raw;
        Slot lowered;
        bool fold_checked = false;
        bool foldable = false;  // no code point that the ASCII fold cannot stand in for
    };

    explicit LoweredMail(const RuleTarget& mail)
        : mail_(mail), from_addr_{mail.from_addr}, from_name_{mail.from_name}, subject_{mail.subject},
          body_{mail.body} {}
    const RuleTarget& raw() const { return mail_; }
    Field& from_addr_field() { return from_addr_; }
    Field& from_name_field() { return from_name_; }
    Field& subject_field() { return subject_; }
    Field& body_field() { return body_; }
    const std::optional<std::string>& from_addr() { return lowered(from_addr_); }

    static const std::optional<std::string>& lowered(Field& f) {
        if (!f.lowered.done) {
            if (f.raw) f.lowered.text = mail::unicode_lower(*f.raw);
            f.lowered.done = true;
        }
        return f.lowered.text;
    }
    static bool foldable(Field& f) {
        if (!f.fold_checked) {
            f.foldable = f.raw && !has_ascii_lowering_exception(*f.raw);
            f.fold_checked = true;
        }
        return f.foldable;
    }

private:
    // The only code points whose lower case holds ASCII are U+0130 (an i
    // and a combining dot) and U+212A (k); every other non-ASCII code point
    // lowers to non-ASCII bytes. Without those two, the ASCII runs of a
    // text's lower case are the text's own ASCII runs with A-Z lowered.
    static bool has_ascii_lowering_exception(std::string_view s) {
        return s.find("\xC4\xB0") != std::string_view::npos || s.find("\xE2\x84\xAA") != std::string_view::npos;
    }

    const RuleTarget& mail_;
    Field from_addr_, from_name_, subject_, body_;
};

namespace {

bool contains(const std::optional<std::string>& text, const std::string& needle) {
    return text && text->find(needle) != std::string::npos;
}

char ascii_folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `needle` (lower-case ASCII) occurs in `text` read with A-Z as
// a-z: ascii_lower(text).find(needle) without the copy.
bool contains_ascii_folded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    if (text.size() < needle.size()) return false;
    const char first = needle.front();
    const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    for (std::size_t i = 0, last = text.size() - needle.size(); i <= last; ++i) {
        if (text[i] != first && text[i] != first_upper) continue;
        std::size_t j = 1;
        while (j < needle.size() && ascii_folded(text[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

// Fields up to this long (subjects, previews) are folded into a buffer on
// the stack and searched with memmem, which scans far faster than a loop
// comparing byte by byte; longer ones are searched in place.
constexpr std::size_t kFoldBuffer = 1024;

// Whether every run occurs in `text` read with A-Z as a-z.
bool contains_runs_ascii_folded(std::string_view text, const std::vector<std::string>& runs) {
    if (text.size() > kFoldBuffer) {
        for (const std::string& run : runs)
            if (!contains_ascii_folded(text, run)) return false;
        return true;
    }
    char folded[kFoldBuffer];
    std::size_t i = 0;
    // Eight bytes at a time: a byte's high bit after each sum says whether
    // it is at least 'A' and whether it is above 'Z'; bytes of 0x80 and up
    // stay as they are.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        const std::uint64_t low7 = w & ~kHigh;
        const std::uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;
        const std::uint64_t above_z = low7 + (0x7f - 'Z') * kOnes;
        const std::uint64_t upper = at_least_a & ~above_z & ~w & kHigh;
        w |= upper >> 2;
        std::memcpy(folded + i, &w, 8);
    }
    for (; i < text.size(); ++i) folded[i] = ascii_folded(text[i]);
    for (const std::string& run : runs)
        if (!run.empty() && !memmem(folded, text.size(), run.data(), run.size())) return false;
    return true;
}

// Whether the field's lower case contains `c.value`. Every ASCII run of
// the value has to appear in the field with its ASCII letters lowered; for
// an ASCII value that is the whole answer, and a missing run rules any
// value out before the field is lowered in full.
template <typename C>
bool field_contains(LoweredMail::Field& field, const C& c) {
    if (!field.raw) return false;
    if (!field.lowered.done && LoweredMail::foldable(field)) {
        if (!contains_runs_ascii_folded(*field.raw, c.ascii_runs)) return false;
        if (c.ascii) return true;
    }
    return contains(LoweredMail::lowered(field), c.value);
}

// `c.value` is the condition's value trimmed and lowered.
template <typename C>
bool lowered_condition_matches(const C& c, LoweredMail& mail) {
    const std::string_view field = c.field;
    if (field == "from") return field_contains(mail.from_addr_field(), c) || field_contains(mail.from_name_field(), c);
    if (field == "subject") return field_contains(mail.subject_field(), c);
    if (field == "body") return field_contains(mail.body_field(), c);
    if (field == "domain") {
        std::string_view d = c.value;
        while (d.starts_with('@')) d.remove_prefix(1);
        const auto& addr = mail.from_addr();
        if (!addr) return false;
        const size_t at = addr->rfind('@');
        if (at == std::string::npos) return false;
        const std::string_view dom = std::string_view(*addr).substr(at + 1);
        if (dom == d) return true;
        return dom.size() > d.size() && dom.ends_with(d) && dom[dom.size() - d.size() - 1] == '.';
    }
    if (field == "attachment") return mail.raw().has_attachments;
    return false;
}

std::string lowered_value(const Condition& c) { return mail::unicode_lower(mail::trim_unicode_space(c.value)); }

}  // namespace

bool rule_is_valid(const Rule& rule) {
    if (!mail::category_from_name(rule.category)) return false;
    if (rule.match != "all" && rule.match != "any") return false;
    if (rule.conditions.empty() || rule.conditions.size() > 10) return false;
    for (const Condition& c : rule.conditions) {
        if (!is_field(c.field)) return false;
        if (c.field == "attachment") continue;
        if (mail::trim_unicode_space(c.value).empty() || c.value.size() > 200) return false;
    }
    return true;
}

bool rule_condition_matches(const Condition& c, const RuleTarget& mail) {
    return PreparedRules({Rule{.match = "any", .conditions = {c}}}).rule_matches(0, mail);
}

std::optional<std::string_view> first_matching_rule_category(const std::vector<Rule>& rules,
                                                             const RuleTarget& mail) {
    return PreparedRules(rules).first_category(mail);
}

PreparedRules::PreparedRules(const std::vector<Rule>& rules) {
    rules_.reserve(rules.size());
    for (const Rule& r : rules) {
        Prepared p;
        p.any = r.match == "any";
        const auto n = mail::category_from_name(r.category);
        if (n) p.category = kCategoryNames[*n];
        for (const Condition& c : r.conditions) {
            PreparedCondition pc{c.field, lowered_value(c), {}, false};
            std::size_t start = 0;
            for (std::size_t i = 0; i <= pc.value.size(); ++i) {
                if (i < pc.value.size() && static_cast<unsigned char>(pc.value[i]) < 0x80) continue;
                if (i > start) pc.ascii_runs.push_back(pc.value.substr(start, i - start));
                start = i + 1;
            }
            pc.ascii = pc.ascii_runs.size() == 1 && pc.ascii_runs.front().size() == pc.value.size();
            p.conditions.push_back(std::move(pc));
        }
        rules_.push_back(std::move(p));
    }
}

bool PreparedRules::matches(const Prepared& rule, LoweredMail& mail) {
    auto test = [&](const PreparedCondition& c) { return lowered_condition_matches(c, mail); };
    return rule.any ? std::any_of(rule.conditions.begin(), rule.conditions.end(), test)
                    : std::all_of(rule.conditions.begin(), rule.conditions.end(), test);
}

std::optional<std::string_view> PreparedRules::first_category(const RuleTarget& target) const {
    LoweredMail mail(target);
    for (const Prepared& r : rules_)
        if (matches(r, mail)) return r.category;  // a first match naming no category gives none
    return std::nullopt;
}

bool PreparedRules::rule_matches(std::size_t i, const RuleTarget& target) const {
    LoweredMail mail(target);
    return i < rules_.size() && matches(rules_[i], mail);
}

}  // namespace velta::search
