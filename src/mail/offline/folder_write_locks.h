#pragma once
// One writer at a time brings a folder's cached rows in line with the server.
// A page fetch and the offline download both ask the server and then write
// what they saw; without the lock an older answer stored after a newer one
// brings back a message another client has expunged, or removes one that
// has just arrived. Hold the lock from the question to the server to the end
// of the write, never across a long transfer.
//
//   auto guard = co_await locks->lock(account_id, folder);

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/async.h"
#include "core/async_mutex.h"

namespace velta::mail {

class FolderWriteLocks {
public:
    Task<AsyncMutex::Guard> lock(std::string_view account_id, std::string_view folder);

private:
    std::mutex mu_;
    // Never erased, so a guard always outlives its mutex: one per folder seen.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<AsyncMutex>> locks_;
};

// Takes the folder's lock when `locks` is set; an empty guard otherwise.
Task<AsyncMutex::Guard> lock_folder_writes(const std::shared_ptr<FolderWriteLocks>& locks, std::string account_id,
                                           std::string folder);

}  // namespace velta::mail
