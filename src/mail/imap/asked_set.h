#pragma once
// The message numbers or UIDs a FETCH or STORE named. The session keeps
// every FETCH answer about any other message out of that command's answer:
// a hostile server could otherwise fill the store with mail nobody asked
// for, or have it counted and fetched.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap/command.h"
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

// By UID for the UID forms (an answer without one is left out), else by
// message number.
enum class AskedBy { Uid, Number };

struct AskedScope {
    AskedSet set;
    AskedBy by = AskedBy::Uid;
    bool covers(const Response& fetch) const;
};

// FETCH and STORE, plain or UID: the commands whose FETCH answers are about
// the messages they name. Other commands' FETCH answers (IDLE, NOOP) are the
// server's own news.
bool names_messages(const Command& cmd);
// The scope of such a command; none when it names no set.
std::optional<AskedScope> asked_scope(const Command& cmd);

}  // namespace velta::imap
