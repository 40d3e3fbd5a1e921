/*
 * Matches mail against the user's category rules, where the first matching rule in list order
 * decides. PreparedRules trims and lowers the condition values once, and LoweredMail lowers the
 * mail's fields on demand, so both sides are compared in the same lowered form. rule_is_valid is a
 * separate check that neither the constructor nor the matching calls.
 */
#include "search/category_rules.h"

#include <algorithm>

#include "mail/security/category_name.h"
#include "mail/unicode_text.h"

namespace velta::search {

namespace {

// Indexed by the number category_from_name returns, so the order has to follow that numbering.
constexpr std::string_view kCategoryNames[] = {"primary", "newsletters", "promotions",
                                               "notifications"};

// Has to list the same fields as lowered_condition_matches, where an unlisted field matches
// nothing.
bool is_field(std::string_view f) {
    return f == "from" || f == "body" || f == "domain" || f == "subject" || f == "attachment";
}

}  // namespace

// A mail's fields lowered on first use, once per mail however many
// conditions read them.
class LoweredMail {
public:
    // Keeps a reference, so the RuleTarget must outlive this object.
    explicit LoweredMail(const RuleTarget& mail) : mail_(mail) {}
    const RuleTarget& raw() const { return mail_; }
    const std::optional<std::string>& from_addr() { return lowered(mail_.from_addr, from_addr_); }
    const std::optional<std::string>& from_name() { return lowered(mail_.from_name, from_name_); }
    const std::optional<std::string>& subject() { return lowered(mail_.subject, subject_); }
    const std::optional<std::string>& body() { return lowered(mail_.body, body_); }

private:
    struct Slot {
        // Kept apart from text because an empty text may also mean that the mail lacks the field.
        bool done = false;
        std::optional<std::string> text;
    };
    static const std::optional<std::string>& lowered(const std::optional<std::string_view>& in, Slot& slot) {
        if (!slot.done) {
            if (in) slot.text = mail::unicode_lower(*in);
            slot.done = true;
        }
        return slot.text;
    }
    const RuleTarget& mail_;
    Slot from_addr_, from_name_, subject_, body_;
};

namespace {

// A missing field does not match. An empty needle would match any field that is present, which is
// why rule_is_valid refuses blank values.
bool contains(const std::optional<std::string>& text, const std::string& needle) {
    return text && text->find(needle) != std::string::npos;
}

// `value` is the condition's value trimmed and lowered.
bool lowered_condition_matches(std::string_view field, const std::string& value, LoweredMail& mail) {
    if (field == "from") return contains(mail.from_addr(), value) || contains(mail.from_name(), value);
    if (field == "subject") return contains(mail.subject(), value);
    if (field == "body") return contains(mail.body(), value);
    if (field == "domain") {
        std::string_view d = value;
        while (d.starts_with('@')) d.remove_prefix(1);
        const auto& addr = mail.from_addr();
        if (!addr) return false;
        // The last '@' separates the domain, so an earlier one in the local part does no harm.
        const size_t at = addr->rfind('@');
        if (at == std::string::npos) return false;
        const std::string_view dom = std::string_view(*addr).substr(at + 1);
        if (dom == d) return true;
        // Accepts subdomains only at a dot: for "b.c", the domain "a.b.c" matches but "xb.c" does
        // not. The strict size test comes first because equal lengths would make the index wrap
        // below zero.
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
        // The value of an attachment condition is not read when matching, so it may be blank or
        // long.
        if (c.field == "attachment") continue;
        // Blankness is judged after trimming, but the limit of 200 applies to the value as given.
        if (mail::trim_unicode_space(c.value).empty() || c.value.size() > 200) return false;
    }
    return true;
}

bool rule_condition_matches(const Condition& c, const RuleTarget& mail) {
    LoweredMail lowered(mail);
    return lowered_condition_matches(c.field, lowered_value(c), lowered);
}

std::optional<std::string_view> first_matching_rule_category(const std::vector<Rule>& rules,
                                                             const RuleTarget& mail) {
    // Prepares the whole list on each call; for many mails, build one PreparedRules and reuse it.
    return PreparedRules(rules).first_category(mail);
}

// Adds an entry for every rule, including one with an unknown category, so that the index taken by
// rule_matches is the position in the given list.
PreparedRules::PreparedRules(const std::vector<Rule>& rules) {
    rules_.reserve(rules.size());
    for (const Rule& r : rules) {
        Prepared p;
        // Any match word other than "any" is treated as "all".
        p.any = r.match == "any";
        const auto n = mail::category_from_name(r.category);
        if (n) p.category = kCategoryNames[*n];
        for (const Condition& c : r.conditions) p.conditions.emplace_back(c.field, lowered_value(c));
        rules_.push_back(std::move(p));
    }
}

bool PreparedRules::matches(const Prepared& rule, LoweredMail& mail) {
    auto test = [&](const std::pair<std::string, std::string>& c) {
        return lowered_condition_matches(c.first, c.second, mail);
    };
    // Without conditions, all_of gives true and any_of gives false, so an empty "all" rule would
    // match every mail; rule_is_valid demands at least one condition.
    return rule.any ? std::any_of(rule.conditions.begin(), rule.conditions.end(), test)
                    : std::all_of(rule.conditions.begin(), rule.conditions.end(), test);
}

std::optional<std::string_view> PreparedRules::first_category(const RuleTarget& target) const {
    // Shared by all the rules in the loop, which is what limits the lowering to once per field.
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
