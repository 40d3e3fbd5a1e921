#pragma once
// The user's category rules: conditions on sender, subject, preview text or
// attachments that force a smart category onto mail.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::search {

inline constexpr size_t kMaxCategoryRules = 200;

struct Condition {
    std::string field;  // from, body, domain, subject, attachment
    std::string value;
};

struct Rule {
    std::string id;
    std::string match = "all";  // "any": one condition suffices
    std::vector<Condition> conditions;
    std::string category;
};

// The facts of one mail that rules are tested against.
struct RuleTarget {
    std::optional<std::string_view> from_addr;
    std::optional<std::string_view> from_name;
    std::optional<std::string_view> subject;
    std::optional<std::string_view> body;  // the preview snippet
    bool has_attachments = false;
};

bool rule_is_valid(const Rule& rule);
bool rule_condition_matches(const Condition& c, const RuleTarget& mail);
// The category of the first matching rule (one of the four constant names),
// or none; a first match naming anything else also gives none.
std::optional<std::string_view> first_matching_rule_category(const std::vector<Rule>& rules,
                                                             const RuleTarget& mail);

class LoweredMail;

// The rules with their values trimmed and lowered once, for passes over
// many mails; each mail's fields are lowered once however many rules read
// them. Same answers as the functions above.
class PreparedRules {
public:
    explicit PreparedRules(const std::vector<Rule>& rules);
    std::optional<std::string_view> first_category(const RuleTarget& mail) const;
    // Whether the i-th rule matches, whatever category it names.
    bool rule_matches(std::size_t i, const RuleTarget& mail) const;

private:
    struct PreparedCondition {
        std::string field;
        std::string value;                    // trimmed and lowered
        std::vector<std::string> ascii_runs;  // the value's maximal ASCII runs
        bool ascii = false;                   // the value is one ASCII run
    };
    struct Prepared {
        bool any = false;
        std::optional<std::string_view> category;  // none when the rule names no known category
        std::vector<PreparedCondition> conditions;
    };
    static bool matches(const Prepared& rule, LoweredMail& mail);
    std::vector<Prepared> rules_;
};

}  // namespace velta::search
