#pragma once
// What one POP3 download did.

#include <cstdint>

namespace velta::pop3 {

struct Pop3SyncStats {
    std::uint64_t new_count = 0;        // ordinary mail, raw-only messages included
    std::uint64_t automatic_count = 0;  // receipts, reports, reactions, calendar replies, auto-replies
    std::uint64_t deleted_count = 0;    // distinct unique ids removed from the server
    bool more = false;                  // new messages were left for a later run

    bool operator==(const Pop3SyncStats&) const = default;
};

}  // namespace velta::pop3
