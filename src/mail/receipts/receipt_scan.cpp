/*
 * Finds read receipts in INBOX from a stored UID marker onwards and stores those that answer a
 * request. A header pass and a server search both add UIDs to one set; sizes then decide how much
 * of each message is fetched, and the bodies are parsed and stored batch by batch. The marker is
 * written last, so a command error in the header, size or body step leaves it where it was and the
 * next scan covers the same range again. The session is used for one command at a time.
 */
#include "mail/receipts/receipt_scan.h"

#include <algorithm>
#include <set>

#include "core/log.h"
#include "mail/delivery/delivery_scan.h"
#include "message/mail_kind.h"
#include "mail/receipts/checked_store.h"
#include "mail/receipts/inbox_scan_step.h"
#include "mail/receipts/mdn_report.h"
#include "mail/receipts/scan_fetch.h"
#include "mail/imap/fetch_sections.h"
#include "storage/db/settings.h"
#include "mail/receipts/scan_env.h"

namespace velta::mail {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::receipts";
constexpr std::string_view kHeaderItems = "(UID BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)])";
constexpr std::string_view kSizeItems = "(UID RFC822.SIZE)";
constexpr std::string_view kWholeItems = "(UID BODY.PEEK[])";
// Asks for 131072 octets from octet 0. The number repeats `kReceiptPartialOctets`, so the two must
// change together.
constexpr std::string_view kPartialItems = "(UID BODY.PEEK[]<0.131072>)";

// Stores the receipts of one body batch in one trip to the pool; true when a
// row was added.
Task<bool> store_receipts(const InboxScanEnv& env, std::string account_id, std::vector<MdnReport> reports) {
    // The closure owns the account id and the reports, so the store job does not lean on this
    // coroutine's parameters.
    auto storing = on_scan_store(env, [account_id = std::move(account_id),
                                       reports = std::move(reports)](storage::Db& db) -> Result<bool> {
        bool added = false;
        for (const auto& report : reports) {
            auto stored = store_checked_read_receipt(db, account_id, report);
            // A receipt that fails to store does not stop the rest of the batch.
            if (stored.ok() && *stored) added = true;
        }
        return added;
    });
    auto stored = co_await std::move(storing);
    co_return stored.ok() && *stored;
}

}  // namespace

Task<bool> scan_read_receipts_in(InboxScanEnv env, const Account& account, imap::ImapSession& session) {
    Clock& clock = *env.clock;
    // The marker is kept per account.
    const std::string key = "mdn_uid:" + account.id;
    auto reading = read_scan_marker_async(env, key);
    const std::uint32_t marker = co_await std::move(reading);
    // The range includes the marker itself: with marker 40 it is "40:*", so message 40 is looked
    // at again if it is still there.
    const std::string open_range = std::to_string(marker) + ":*";

    // Header pass: the Content-Type of everything new, looked at as it
    // comes; only the receipts' UIDs are kept.
    std::optional<std::uint32_t> highest;
    // A set, because both passes may report the same UID, and because its ascending order makes
    // `list.back()` the highest receipt further down.
    std::set<std::uint32_t> receipts;
    auto heading = scan_command_each(session, clock, scan_fetch_command(open_range, kHeaderItems), imap::Kind::Fetch,
                                     [&](imap::Response& r) {
                                         // An open range is answered with the last message even below it.
                                         if (!r.fetch.uid || *r.fetch.uid < marker) return;
                                         highest = std::max(highest.value_or(0), *r.fetch.uid);
                                         const std::string* block = imap::header_block_of(r.fetch);
                                         if (block && is_mdn_report(*block)) receipts.insert(*r.fetch.uid);
                                     });
    ScanAnswer headers = co_await std::move(heading);
    // The server refused the fetch or it could not be run, so the scan ends with the marker
    // unchanged.
    if (headers.command_error) {
        log::debug(kLog, "recherche des accusés impossible sur {} : {}", account.email, headers.command_error->text());
        co_return false;
    }
    // After a read error the answer may be incomplete, so everything gathered from it is dropped.
    // The search below still runs and can fill the set on its own.
    if (headers.read_error) {
        highest.reset();
        receipts.clear();
    }

    // Search pass: servers that hide the Content-Type from the header pass.
    imap::Command search("UID SEARCH");
    search.keyword("UID").keyword(open_range).keyword("HEADER Content-Type").quoted("disposition-notification");
    auto searching = scan_command(session, clock, std::move(search), imap::Kind::Search);
    ScanAnswer found = co_await std::move(searching);
    // The search only adds to the header pass; if it fails, the receipts already found are still
    // processed.
    if (!found.command_error && !found.read_error)
        for (const auto& r : found.items)
            for (std::uint32_t uid : r.numbers)
                if (uid >= marker) receipts.insert(uid);

    const std::vector<std::uint32_t> list(receipts.begin(), receipts.end());
    bool changed = false;
    if (!list.empty()) {
        // Bodies go 20 at a time, a large one only as its first 128 KiB, so
        // a first scan of a big INBOX never sends or reads a huge command.
        std::vector<UidSize> sizes;
        // Sizes are asked for before any body, because they decide which messages are fetched
        // whole and which only in part.
        for (const auto& chunk : uid_chunk_lists(list, kDeliverySizeBatch)) {
            auto sizing = scan_command(session, clock, scan_fetch_command(chunk, kSizeItems), imap::Kind::Fetch);
            ScanAnswer answer = co_await std::move(sizing);
            if (answer.command_error) {
                log::debug(kLog, "accusés illisibles sur {} : {}", account.email, answer.command_error->text());
                co_return false;
            }
            for (const auto& r : answer.items)
                if (r.fetch.uid && r.fetch.rfc822_size) sizes.push_back({*r.fetch.uid, *r.fetch.rfc822_size});
        }
        auto [whole, partial] = split_by_size(list, sizes);
        // Each entry pairs a UID list with the fetch items for it. The views point at the
        // constants above, so they stay valid.
        std::vector<std::pair<std::string, std::string_view>> batches;
        for (auto& chunk : uid_chunk_lists(whole, kReceiptBodyBatch)) batches.emplace_back(std::move(chunk), kWholeItems);
        for (auto& chunk : uid_chunk_lists(partial, kReceiptBodyBatch))
            batches.emplace_back(std::move(chunk), kPartialItems);
        std::size_t replies = 0;
        // Each batch is fetched, parsed and stored before the next is requested, so the bodies of
        // only one batch are held at a time. 45 small receipts take three rounds, of 20, 20 and 5.
        for (const auto& [set, items] : batches) {
            auto fetching = scan_command(session, clock, scan_fetch_command(set, items), imap::Kind::Fetch);
            ScanAnswer answer = co_await std::move(fetching);
            if (answer.command_error) {
                // What was stored stays; the marker stays, so the next
                // session reads these again (stored receipts are ignored).
                log::debug(kLog, "accusés illisibles sur {} : {}", account.email, answer.command_error->text());
                co_return changed;
            }
            replies += answer.items.size();
            std::vector<MdnReport> reports;
            for (const auto& r : answer.items) {
                const std::string* body = fetched_body(r.fetch);
                if (!body) continue;
                // A message that looked like a receipt but does not parse as one is skipped; the
                // marker still moves past it.
                if (auto report = parse_mdn_report(*body)) reports.push_back(std::move(*report));
            }
            if (reports.empty()) continue;
            auto storing = store_receipts(env, account.id, std::move(reports));
            if (co_await std::move(storing)) changed = true;
        }
        log::debug(kLog, "accusés de lecture sur {} : {} lu(s)", account.email, replies);
        // Covers receipts that only the search found. If the header pass reached 90 and the last
        // receipt is 75, the marker becomes 90; if the header pass gave nothing, it becomes 75.
        highest = std::max(highest.value_or(0), list.back());
    }
    // Empty when neither pass found a message at or above the marker, which then stays as it is.
    if (highest) {
        auto writing = write_scan_marker_async(env, key, *highest);
        co_await std::move(writing);
    }
    co_return changed;
}

Task<void> scan_read_receipts(const EngineHandle& app, const Account& account, imap::ImapSession& session,
                              std::optional<CancelToken> stop) {
    auto step = run_inbox_scan_step(app, account, session, &scan_read_receipts_in, std::move(stop));
    co_await std::move(step);
}

}  // namespace velta::mail
