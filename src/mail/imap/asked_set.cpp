/*
 * Keeps the message numbers a command named as ranges and tells whether a server's answer is about
 * one of them. asked_scope builds the ranges from the command's set text, with add for each item
 * and one settle after the last; AskedScope::covers then looks up the answer's number or UID with
 * contains. contains searches by halves, so it relies on settle having sorted and merged the
 * ranges.
 */
#include "mail/imap/asked_set.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/ascii_case.h"

namespace velta::imap {

namespace {

// With "*" as the highest 32-bit value, "9:*" holds 9 and every number above it.
constexpr std::uint32_t kStar = std::numeric_limits<std::uint32_t>::max();

std::uint32_t number_of(std::string_view t) {
    if (t == "*") return kStar;
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // Text that is not wholly a number, such as "12x", or one too large for 32 bits gives 0.
    return ec == std::errc() && p == t.data() + t.size() ? n : 0;
}

}  // namespace

void AskedSet::add(std::uint32_t from, std::uint32_t to) {
    // A range may be written either way round: "7:3" means 3 to 7.
    if (from > to) std::swap(from, to);
    if (from == 0) from = 1;  // 0 is no message
    if (to == 0) return;
    ranges_.emplace_back(from, to);
}

void AskedSet::settle() {
    std::sort(ranges_.begin(), ranges_.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& r : ranges_) {
        // Ranges that touch are merged too: 1-3 and 4-6 become 1-6. The sum is 64-bit because
        // kStar + 1 would wrap to 0 in 32 bits.
        if (!merged.empty() && r.first <= merged.back().second + std::uint64_t{1})
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    ranges_ = std::move(merged);
}

AskedSet AskedSet::of_text(std::string_view set) {
    AskedSet out;
    while (!set.empty()) {
        const auto comma = set.find(',');
        const std::string_view item = set.substr(0, comma);
        set = comma == std::string_view::npos ? std::string_view{} : set.substr(comma + 1);
        const auto colon = item.find(':');
        if (colon == std::string_view::npos)
            out.add(number_of(item), number_of(item));
        else
            out.add(number_of(item.substr(0, colon)), number_of(item.substr(colon + 1)));
    }
    out.settle();
    return out;
}

AskedSet AskedSet::of_list(const std::vector<std::uint32_t>& numbers) {
    AskedSet out;
    for (std::uint32_t n : numbers) out.add(n, n);
    out.settle();
    return out;
}

bool AskedSet::contains(std::uint32_t n) const {
    // The pair sorts after any range starting at n, so one step back gives the last range starting
    // at or below n. With 1-3 and 7-9, 8 lands on 7-9 and is found; 5 lands on 1-3 and is not.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), std::pair{n, kStar});
    if (it == ranges_.begin()) return false;
    --it;
    return n >= it->first && n <= it->second;
}

bool AskedScope::covers(const Response& r) const {
    if (by == AskedBy::Number) return set.contains(r.fetch.seq);
    return r.fetch.uid && set.contains(*r.fetch.uid);
}

bool names_messages(const Command& cmd) {
    const std::string& verb = cmd.verb();
    return ascii_iequals(verb, "FETCH") || ascii_iequals(verb, "UID FETCH") || ascii_iequals(verb, "STORE") ||
           ascii_iequals(verb, "UID STORE");
}

std::optional<AskedScope> asked_scope(const Command& cmd) {
    if (!names_messages(cmd) || !cmd.message_set()) return std::nullopt;
    const bool by_uid = cmd.verb().size() > 4 && ascii_iequals(std::string_view(cmd.verb()).substr(0, 4), "UID ");
    return AskedScope{AskedSet::of_text(*cmd.message_set()), by_uid ? AskedBy::Uid : AskedBy::Number};
}

}  // namespace velta::imap
