/*
 * Keeps a connection's prepared statements in a list, latest checked out first, with an index from
 * SQL text into it. A statement is checked out or adopted, used by one holder, then given back.
 * After closing, no entry is handed out, and returning ones are finalized.
 */
#include "storage/statement_cache.h"

namespace velta::storage {

StatementCache::~StatementCache() {
    for (Entry& e : entries_) sqlite3_finalize(e.st);
}

StatementCache::Entry* StatementCache::check_out(std::string_view sql) {
    if (closed_) return nullptr;
    auto found = index_.find(sql);
    if (found == index_.end() || found->second->in_use) return nullptr;
    auto it = found->second;
    it->in_use = true;
    // Splicing moves the node without copying it, so the iterator and the text viewed by the index
    // key stay valid.
    entries_.splice(entries_.begin(), entries_, it);
    return &*it;
}

StatementCache::Entry* StatementCache::adopt(std::string_view sql, sqlite3_stmt* st) {
    if (closed_ || capacity_ == 0 || index_.contains(sql)) return nullptr;
    if (entries_.size() >= capacity_) {
        auto victim = entries_.end();
        for (auto it = entries_.end(); it != entries_.begin();) {
            --it;
            if (!it->in_use) {
                victim = it;
                break;
            }
        }
        if (victim == entries_.end()) return nullptr;
        sqlite3_finalize(victim->st);
        erase(victim);
    }
    entries_.push_front(Entry{std::string(sql), st, true});
    auto it = entries_.begin();
    // The key must view the entry's own string, because the caller's text may not last as long.
    index_.emplace(std::string_view(it->sql), it);
    return &*it;
}

void StatementCache::give_back(Entry* e) {
    sqlite3_reset(e->st);
    sqlite3_clear_bindings(e->st);
    e->in_use = false;
    if (!closed_) return;
    auto found = index_.find(e->sql);
    sqlite3_finalize(e->st);
    erase(found->second);
}

void StatementCache::close() {
    closed_ = true;
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (!it->in_use) {
            sqlite3_finalize(it->st);
            erase(it);
        }
        it = next;
    }
}

void StatementCache::erase(std::list<Entry>::iterator it) {
    // The index goes first: its key views text that dies with the entry.
    index_.erase(std::string_view(it->sql));
    entries_.erase(it);
}

}  // namespace velta::storage
