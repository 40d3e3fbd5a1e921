#pragma once
// How a model example names its mail: by account and the Message-ID in key
// form (no angle brackets), so one decision is one example whatever form the
// cache held when it was made. The cache keeps the id as the mail carried
// it, so a join with it tries the key with and without angle brackets.

#include <optional>
#include <string>
#include <string_view>

namespace velta::storage {

// "{kind}:{label}:{account}:{key}", or "{kind}:{account}:{key}" without a label.
std::string model_example_id(std::string_view kind, const std::optional<std::string>& label, std::string_view account,
                             std::string_view message_key);

// SQL condition: the cached mail aliased `mail` is the one the example
// aliased `example` names (served by the cache's index on account and id).
std::string cached_mail_of_example(std::string_view mail, std::string_view example);

// SQL condition: the example aliased `example` names the cached mail aliased
// `mail` (served by the examples' index on account and id).
std::string example_of_cached_mail(std::string_view example, std::string_view mail);

// SQL value: the category the user chose for the mail of this account and
// Message-ID (two SQL expressions), NULL without a decision; the later of
// two examples when an older version left one under each form.
std::string chosen_category_of_mail(std::string_view account, std::string_view message_id);

}  // namespace velta::storage
