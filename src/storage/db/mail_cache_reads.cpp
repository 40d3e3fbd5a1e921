/*
 * Answers questions about cached mail from emails_cache and cached folder lists from
 * folders_cache. Rows are mapped to records by column position inside a connection callback; where
 * extras, labels or calendar candidates are needed, a second call on the Db follows after that
 * callback has ended. Missing rows give an empty optional or container, while SQL errors are
 * passed up. Stored JSON that does not parse counts as absent and not as an error. The server
 * comparison and the rule preview filter in C++ while they walk the rows.
 */
#include "storage/db/mail_cache_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "json/convert.h"
#include "message/generated_html.h"
#include "message/svg_raster.h"
#include "storage/db/categories.h"
#include "storage/db/delivery.h"
#include "storage/db/mail_extras.h"
#include "storage/db/mail_labels.h"
#include "storage/row_helpers.h"

namespace velta::storage {

namespace {

// SQLite limits the parameters of one statement. A full chunk binds 402: the account, the folder
// and 400 uids.
constexpr std::size_t kKindChunk = 400;

// SQLite integers are read as 64 bits, while uids and counts here are 32. Higher bits are cut off
// without an error, so 4294967296 would become 0.
std::uint32_t low32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// Stored JSON that cannot be read gives the empty value, never an error.
template <class T>
T json_or_default(const std::optional<std::string>& text) {
    // A NULL column and unreadable text both end as T{}, so callers cannot tell the two apart.
    if (!text) return T{};
    auto v = json::from_text<T>(*text);
    return v.ok() ? std::move(*v) : T{};
}

// Expects the uid as the first column of the query. Repeated uids collapse, and the result is in
// ascending order.
Result<std::set<std::uint32_t>> uid_set(Connection& c, std::string_view sql, Params params) {
    std::set<std::uint32_t> out;
    VELTA_TRY(c.for_each_row(sql, params, [&](const Row& r) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(0));
        out.insert(low32(uid));
        return ok();
    }));
    return out;
}

}  // namespace

Result<std::optional<EmailDetail>> db_get_cached_email(Db& db, std::string_view account_id, std::string_view folder,
                                                       std::uint32_t uid) {
    VELTA_ASSIGN_OR_RETURN(
        auto found,
        db.with_connection([&](Connection& c) -> Result<std::optional<EmailDetail>> {
            // The numbers passed to the row readers below are positions in this list, so a column
            // added anywhere but at the end shifts those after it.
            VELTA_ASSIGN_OR_RETURN(
                Statement st,
                c.prepare("SELECT message_id, from_addr, from_name, subject, received_at, seen, flagged, body_text, "
                          "body_html, attachments_json, to_json, cc_json, body_cached_at, references_json, receipt_to, "
                          "mdn_sent, meta_json, answered, forwarded, security_json FROM emails_cache WHERE account_id "
                          "= ?1 AND folder = ?2 AND uid = ?3"));
            VELTA_TRY(st.bind({account_id, folder, uid}));
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) return std::optional<EmailDetail>{};
            const Row r = st.row();
            VELTA_ASSIGN_OR_RETURN(auto cached_at, r.opt_int64(12));
            // A mail can be in the cache for the list without its body. Without this test it would
            // open as a mail with an empty body; as a miss, it tells the caller that the body is
            // still lacking.
            if (!cached_at) return std::optional<EmailDetail>{};
            EmailDetail d;
            d.uid = uid;
            d.folder = std::string(folder);
            VELTA_ASSIGN_OR_RETURN(d.message_id, r.opt_text(0));
            VELTA_ASSIGN_OR_RETURN(auto from_addr, r.opt_text(1));
            VELTA_ASSIGN_OR_RETURN(auto from_name, r.opt_text(2));
            // A sender name without an address is dropped, since the sender is set only when there
            // is an address.
            if (from_addr) d.from = EmailAddress{std::move(from_name), std::move(*from_addr)};
            VELTA_ASSIGN_OR_RETURN(d.subject, r.opt_text(3));
            VELTA_ASSIGN_OR_RETURN(d.date, r.opt_int64(4));
            VELTA_ASSIGN_OR_RETURN(d.seen, r.boolean(5));
            VELTA_ASSIGN_OR_RETURN(d.flagged, r.boolean(6));
            VELTA_ASSIGN_OR_RETURN(d.body_text, r.opt_text(7));
            VELTA_ASSIGN_OR_RETURN(d.body_html, r.opt_text(8));
            VELTA_ASSIGN_OR_RETURN(auto attachments, r.opt_text(9));
            VELTA_ASSIGN_OR_RETURN(auto to, r.opt_text(10));
            VELTA_ASSIGN_OR_RETURN(auto cc, r.opt_text(11));
            VELTA_ASSIGN_OR_RETURN(auto references, r.opt_text(13));
            VELTA_ASSIGN_OR_RETURN(d.receipt_to, r.opt_text(14));
            VELTA_ASSIGN_OR_RETURN(d.mdn_sent, r.boolean(15));
            VELTA_ASSIGN_OR_RETURN(auto meta, r.opt_text(16));
            VELTA_ASSIGN_OR_RETURN(bool answered, r.boolean(17));
            VELTA_ASSIGN_OR_RETURN(bool forwarded, r.boolean(18));
            VELTA_ASSIGN_OR_RETURN(auto security, r.opt_text(19));
            d.attachments = json_or_default<std::vector<Attachment>>(attachments);
            d.to = json_or_default<std::vector<EmailAddress>>(to);
            d.cc = json_or_default<std::vector<EmailAddress>>(cc);
            d.references = json_or_default<std::vector<std::string>>(references);
            d.meta = json_or_default<MailMeta>(meta);
            // Answered and forwarded have columns of their own, which win over whatever the meta
            // JSON says. They must be set after d.meta is assigned, because that replaces the
            // whole struct.
            d.meta.answered = answered;
            d.meta.forwarded = forwarded;
            if (security) {
                // Handled apart from the other JSON columns: when the text is NULL or unreadable,
                // d.security is left untouched and no default value is assigned to it.
                auto s = json::from_text<MailSecurity>(*security);
                if (s.ok()) d.security = std::move(*s);
            }
            // These two steps change only the record being returned; the stored row keeps its
            // attachments and bodies as they were.
            mail::rasterize_svg_parts(d.attachments);
            mail::drop_generated_html_bodies(d.body_text, d.body_html, d.attachments);
            return std::optional<EmailDetail>{std::move(d)};
        }));
    // A miss ends here. The extras are applied outside the callback above, by a function that
    // takes the Db and not the open connection, and a failure there fails the whole read.
    if (!found) return found;
    VELTA_ASSIGN_OR_RETURN(EmailDetail completed, db_apply_mail_extras(db, account_id, folder, std::move(*found)));
    found = std::move(completed);
    return found;
}

Result<std::vector<EmailSummary>> db_list_cached_emails(Db& db, std::string_view account_id, std::string_view folder,
                                                        std::uint32_t limit, std::uint32_t offset) {
    // The category expression is spliced in as column 10 and must yield exactly one column, or the
    // positions read below no longer fit. Sorting by uid after the date gives mails of equal date
    // a fixed order, so that paging by offset does not repeat or skip them while the cache is
    // unchanged. Mails without a date come last.
    const std::string sql = fmt::format(
        "SELECT uid, message_id, from_addr, from_name, subject, snippet, received_at, seen, flagged, has_attachments, "
        "{}, kind, in_reply_to, thread_refs, answered, forwarded, priority, expires_at FROM emails_cache "
        "WHERE account_id = ?1 AND folder = ?2 ORDER BY received_at DESC, uid DESC LIMIT ?3 OFFSET ?4",
        kEffectiveCategorySql);
    VELTA_ASSIGN_OR_RETURN(auto page, db.with_connection([&](Connection& c) {
        return c.query_all(sql, {account_id, folder, limit, offset}, [&](const Row& r) -> Result<EmailSummary> {
            EmailSummary s;
            VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(0));
            s.uid = low32(uid);
            s.folder = std::string(folder);
            VELTA_ASSIGN_OR_RETURN(s.message_id, r.opt_text(1));
            VELTA_ASSIGN_OR_RETURN(s.from_addr, r.opt_text(2));
            VELTA_ASSIGN_OR_RETURN(s.from_name, r.opt_text(3));
            VELTA_ASSIGN_OR_RETURN(s.subject, r.opt_text(4));
            VELTA_ASSIGN_OR_RETURN(s.snippet, r.opt_text(5));
            VELTA_ASSIGN_OR_RETURN(s.received_at, r.opt_int64(6));
            VELTA_ASSIGN_OR_RETURN(s.seen, r.boolean(7));
            VELTA_ASSIGN_OR_RETURN(s.flagged, r.boolean(8));
            VELTA_ASSIGN_OR_RETURN(s.has_attachments, r.boolean(9));
            VELTA_ASSIGN_OR_RETURN(s.category, r.opt_text(10));
            VELTA_ASSIGN_OR_RETURN(s.kind, r.opt_text(11));
            VELTA_ASSIGN_OR_RETURN(s.in_reply_to, r.opt_text(12));
            VELTA_ASSIGN_OR_RETURN(auto refs, r.opt_text(13));
            s.references = db_parse_json_list(refs);
            VELTA_ASSIGN_OR_RETURN(s.flags.answered, r.boolean(14));
            VELTA_ASSIGN_OR_RETURN(s.flags.forwarded, r.boolean(15));
            VELTA_ASSIGN_OR_RETURN(s.flags.priority, r.opt_text(16));
            VELTA_ASSIGN_OR_RETURN(s.flags.expires, r.opt_int64(17));
            return s;
        });
    }));
    std::vector<std::uint32_t> uids;
    uids.reserve(page.size());
    for (const auto& s : page) uids.push_back(s.uid);
    // Fetches the labels of the whole page in one call instead of one per mail. A mail missing
    // from the answer keeps its empty label list.
    VELTA_ASSIGN_OR_RETURN(auto labels, db_get_email_labels(db, account_id, folder, uids));
    for (auto& s : page)
        if (auto it = labels.find(s.uid); it != labels.end()) s.labels = it->second;
    db_delivery_notice_resolved(db, account_id, page);
    return page;
}

// Reports cached uids that the server's list lacks. If the list is only part of the folder, uids
// below its smallest cannot be judged and are left out. With 105, 107 and 110 on the server and
// 90, 105, 106 and 107 cached, the answer is 106; with whole_folder set it is 90 and 106.
Result<std::vector<std::uint32_t>> db_find_vanished_uids(Db& db, std::string_view account_id, std::string_view folder,
                                                         const std::vector<std::uint32_t>& on_server, bool whole_folder) {
    std::int64_t lower = 0;
    // An empty partial list proves nothing, so the bound becomes the largest 32-bit uid and
    // practically no row qualifies. An empty list for the whole folder keeps the bound at 0 and
    // reports every cached uid.
    if (!whole_folder)
        lower = on_server.empty() ? 4294967295LL : *std::min_element(on_server.begin(), on_server.end());
    // A hash set, because each cached row in range is looked up in it once.
    const std::unordered_set<std::uint32_t> present(on_server.begin(), on_server.end());
    return db.with_connection([&](Connection& c) -> Result<std::vector<std::uint32_t>> {
        std::vector<std::uint32_t> out;
        VELTA_TRY(c.for_each_row("SELECT uid FROM emails_cache WHERE account_id = ?1 AND folder = ?2 AND uid >= ?3",
                                 {account_id, folder, lower}, [&](const Row& r) -> Result<> {
                                     VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(0));
                                     if (!present.count(low32(uid))) out.push_back(low32(uid));
                                     return ok();
                                 }));
        return out;
    });
}

Result<std::optional<std::pair<bool, bool>>> db_get_flags(Db& db, std::string_view account_id, std::string_view folder,
                                                          std::uint32_t uid) {
    return db.with_connection([&](Connection& c) {
        // The pair is seen first, flagged second. A mail that is not cached gives an empty
        // optional, not two false values.
        return c.query_opt("SELECT seen, flagged FROM emails_cache WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                           {account_id, folder, uid}, [](const Row& r) -> Result<std::pair<bool, bool>> {
                               VELTA_ASSIGN_OR_RETURN(bool seen, r.boolean(0));
                               VELTA_ASSIGN_OR_RETURN(bool flagged, r.boolean(1));
                               return std::pair{seen, flagged};
                           });
    });
}

Result<std::vector<FolderCount>> db_folder_counts(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) {
        // Mails with a kind count towards the total but not as unread. An unseen plain mail, an
        // unseen one with a kind and a seen one give 1 unread of 3. A folder without cached mail
        // is missing from the answer, not listed with zeros.
        return c.query_all("SELECT folder, SUM(CASE WHEN seen = 0 AND kind IS NULL THEN 1 ELSE 0 END), COUNT(*) FROM "
                           "emails_cache WHERE account_id = ?1 GROUP BY folder",
                           {account_id}, [](const Row& r) -> Result<FolderCount> {
                               FolderCount f;
                               VELTA_ASSIGN_OR_RETURN(f.folder, r.text(0));
                               VELTA_ASSIGN_OR_RETURN(std::int64_t unread, r.int64(1));
                               VELTA_ASSIGN_OR_RETURN(std::int64_t total, r.int64(2));
                               f.unread = low32(unread);
                               f.total = low32(total);
                               return f;
                           });
    });
}

Result<std::set<std::uint32_t>> db_cached_uids(Db& db, std::string_view account_id, std::string_view folder) {
    return db.with_connection([&](Connection& c) {
        return uid_set(c, "SELECT uid FROM emails_cache WHERE account_id = ?1 AND folder = ?2", {account_id, folder});
    });
}

Result<bool> db_account_has_cached_mail(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(std::int64_t any, db.with_connection([&](Connection& c) {
        // EXISTS can stop at the first match and yields one row holding 0 or 1, so query_row has a
        // row to read even for an unknown account.
        return c.query_row("SELECT EXISTS (SELECT 1 FROM emails_cache WHERE account_id = ?1)", {account_id}, col0_int64);
    }));
    return any != 0;
}

Result<std::set<std::uint32_t>> db_list_body_cached_uids(Db& db, std::string_view account_id, std::string_view folder) {
    VELTA_ASSIGN_OR_RETURN(auto uids, db.with_connection([&](Connection& c) {
        return uid_set(c, "SELECT uid FROM emails_cache WHERE account_id = ?1 AND folder = ?2 AND body_cached_at IS NOT NULL",
                       {account_id, folder});
    }));
    // Mails named as calendar candidates are taken out although their body is stored, so a caller
    // that skips the uids in this set will handle them again. Erasing a uid that is not in the set
    // does nothing.
    VELTA_ASSIGN_OR_RETURN(auto pending, db_calendar_candidates(db, account_id, folder));
    for (std::uint32_t uid : pending) uids.erase(uid);
    return uids;
}

Result<std::map<std::uint32_t, std::optional<std::string>>> db_get_email_kinds(Db& db, std::string_view account_id,
                                                                               std::string_view folder,
                                                                               const std::vector<std::uint32_t>& uids) {
    // A uid missing from the map is not cached; a uid mapped to an empty optional is cached with
    // no kind. Callers need both cases, so the map must not be filled in for absent mails.
    std::map<std::uint32_t, std::optional<std::string>> out;
    if (uids.empty()) return out;
    return db.with_connection([&](Connection& c) -> Result<std::map<std::uint32_t, std::optional<std::string>>> {
        // 900 uids are asked for in three statements, of 400, 400 and 100.
        for (std::size_t start = 0; start < uids.size(); start += kKindChunk) {
            const std::size_t n = std::min(kKindChunk, uids.size() - start);
            std::string marks;
            // Builds one mark per uid, such as "?,?,?" for three. The uids are bound and never
            // written into the SQL text.
            for (std::size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
            VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare(fmt::format("SELECT uid, kind FROM emails_cache WHERE "
                                                                       "account_id = ? AND folder = ? AND uid IN ({})",
                                                                       marks)));
            // Plain marks are numbered from left to right, so the account and the folder must come
            // first and the uids after them.
            std::vector<SqlParam> params{account_id, folder};
            for (std::size_t i = 0; i < n; ++i) params.emplace_back(uids[start + i]);
            VELTA_TRY(st.bind(params));
            for (;;) {
                VELTA_ASSIGN_OR_RETURN(bool has, st.step());
                if (!has) break;
                VELTA_ASSIGN_OR_RETURN(std::int64_t uid, st.row().int64(0));
                VELTA_ASSIGN_OR_RETURN(auto kind, st.row().opt_text(1));
                // A uid given twice still ends as one entry: IN matches its row once, and a repeat
                // in a later chunk overwrites the entry with what that query read.
                out[low32(uid)] = std::move(kind);
            }
        }
        return out;
    });
}

Result<std::optional<std::vector<Folder>>> db_get_cached_folders(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto text, db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT json FROM folders_cache WHERE account_id = ?1", {account_id}, col0_text);
    }));
    if (!text) return std::optional<std::vector<Folder>>{};
    auto folders = json::from_text<std::vector<Folder>>(*text);
    // Unreadable JSON gives the same empty optional as no row. A stored list with no folders in it
    // parses and comes back as a present but empty vector.
    if (!folders.ok()) return std::optional<std::vector<Folder>>{};
    return std::optional<std::vector<Folder>>{std::move(*folders)};
}

Result<RulePreview> db_recent_senders(Db& db, const search::Rule& rule) {
    // Prepared once, ahead of the scan, and not again for each mail. It holds this single rule,
    // hence the index 0 when matching.
    const search::PreparedRules prepared({rule});
    struct Sample {
        std::int64_t received_at;
        std::int64_t order;  // rowid, for equal dates
        std::string sender, subject;
    };
    // The newest first; equal dates in the order the cache holds them.
    auto newer = [](const Sample& a, const Sample& b) {
        // Rowids differ within the table, so no two samples compare equal and the choice of the
        // kept ones does not depend on the order of the scan.
        return a.received_at > b.received_at || (a.received_at == b.received_at && a.order < b.order);
    };
    constexpr std::size_t kSamples = 5;
    // Only the columns the conditions test are read: the snippet is the
    // longest of them, and the attachment flag lies behind the cached body.
    bool body = false, attachment = false;
    for (const search::Condition& cond : rule.conditions) {
        body = body || cond.field == "body";
        attachment = attachment || cond.field == "attachment";
    }
    // A column that is not needed is replaced by a constant, not left out, so the positions read
    // below stay the same. A "body" condition is tested against the snippet, not the full body.
    const std::string sql = fmt::format("SELECT from_addr, from_name, subject, {}, {}, received_at, rowid FROM emails_cache",
                                        body ? "snippet" : "NULL", attachment ? "has_attachments" : "0");
    return db.with_connection([&](Connection& c) -> Result<RulePreview> {
        RulePreview preview;
        // Every mail is counted, but only the newest matches are kept: a
        // sort of the whole cache by date cost more than the matching.
        std::vector<Sample> newest;  // the oldest of the kept on top
        VELTA_TRY(c.for_each_row(
            sql, {}, [&](const Row& r) -> Result<> {
                // Views, not copies: only the kept samples are copied.
                VELTA_ASSIGN_OR_RETURN(auto from_addr, opt_text_view(r, 0));
                VELTA_ASSIGN_OR_RETURN(auto from_name, opt_text_view(r, 1));
                VELTA_ASSIGN_OR_RETURN(auto subject, opt_text_view(r, 2));
                VELTA_ASSIGN_OR_RETURN(auto snippet, opt_text_view(r, 3));
                VELTA_ASSIGN_OR_RETURN(bool attachments, r.boolean(4));
                VELTA_ASSIGN_OR_RETURN(auto received_at, r.opt_int64(5));
                VELTA_ASSIGN_OR_RETURN(std::int64_t order, r.int64(6));
                const search::RuleTarget target{from_addr, from_name, subject, snippet, attachments};
                // Without a match the mail is neither counted nor copied.
                if (!prepared.rule_matches(0, target)) return ok();
                // Counted before the sample test below, so the count covers every match and not
                // just the five that are kept.
                ++preview.count;
                // NULL dates sort last in a descending order.
                Sample s{received_at.value_or(std::numeric_limits<std::int64_t>::min()), order, {}, {}};
                // The front is the oldest sample kept. With dates 10, 20, 30, 40 and 50 held, a
                // mail of date 5 stops here before its texts are copied, while one of date 25 goes
                // on and pushes out the 10.
                if (newest.size() == kSamples && !newer(s, newest.front())) return ok();
                // The views belong to the current row, so the text must be copied before the
                // callback returns. A name that is present but empty is still preferred to the
                // address; with neither, the sender is empty.
                s.sender = std::string(from_name ? *from_name : from_addr.value_or(""));
                s.subject = std::string(subject.value_or(""));
                if (newest.size() == kSamples) {
                    // Moves the oldest sample to the back, where pop_back removes it. The heap
                    // calls and the final sort must all use the same comparison, or the front is
                    // no longer the oldest.
                    std::pop_heap(newest.begin(), newest.end(), newer);
                    newest.pop_back();
                }
                newest.push_back(std::move(s));
                std::push_heap(newest.begin(), newest.end(), newer);
                return ok();
            }));
        // Sorting by "newer" puts the newest first. It needs the vector to be a valid heap, which
        // holds after each push and also when nothing matched.
        std::sort_heap(newest.begin(), newest.end(), newer);
        for (Sample& s : newest) preview.samples.emplace_back(std::move(s.sender), std::move(s.subject));
        return preview;
    });
}

}  // namespace velta::storage
