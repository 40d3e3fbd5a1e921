#pragma once
// Prepared statements of one connection kept for reuse, keyed by their SQL
// text: preparing is a noticeable share of the store's hot loops, and the
// same few texts come back thousands of times.

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velta::storage {

class StatementCache {
public:
    static constexpr std::size_t kDefaultCapacity = 64;

    struct Entry {
        std::string sql;
        sqlite3_stmt* st = nullptr;
        bool in_use = false;
    };

    explicit StatementCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache();

    // The idle statement kept for `sql`, now checked out; null when there is
    // none or it is already checked out (the caller prepares its own).
    Entry* check_out(std::string_view sql);
    // Keeps `st`, just prepared for `sql`, as a checked-out entry, making room
    // by finalizing the least recently used idle one; null when it can't be
    // kept (the text is already there, checked out, or every entry is).
    Entry* adopt(std::string_view sql, sqlite3_stmt* st);
    // A checked-out statement back from its user: reset (which ends any read
    // it still holds) and its bindings cleared; finalized once closed.
    void give_back(Entry* e);
    // Finalizes every idle statement now and the checked-out ones as they
    // come back: the connection is about to close.
    void close();

    std::size_t size() const { return entries_.size(); }

private:
    void erase(std::list<Entry>::iterator it);

    std::size_t capacity_;
    bool closed_ = false;
    // Most recently used first; the index's keys view the entries' own text.
    std::list<Entry> entries_;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace velta::storage
