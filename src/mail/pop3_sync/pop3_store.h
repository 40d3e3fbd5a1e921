#pragma once
// Where a POP3 download puts what it fetched: the unique ids already
// downloaded, the import of one message together with its unique id, and
// forgetting ids that left the server.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/result.h"
#include "storage/db/pop3_local.h"

namespace velta::pop3 {

struct ImportedMessage {
    std::uint32_t uid = 0;
    bool automatic = false;  // stored with an automatic-mail kind
};

class Pop3Store {
public:
    virtual ~Pop3Store() = default;
    virtual Result<storage::Pop3UidlMap> known() = 0;
    // The message and its unique id land together or not at all, so a
    // failure between the two never imports it twice under two UIDs.
    virtual Result<ImportedMessage> import(std::string_view uidl, const std::string& raw, std::int64_t now) = 0;
    // Forgets every unique id not in `keep` (all of them when it is empty).
    virtual Result<> forget_except(const std::unordered_set<std::string>& keep) = 0;
};

}  // namespace velta::pop3
