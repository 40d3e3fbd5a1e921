#include "search/category_rules.h"

#include <algorithm>

#include "mail/security/category_name.h"
#include "mail/unicode_text.h"

namespace velta::search {

namespace {

constexpr std::string_view kCategoryNames[] = {"primary", "newsletters", "promotions",
                                               "notifications"};

bool is_field(std::string_view f) {
    return f == "from" || f == "body" || f == "domain" || f == "subject" || f == "attachment";
}

bool contains_lower(const std::optional<std::string_view>& text, const std::string& needle) {
    return text && mail::unicode_lower(*text).find(needle) != std::string::npos;
}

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
    std::string v = mail::unicode_lower(mail::trim_unicode_space(c.value));
    if (c.field == "from") {
        if (contains_lower(mail.from_addr, v)) return true;
        return contains_lower(mail.from_name, v);
    }
    if (c.field == "subject") return contains_lower(mail.subject, v);
    if (c.field == "body") return contains_lower(mail.body, v);
    if (c.field == "domain") {
        std::string_view d = v;
        while (d.starts_with('@')) d.remove_prefix(1);
        if (!mail.from_addr) return false;
        size_t at = mail.from_addr->rfind('@');
        if (at == std::string_view::npos) return false;
        std::string dom = mail::unicode_lower(mail.from_addr->substr(at + 1));
        if (dom == d) return true;
        return dom.size() > d.size() && dom.ends_with(d) && dom[dom.size() - d.size() - 1] == '.';
    }
    if (c.field == "attachment") return mail.has_attachments;
    return false;
}

std::optional<std::string_view> first_matching_rule_category(const std::vector<Rule>& rules,
                                                             const RuleTarget& mail) {
    for (const Rule& r : rules) {
        bool matched;
        if (r.match == "any") {
            matched = std::any_of(r.conditions.begin(), r.conditions.end(),
                                  [&](const Condition& c) { return rule_condition_matches(c, mail); });
        } else {
            matched = std::all_of(r.conditions.begin(), r.conditions.end(),
                                  [&](const Condition& c) { return rule_condition_matches(c, mail); });
        }
        if (!matched) continue;
        if (auto n = mail::category_from_name(r.category)) return kCategoryNames[*n];
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velta::search
