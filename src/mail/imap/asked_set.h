#pragma once
// The message numbers or UIDs a FETCH asked for. An answer about any other
// message is kept out: a hostile server could otherwise fill the store with
// mail nobody asked for.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/response.h"

namespace velta::imap {

class AskedSet {
public:
    // A set's text as sent: "1:3,7,9:*" ("*" stands for any number above).
    static AskedSet of_text(std::string_view set);
    static AskedSet of_list(const std::vector<std::uint32_t>& numbers);
    bool contains(std::uint32_t n) const;

private:
    void add(std::uint32_t from, std::uint32_t to);
    void settle();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // sorted, disjoint
};

// The FETCH responses about asked messages: by UID (a response without one
// is left out) or by message number.
enum class AskedBy { Uid, Number };
std::vector<Response> keep_asked(std::vector<Response> items, const AskedSet& asked, AskedBy by);

}  // namespace velta::imap
