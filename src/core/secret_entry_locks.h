#pragma once
// One writer at a time per credential-store entry: a save writes its secret
// and then its rows, and undoes the secret when the rows fail; a second save
// of the same entry in between would have its secret undone by the first.
// Held on the blocking pool, where the secret writes run.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velta {

class SecretEntryLocks {
public:
    // Waits until no other holder has the entry; held while the result lives.
    std::shared_ptr<void> hold(std::string_view user);

private:
    std::mutex mu_;
    std::condition_variable freed_;
    std::set<std::string, std::less<>> held_;
};

}  // namespace velta
