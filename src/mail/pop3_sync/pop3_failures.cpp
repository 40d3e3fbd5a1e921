/*
 * Keeps the counts in one process-wide map keyed by account and unique id.
 */
#include "mail/pop3_sync/pop3_failures.h"

namespace velta::pop3 {

std::uint32_t Pop3FailureCounts::record_failure(std::string_view account_id, std::string_view uidl) {
    std::lock_guard lock(mu_);
    // A missing key starts at 0, so the first failure answers 1.
    return ++counts_[{std::string(account_id), std::string(uidl)}];
}

void Pop3FailureCounts::clear(std::string_view account_id, std::string_view uidl) {
    std::lock_guard lock(mu_);
    counts_.erase({std::string(account_id), std::string(uidl)});
}

bool Pop3FailureCounts::passed_over(std::string_view account_id, std::string_view uidl) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(std::pair<std::string, std::string>{std::string(account_id), std::string(uidl)});
    // Counts 1 and 2 still get another try; from 3 on the message is passed over until clear()
    // erases its entry.
    return it != counts_.end() && it->second >= kPassOverAfter;
}

Pop3FailureCounts& pop3_failure_counts() {
    static Pop3FailureCounts counts;
    return counts;
}

}  // namespace velta::pop3
