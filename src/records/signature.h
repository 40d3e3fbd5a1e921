#pragma once
// A named signature of a mail account; at most one per account is its default.

#include <cstdint>
#include <string>

namespace velta {

struct Signature {
    std::string id;
    std::string account_id;
    std::string name;
    std::string body;
    bool is_default = false;
    std::int64_t created_at = 0;

    bool operator==(const Signature&) const = default;
};

}  // namespace velta
