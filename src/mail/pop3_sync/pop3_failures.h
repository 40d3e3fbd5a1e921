#pragma once
// Messages that keep failing a download (a RETR that fails, over the size
// limit or otherwise, or an import that fails): counted per account and unique id, so that one message
// cannot stop the rest of a mailbox from coming in. Process-wide, behind a
// mutex held for one lookup.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace velta::pop3 {

class Pop3FailureCounts {
public:
    static constexpr std::uint32_t kPassOverAfter = 3;

    // The number of runs in a row this message has now failed.
    std::uint32_t record_failure(std::string_view account_id, std::string_view uidl);
    void clear(std::string_view account_id, std::string_view uidl);
    // Failed kPassOverAfter runs in a row: later runs leave it on the server.
    bool passed_over(std::string_view account_id, std::string_view uidl) const;

private:
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::uint32_t, std::less<>> counts_;
};

Pop3FailureCounts& pop3_failure_counts();

}  // namespace velta::pop3
