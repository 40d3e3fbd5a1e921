#include "storage/db/contacts_rebuild.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "json/parse.h"
#include "mail/unicode_text.h"
#include "storage/db/accounts.h"
#include "storage/db/contacts.h"
#include "storage/db/deferred_transaction.h"

namespace velta::storage {

namespace {

struct HistoryRow {
    std::string email;
    std::optional<std::string> name;
    std::int64_t count = 0;
    std::optional<std::int64_t> last_at;
    bool open = false;
    std::optional<std::string> open_name;
};

Result<HistoryRow> history_row(const Row& r) {
    HistoryRow h;
    VELTA_ASSIGN_OR_RETURN(auto email, r.opt_text(0));
    h.email = email.value_or("");
    VELTA_ASSIGN_OR_RETURN(h.name, r.opt_text(1));
    VELTA_ASSIGN_OR_RETURN(h.count, r.int64(2));
    VELTA_ASSIGN_OR_RETURN(h.last_at, r.opt_int64(3));
    VELTA_ASSIGN_OR_RETURN(auto open, r.opt_int64(4));
    h.open = open.value_or(0) != 0;
    VELTA_ASSIGN_OR_RETURN(h.open_name, r.opt_text(5));
    return h;
}

#define VELTA_OPEN "max(e.account_id IN (SELECT account_id FROM c_open))"
#define VELTA_OPENCOND "e.account_id IN (SELECT account_id FROM c_open)"

constexpr std::string_view kSentQuery =
    "SELECT lower(trim(json_extract(j.value, '$.addr'))) AS email, max(json_extract(j.value, '$.name')), count(*), "
    "max(e.received_at), " VELTA_OPEN ", max(CASE WHEN " VELTA_OPENCOND " THEN json_extract(j.value, '$.name') END) "
    "FROM emails_cache e JOIN c_sent s ON s.account_id = e.account_id AND s.folder = e.folder, "
    "json_each(coalesce(e.to_json, '[]') ) j GROUP BY 1 "
    "UNION ALL "
    "SELECT lower(trim(json_extract(j.value, '$.addr'))) AS email, max(json_extract(j.value, '$.name')), count(*), "
    "max(e.received_at), " VELTA_OPEN ", max(CASE WHEN " VELTA_OPENCOND " THEN json_extract(j.value, '$.name') END) "
    "FROM emails_cache e JOIN c_sent s ON s.account_id = e.account_id AND s.folder = e.folder, "
    "json_each(coalesce(e.cc_json, '[]')) j GROUP BY 1";

constexpr std::string_view kReceivedQuery =
    "SELECT lower(trim(e.from_addr)), max(e.from_name), count(*), max(e.received_at), " VELTA_OPEN
    ", max(CASE WHEN " VELTA_OPENCOND " THEN e.from_name END) FROM emails_cache e WHERE e.from_addr IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM c_sent s WHERE s.account_id = e.account_id AND s.folder = e.folder) "
    "AND NOT EXISTS (SELECT 1 FROM c_skip s WHERE s.account_id = e.account_id AND s.folder = e.folder) GROUP BY 1";

#undef VELTA_OPEN
#undef VELTA_OPENCOND

using FolderRef = std::pair<std::string, std::string>;

constexpr std::size_t kRebuildChunk = 500;

}  // namespace

bool is_noreply_address(std::string_view address) {
    std::string_view local = address.substr(0, address.find('@'));
    std::string s;
    for (char c : mail::ascii_lower(local))
        if (c != '-' && c != '.' && c != '_') s += c;
    static constexpr std::array<std::string_view, 10> kNames = {
        "noreply", "donotreply", "nepasrepondre", "mailerdaemon", "postmaster",
        "bounce",  "bounces",    "notification",  "notifications", "noreponse"};
    for (auto n : kNames) {
        if (s == n) return true;
        if (s.size() > n.size() && s.compare(0, n.size(), n) == 0 && s[n.size()] == '+') return true;
    }
    return s.starts_with("noreply") || s.starts_with("bounce");
}

Result<> db_upsert_history_contact(Connection& c, std::string_view address, const std::optional<std::string>& name,
                                   std::optional<std::int64_t> sent, std::optional<std::int64_t> received,
                                   std::optional<std::int64_t> last_at, bool open,
                                   const std::optional<std::string>& open_name) {
    const auto cleaned_open = clean_contact_name(open_name, address);
    const auto cleaned = clean_contact_name(name, address);
    VELTA_TRY(c.execute(
        "INSERT INTO contacts (email, name, sent, received, last_at, shareable, open_name) VALUES (?1, ?2, "
        "coalesce(?3, 0), coalesce(?4, 0), ?5, CASE WHEN ?6 THEN 1 END, ?7) ON CONFLICT(email) DO UPDATE SET "
        "name = coalesce(name, ?2), sent = CASE WHEN ?3 IS NULL THEN sent ELSE max(sent, ?3) END, "
        "received = coalesce(?4, received), last_at = max(coalesce(last_at, 0), coalesce(?5, 0)), "
        "shareable = CASE WHEN ?6 THEN 1 ELSE shareable END, open_name = coalesce(open_name, ?7)",
        {address, cleaned, sent, received, last_at, open, cleaned_open}));
    return db_refresh_contact_search(c, address);
}

Result<std::int64_t> db_rebuild_contacts(Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto accounts, db_list_accounts(db));
    std::set<std::string> own;
    std::vector<std::string> open_ids;
    for (const auto& a : accounts) {
        own.insert(mail::unicode_lower(a.email));
        const bool google_oauth = a.auth_method == AuthMethod::Oauth && a.provider == "google";
        if (!google_oauth) open_ids.push_back(a.id);
    }
    // Reading the history is one hold of the connection; the writes go in
    // chunks with the lock released between them, so other work is not
    // stalled for the whole rebuild. Every write is idempotent: a rebuild cut
    // short is completed by the next one.
    std::vector<HistoryRow> sent_rows, received_rows;
    VELTA_TRY(db.with_connection([&](Connection& c) -> Result<> {
        std::vector<FolderRef> sent_folders, skipped_folders;
        VELTA_TRY(c.for_each_row("SELECT account_id, json FROM folders_cache", {}, [&](const Row& r) -> Result<> {
            VELTA_ASSIGN_OR_RETURN(std::string account, r.text(0));
            VELTA_ASSIGN_OR_RETURN(std::string text, r.text(1));
            auto parsed = json::parse(text);
            if (!parsed.ok() || !parsed->is_array()) return ok();  // no folders known
            for (const auto& f : parsed->as_array()) {
                const json::Value* name = f.find("name");
                const json::Value* role = f.find("role");
                if (!name || !role || !name->is_string() || !role->is_string()) continue;
                const std::string& ro = role->as_string();
                if (ro == "sent") sent_folders.emplace_back(account, name->as_string());
                else if (ro == "spam" || ro == "trash" || ro == "drafts")
                    skipped_folders.emplace_back(account, name->as_string());
            }
            return ok();
        }));
        return with_deferred_transaction(c, [&]() -> Result<> {
            VELTA_TRY(c.execute_batch("CREATE TEMP TABLE IF NOT EXISTS c_sent (account_id TEXT, folder TEXT);"
                                      "CREATE TEMP TABLE IF NOT EXISTS c_skip (account_id TEXT, folder TEXT);"
                                      "CREATE TEMP TABLE IF NOT EXISTS c_open (account_id TEXT);"
                                      "DELETE FROM c_sent; DELETE FROM c_skip; DELETE FROM c_open;"));
            for (const auto& id : open_ids) VELTA_TRY(c.execute("INSERT INTO c_open VALUES (?1)", {id}));
            for (const auto& [a, f] : sent_folders) VELTA_TRY(c.execute("INSERT INTO c_sent VALUES (?1, ?2)", {a, f}));
            for (const auto& [a, f] : skipped_folders) VELTA_TRY(c.execute("INSERT INTO c_skip VALUES (?1, ?2)", {a, f}));
            VELTA_ASSIGN_OR_RETURN(sent_rows, c.query_all(kSentQuery, {}, history_row));
            VELTA_ASSIGN_OR_RETURN(received_rows, c.query_all(kReceivedQuery, {}, history_row));
            return ok();
        });
    }));

    std::map<std::string, HistoryRow> merged;
    for (auto& r : sent_rows) {
        auto [it, added] = merged.try_emplace(r.email);
        HistoryRow& m = it->second;
        if (added) m.email = r.email;
        m.count += r.count;
        if (r.last_at && (!m.last_at || *r.last_at > *m.last_at)) m.last_at = r.last_at;
        if (!m.name) m.name = r.name;
        m.open = m.open || r.open;
        if (!m.open_name) m.open_name = r.open_name;
    }
    // Sent history first: a name learnt from it wins over a sender's own.
    std::vector<std::pair<const HistoryRow*, bool>> writes;
    for (const auto& [email, m] : merged)
        if (is_plausible_address(email) && !own.count(email)) writes.emplace_back(&m, true);
    for (const auto& r : received_rows)
        if (is_plausible_address(r.email) && !own.count(r.email) && !is_noreply_address(r.email))
            writes.emplace_back(&r, false);
    for (std::size_t start = 0; start < writes.size(); start += kRebuildChunk) {
        const std::size_t end = std::min(writes.size(), start + kRebuildChunk);
        VELTA_TRY(db.with_connection([&](Connection& c) {
            return with_deferred_transaction(c, [&]() -> Result<> {
                for (std::size_t i = start; i < end; ++i) {
                    const auto& [h, sent] = writes[i];
                    if (sent)
                        VELTA_TRY(db_upsert_history_contact(c, h->email, h->name, h->count, std::nullopt, h->last_at,
                                                            h->open, h->open_name));
                    else
                        VELTA_TRY(db_upsert_history_contact(c, h->email, h->name, std::nullopt, h->count, h->last_at,
                                                            h->open, h->open_name));
                }
                return ok();
            });
        }));
    }
    return db.with_connection([&](Connection& c) -> Result<std::int64_t> {
        if (open_ids.size() == accounts.size())
            VELTA_TRY(c.execute("UPDATE contacts SET shareable = 1 WHERE shareable IS NULL"));
        return db_count_contacts(c);
    });
}

}  // namespace velta::storage
