#include "storage/hidden_unread.h"

#include "records/message.h"
#include "storage/db/delivery.h"
#include "storage/db/thread_queries.h"

namespace velta::storage {

Result<std::map<std::string, std::uint32_t>> db_hidden_unread_counts(Db& db, std::string_view account_id) {
    struct Row_ {
        std::string folder;
        EmailSummary summary;
    };
    VELTA_ASSIGN_OR_RETURN(auto rows, db.with_connection([&](Connection& c) {
        return c.query_all(
            "SELECT folder, kind, message_id FROM emails_cache WHERE account_id = ?1 AND kind IS NOT NULL AND seen = 0",
            {account_id}, [](const Row& r) -> Result<Row_> {
                Row_ out;
                VELTA_ASSIGN_OR_RETURN(out.folder, r.text(0));
                VELTA_ASSIGN_OR_RETURN(out.summary.kind, r.opt_text(1));
                VELTA_ASSIGN_OR_RETURN(out.summary.message_id, r.opt_text(2));
                return out;
            });
    }));
    // The list's own resolution: an unresolved report loses its kind.
    std::vector<EmailSummary> reports;
    for (const auto& r : rows)
        if (r.summary.kind == "dsn") reports.push_back(r.summary);
    db_delivery_notice_resolved(db, account_id, reports);
    std::map<std::string, std::uint32_t> out;
    std::size_t next_report = 0;
    for (const auto& r : rows) {
        bool hidden = true;
        if (r.summary.kind == "dsn") hidden = reports[next_report++].kind.has_value();
        if (hidden) ++out[r.folder];
    }
    return out;
}

void subtract_hidden_unread(Db& db, std::string_view account_id, std::vector<Folder>& folders) {
    auto cached = db_hidden_unread_counts(db, account_id);
    if (!cached.ok()) return;
    auto uncached = db_count_hidden_uncached(db, account_id);
    const std::map<std::string, std::uint32_t> none;
    const auto& outside = uncached.ok() ? *uncached : none;
    for (Folder& f : folders) {
        std::uint64_t lower = 0;
        if (auto it = cached->find(f.name); it != cached->end()) lower += it->second;
        if (auto it = outside.find(f.name); it != outside.end()) lower += it->second;
        f.unread = lower >= f.unread ? 0 : static_cast<std::uint32_t>(f.unread - lower);
    }
}

}  // namespace velta::storage
