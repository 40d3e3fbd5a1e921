/*
 * Builds example ids and SQL fragments as text and runs nothing itself. Arguments of the SQL
 * builders are spliced in unquoted, so they must be aliases or expressions written in code, never
 * mail content.
 */
#include "storage/db/example_keys.h"

#include <fmt/format.h>

namespace velta::storage {

std::string model_example_id(std::string_view kind, const std::optional<std::string>& label, std::string_view account,
                             std::string_view message_key) {
    // Kind "category", account "a1" and key "m@x" give "category:a1:m@x"; a label "L" makes it
    // "category:L:a1:m@x".
    return label ? fmt::format("{}:{}:{}:{}", kind, *label, account, message_key)
                 : fmt::format("{}:{}:{}", kind, account, message_key);
}

std::string cached_mail_of_example(std::string_view mail, std::string_view example) {
    return fmt::format("{0}.account_id = {1}.account_id AND {0}.message_id IN ({1}.message_id, '<' || {1}.message_id "
                       "|| '>')",
                       mail, example);
}

std::string example_of_cached_mail(std::string_view example, std::string_view mail) {
    // An example synced from an older version may still carry the brackets.
    return fmt::format("{0}.account_id = {1}.account_id AND {0}.message_id IN ({1}.message_id, TRIM({1}.message_id, "
                       "'<>'))",
                       example, mail);
}

std::string chosen_category_of_mail(std::string_view account, std::string_view message_id) {
    // The inner table is aliased x, so the expressions passed in must not refer to an outer x.
    // json_valid drops malformed data, on which json_extract would raise an error.
    return fmt::format("(SELECT json_extract(x.data, '$.category') FROM model_examples x WHERE x.kind = 'category' "
                       "AND x.account_id = {0} AND x.message_id IN ({1}, TRIM({1}, '<>')) AND json_valid(x.data) "
                       "ORDER BY x.rowid DESC LIMIT 1)",
                       account, message_id);
}

}  // namespace velta::storage
