#pragma once
// Where a POP3 download puts what it fetched: the unique ids already
// downloaded, the import of messages each together with its unique id, and
// forgetting ids that left the server.

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "storage/db/pop3_local.h"

namespace velta::pop3 {

struct ImportedMessage {
    std::uint32_t uid = 0;
    bool automatic = false;  // stored with an automatic-mail kind
};

struct Pop3Fetched {
    std::string uidl;
    std::string raw;
};

// The messages of a batch stored, in order, and the failure that stopped it
// at the next one (none when all were stored).
struct Pop3BatchOutcome {
    std::vector<ImportedMessage> stored;
    std::optional<AppError> failed;
};

class Pop3Store {
public:
    virtual ~Pop3Store() = default;
    virtual Result<storage::Pop3UidlMap> known() = 0;
    // The message and its unique id land together or not at all, so a
    // failure between the two never imports it twice under two UIDs.
    virtual Result<ImportedMessage> import(std::string_view uidl, const std::string& raw, std::int64_t now) = 0;
    // Several messages, each as import() stores it, in one go where the
    // store can: the first failure ends the batch, the ones before it stay.
    virtual Pop3BatchOutcome import_all(const std::vector<Pop3Fetched>& batch, std::int64_t now) {
        Pop3BatchOutcome out;
        for (const Pop3Fetched& m : batch) {
            auto one = import(m.uidl, m.raw, now);
            if (!one) {
                out.failed = std::move(one).error();
                break;
            }
            out.stored.push_back(*one);
        }
        return out;
    }
    // Forgets every unique id not in `keep` (all of them when it is empty).
    virtual Result<> forget_except(const std::unordered_set<std::string>& keep) = 0;
};

}  // namespace velta::pop3
