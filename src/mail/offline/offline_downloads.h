#pragma once
// The offline mailbox downloads that are running, one per account at most,
// each with the cancel flag its task checks as it proceeds. Process-wide;
// the download task registers itself and leaves when it ends.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velta::mail {

class OfflineDownloads {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    // The new download's cancel flag, or nullptr when one already runs for the account.
    CancelFlag begin(const std::string& account_id);
    void end(const std::string& account_id);
    bool is_running(std::string_view account_id) const;
    // Raises the running download's flag; false when none runs.
    bool cancel(std::string_view account_id);

private:
    mutable std::mutex mu_;
    std::map<std::string, CancelFlag, std::less<>> running_;
};

OfflineDownloads& offline_downloads();

}  // namespace velta::mail
