/*
 * Looks for delivery reports among the inbox mail from a stored UID marker onwards and saves what
 * they say. One run searches the UIDs, picks out the reports by their headers, asks for their
 * sizes, fetches the bodies whole or in part, and parses and stores them batch by batch. The
 * marker is written last: a command error ends the run before that, so the next run starts from
 * the same place. After the search, an answer that cannot be read costs only its own chunk.
 */
#include "mail/delivery/delivery_scan.h"

#include <algorithm>

#include "core/log.h"
#include "mail/delivery/delivery_status.h"
#include "mail/imap/summary_fetch.h"
#include "mail/receipts/checked_store.h"
#include "mail/receipts/inbox_scan_step.h"
#include "mail/receipts/scan_fetch.h"
#include "storage/db/settings.h"

namespace velta::mail {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::delivery";
// The summary items: the kind is decided exactly as for a cached summary.
constexpr std::string_view kReportHeaderItems = imap::kHeadersOnlyItems;
constexpr std::string_view kSizeItems = "(UID RFC822.SIZE)";
// PEEK fetches the body without setting the \Seen flag, so the scan does not mark the user's mail
// as read.
constexpr std::string_view kWholeItems = "(UID BODY.PEEK[])";
// The partial form asks for 131072 octets from offset 0, that is the first 128 KiB.
constexpr std::string_view kPartialItems = "(UID BODY.PEEK[]<0.131072>)";

// Keeps the Message-ID from the header pass, because the later body answers are matched to it by
// UID alone.
struct Candidate {
    std::uint32_t uid = 0;
    std::optional<std::string> message_id;
};

struct FoundReport {
    DeliveryStatusReport report;
    std::optional<std::string> notice_id;
};

// Stores the reports of one body batch in one trip to the pool; true when a
// row was inserted or changed.
Task<bool> store_delivery_reports(const InboxScanEnv& env, std::string account_id, std::vector<FoundReport> found) {
    // The job owns its account id and reports through the moved captures and holds no reference
    // into this coroutine.
    auto storing = on_scan_store(env, [account_id = std::move(account_id),
                                       found = std::move(found)](storage::Db& db) -> Result<bool> {
        bool changed = false;
        for (const auto& f : found) {
            auto stored = store_checked_delivery_report(db, account_id, f.report, f.notice_id);
            // A report that fails to store is passed over and the rest are still tried. The caller
            // sees false both for a failure and for nothing new.
            if (stored.ok() && *stored) changed = true;
        }
        return changed;
    });
    auto stored = co_await std::move(storing);
    co_return stored.ok() && *stored;
}

}  // namespace

std::vector<std::string> uid_chunk_lists(const std::vector<std::uint32_t>& uids, std::size_t n) {
    std::vector<std::string> out;
    // A step of 0 would never advance the loop below. With n = 2, the UIDs 4, 7, 9 become "4,7"
    // and "9".
    if (n == 0) return out;
    for (std::size_t start = 0; start < uids.size(); start += n) {
        std::string text;
        for (std::size_t i = start; i < std::min(uids.size(), start + n); ++i) {
            if (i > start) text += ',';
            text += std::to_string(uids[i]);
        }
        out.push_back(std::move(text));
    }
    return out;
}

std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> split_by_size(
    const std::vector<std::uint32_t>& uids, const std::vector<UidSize>& sizes) {
    std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> out;
    for (std::uint32_t uid : uids) {
        auto it = std::find_if(sizes.begin(), sizes.end(), [&](const UidSize& s) { return s.uid == uid; });
        // The limit itself still counts as whole. A UID without a known size goes to the second
        // list, so it is never fetched in full on a guess; both lists keep the input order.
        if (it != sizes.end() && it->size <= kDeliveryWholeLimit) out.first.push_back(uid);
        else out.second.push_back(uid);
    }
    return out;
}

Task<bool> scan_delivery_reports(InboxScanEnv env, const Account& account, imap::ImapSession& session) {
    Clock& clock = *env.clock;
    const std::string key = "dsn_uid:" + account.id;
    auto reading = read_scan_marker_async(env, key);
    const std::uint32_t marker = co_await std::move(reading);

    imap::Command search("UID SEARCH");
    // In IMAP, `*` stands for the highest UID and a range may run backwards, so with marker 50 and
    // a highest UID of 40 the search still returns 40. The `uid >= marker` test below removes it.
    // The marker's own UID stays in the range.
    search.keyword("UID").keyword(std::to_string(marker) + ":*");
    auto searching = scan_command(session, clock, std::move(search), imap::Kind::Search);
    ScanAnswer found = co_await std::move(searching);
    const std::optional<AppError>& search_error = found.command_error ? found.command_error : found.read_error;
    if (search_error) {
        log::debug(kLog, "recherche des avis de remise impossible sur {} : {}", account.email, search_error->text());
        co_return false;
    }
    std::vector<std::uint32_t> uids;
    for (const auto& r : found.items)
        for (std::uint32_t uid : r.numbers)
            if (uid >= marker) uids.push_back(uid);
    // Sorted and free of repeats, the list gives chunks that ask for each UID once, and its last
    // entry is the highest, which the new marker relies on.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.empty()) co_return false;

    // Each chunk's headers are looked at as they come: most mail is not a
    // report, and only the reports' UIDs and Message-IDs are kept.
    std::vector<Candidate> candidates;
    for (const auto& chunk : uid_chunk_lists(uids, kDeliveryHeaderBatch)) {
        // Candidates are added while the answer is still arriving, so this count is what lets a
        // read error take back just the current chunk's.
        const std::size_t before = candidates.size();
        auto heading = scan_command_each(session, clock, scan_fetch_command(chunk, kReportHeaderItems), imap::Kind::Fetch,
                                         [&](imap::Response& r) {
                                             // A server may send FETCH data nobody asked for, so
                                             // answers without a UID or below the marker are
                                             // ignored.
                                             if (!r.fetch.uid || *r.fetch.uid < marker) return;
                                             // A summary is built only for mail that passes this
                                             // first test; the summary's kind then decides.
                                             if (!imap::may_be_delivery_report(r.fetch)) return;
                                             const EmailSummary s = imap::summary_from_fetch("INBOX", r.fetch);
                                             if (s.kind == "dsn") candidates.push_back({*r.fetch.uid, s.message_id});
                                         });
        ScanAnswer answer = co_await std::move(heading);
        if (answer.command_error) {
            log::debug(kLog, "recherche des avis de remise impossible sur {} : {}", account.email,
                       answer.command_error->text());
            co_return false;
        }
        if (answer.read_error) candidates.resize(before);  // an unreadable answer gives no items
    }
    // Answers can come in any order. Sorting puts the highest UID last for the marker, and the
    // lookup by UID further down takes the first entry should a UID occur twice.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.uid != b.uid) return a.uid < b.uid;
        return a.message_id < b.message_id;  // a missing id first
    });
    std::vector<std::uint32_t> reports;
    for (const auto& c : candidates) reports.push_back(c.uid);

    std::vector<UidSize> sizes;
    for (const auto& chunk : uid_chunk_lists(reports, kDeliverySizeBatch)) {
        auto sizing = scan_command(session, clock, scan_fetch_command(chunk, kSizeItems), imap::Kind::Fetch);
        ScanAnswer answer = co_await std::move(sizing);
        if (answer.command_error) {
            log::debug(kLog, "avis de remise illisibles sur {} : {}", account.email, answer.command_error->text());
            co_return false;
        }
        // Reports whose sizes are lost here are not dropped: having no entry in `sizes`, they end
        // up in the partial group.
        if (answer.read_error) {
            log::warn(kLog, "taille des avis de remise illisible sur {} : {}", account.email, answer.read_error->text());
            continue;
        }
        for (const auto& r : answer.items)
            if (r.fetch.uid && r.fetch.rfc822_size) sizes.push_back({*r.fetch.uid, *r.fetch.rfc822_size});
    }
    auto [whole, partial] = split_by_size(reports, sizes);
    // Each batch pairs a UID set with the items to ask for, so one loop serves both groups, whole
    // bodies first.
    std::vector<std::pair<std::string, std::string_view>> batches;
    for (auto& chunk : uid_chunk_lists(whole, kDeliveryBodyBatch)) batches.emplace_back(std::move(chunk), kWholeItems);
    for (auto& chunk : uid_chunk_lists(partial, kDeliveryBodyBatch)) batches.emplace_back(std::move(chunk), kPartialItems);

    bool changed = false;
    std::size_t replies = 0;
    for (const auto& [set, items] : batches) {
        auto fetching = scan_command(session, clock, scan_fetch_command(set, items), imap::Kind::Fetch);
        ScanAnswer answer = co_await std::move(fetching);
        if (answer.command_error) {
            log::debug(kLog, "avis de remise illisibles sur {} : {}", account.email, answer.command_error->text());
            // Earlier batches are already stored, so their changes are still reported although the
            // marker stays where it was.
            co_return changed;
        }
        if (answer.read_error) {
            log::warn(kLog, "avis de remise illisibles sur {} ({}) : {}", account.email, set, answer.read_error->text());
            continue;
        }
        // Counts the answered messages, whether or not they parse as reports; it is used only for
        // the log line.
        replies += answer.items.size();
        std::vector<FoundReport> found;
        for (const auto& r : answer.items) {
            const std::string* body = fetched_body(r.fetch);
            if (!body) continue;
            auto report = parse_delivery_status_report(*body);
            if (!report) continue;
            std::optional<std::string> notice_id;
            // An answer without a UID cannot be matched to a candidate; its report is still
            // stored, with no notice id.
            if (r.fetch.uid) {
                auto it = std::find_if(candidates.begin(), candidates.end(),
                                       [&](const Candidate& c) { return c.uid == *r.fetch.uid; });
                if (it != candidates.end()) notice_id = it->message_id;
            }
            found.push_back({std::move(*report), std::move(notice_id)});
        }
        if (found.empty()) continue;
        auto storing = store_delivery_reports(env, account.id, std::move(found));
        if (co_await std::move(storing)) changed = true;
    }
    if (replies > 0) log::debug(kLog, "avis de remise sur {} : {} lu(s)", account.email, replies);
    // The marker moves past ordinary mail as well: UIDs 50, 52, 57 with 52 as the only report give
    // 57. The header pass can admit a UID the search did not list, hence the comparison with the
    // last report.
    std::uint32_t highest = uids.back();
    if (!reports.empty()) highest = std::max(highest, reports.back());
    auto writing = write_scan_marker_async(env, key, highest);
    co_await std::move(writing);
    co_return changed;
}

Task<void> run_delivery_scan(const EngineHandle& app, const Account& account, imap::ImapSession& session,
                             std::optional<CancelToken> stop) {
    // The scan is handed over by address, so its parameter list must stay in the form that the
    // shared inbox step accepts.
    auto step = run_inbox_scan_step(app, account, session, &scan_delivery_reports, std::move(stop));
    co_await std::move(step);
}

}  // namespace velta::mail
