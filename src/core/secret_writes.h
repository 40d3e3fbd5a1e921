#pragma once
// Secrets written ahead of the store rows they belong to. When the rows
// cannot be written, or the credential store refuses a later secret, every
// entry already written goes back to what it held: the previous secret put
// back, a new entry removed. So a failed save leaves no secret for a row the
// store does not have and never replaces a working account's secret. An
// entry is held from its write (or the writer's hold) until this goes or is
// undone, so two saves of one account, or a save and any other write of the
// entry, follow each other; when even the undo fails, the entry is left holding the
// previous secret or the new one, never neither.

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"
#include "core/result.h"

namespace velta {

class SecretWrites {
public:
    explicit SecretWrites(CredentialStore& store) : store_(store) {}
    SecretWrites(const SecretWrites&) = delete;
    SecretWrites& operator=(const SecretWrites&) = delete;
    // Puts back whatever was not kept.
    ~SecretWrites();

    // Takes every entry a save of several will write, at once and before
    // the first write (see SecretEntryLocks::hold).
    void hold(std::span<const std::string> users);
    // Writes the entry under the application's service, first waiting for
    // any other writer of it. An entry whose current secret cannot be read
    // is not written: it could not be put back.
    Result<> set(std::string_view user, std::string_view secret);
    // The rows are written: the previous secrets are wiped and forgotten.
    // The entries stay held until this goes, for the writer's last steps.
    void keep();
    // Every entry back as it was, the last written first; a failure is logged.
    void undo();

private:
    struct Written {
        std::string user;
        std::optional<std::string> previous;
        std::string secret;
    };
    void undo_one(Written& w);

    CredentialStore& store_;
    std::vector<Written> written_;
    std::vector<std::shared_ptr<void>> held_;
    std::set<std::string, std::less<>> holding_;
};

}  // namespace velta
