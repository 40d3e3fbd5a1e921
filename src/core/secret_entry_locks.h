#pragma once
// One writer at a time per credential-store entry: a save writes its secret
// and then its rows, and undoes the secret when the rows fail; any other
// write of the same entry in between would be undone by it, or undo it.
// Every write of an entry holds it. Held on the blocking pool, where the
// secret writes run.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace velta {

class SecretEntryLocks {
public:
    // Waits until no other holder has any of the entries, then takes them
    // all at once; held while the result lives. A writer of several entries
    // never holds some while it waits for others, so two writers cannot wait
    // on each other whatever order they name their entries in.
    std::shared_ptr<void> hold(std::span<const std::string> users);
    std::shared_ptr<void> hold(std::string_view user);
    // How many writers wait for an entry someone else holds (lets a test see
    // a writer wait).
    std::size_t waiting();

private:
    std::mutex mu_;
    std::condition_variable freed_;
    std::set<std::string, std::less<>> held_;
    std::size_t waiting_ = 0;
};

}  // namespace velta
