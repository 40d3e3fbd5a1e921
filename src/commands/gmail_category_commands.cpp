/*
 * Compares the categories stored for one Gmail inbox with those Gmail reports, and stores Gmail's
 * view on the way. compare_categories_with_gmail_body reads the effective rows, passes their UIDs
 * to ask_gmail over a single IMAP session, then writes the header categories and Gmail's pairs in
 * one database job. The rows are then read a second time, so the comparison sees them as they
 * stand after that write.
 */
#include "commands/gmail_category_commands.h"

#include <algorithm>
#include <unordered_map>

#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/ascii_case.h"
#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/summary_fetch.h"
#include "search/category_comparison.h"
#include "storage/db/categories.h"

namespace velta::commands {

namespace {

constexpr std::string_view kInbox = "INBOX";

// The id is moved into the job, which therefore owns its copy while it waits for the database.
Task<Result<std::vector<storage::EffectiveCategoryRow>>> effective_rows(const MailEnv& env, std::string account_id) {
    auto work = [id = std::move(account_id)](storage::Db& db) {
        return storage::db_effective_categories(db, id, kInbox);
    };
    auto reading = on_database(env, std::move(work));
    co_return co_await std::move(reading);
}

struct ServerAnswer {
    // Maps a message UID to an index in search::kGmailCategories.
    std::unordered_map<std::uint32_t, std::size_t> gmail;
    std::vector<std::pair<std::uint32_t, std::string>> header_categories;
};

// Gmail's five searches, then the headers of the cached mail they name.
Task<Result<ServerAnswer>> ask_gmail(imap::ImapSession& s, const std::vector<std::uint32_t>& cached) {
    ServerAnswer out;
    const std::string folder(kInbox);
    const auto inbox = imap::MailboxName::wire(folder);
    auto selecting = imap::imap_select(s, inbox);
    auto selected = co_await std::move(selecting);
    if (!selected) co_return std::move(selected).error();
    for (std::size_t i = 0; i < search::kGmailCategoryCount; ++i) {
        imap::Command search("UID SEARCH");
        // X-GM-RAW is Gmail's own IMAP search extension and takes Gmail's search syntax. Other
        // servers do not know it, hence the host check before any connection is made.
        search.keyword("X-GM-RAW").quoted(std::string("category:") + search::kGmailCategories[i]);
        auto searching = imap::imap_uid_search(s, search);
        auto found = co_await std::move(searching);
        if (!found) co_return std::move(found).error();
        // A later search overwrites an earlier one: a UID found at indexes 1 and 3 ends up with 3.
        for (std::uint32_t uid : *found) out.gmail[uid] = i;
    }
    // The searches cover the whole inbox, but headers are fetched only for mail that has a cached
    // row. `out.gmail` still keeps the UIDs that are not cached.
    std::vector<std::uint32_t> kept;
    for (std::uint32_t uid : cached)
        if (out.gmail.count(uid)) kept.push_back(uid);
    // With 650 UIDs kept, the chunks are 0 to 299, 300 to 599 and 600 to 649; std::min stops the
    // last one at the end. With none kept, nothing is fetched.
    for (std::size_t at = 0; at < kept.size(); at += kGmailHeaderChunk) {
        const std::vector<std::uint32_t> chunk(kept.begin() + static_cast<std::ptrdiff_t>(at),
                                               kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), at + kGmailHeaderChunk)));
        auto fetching = imap::imap_fetch_headers(s, folder, chunk);
        auto rows = co_await std::move(fetching);
        if (!rows) co_return std::move(rows).error();
        for (const auto& r : *rows)
            if (r.category) out.header_categories.emplace_back(r.uid, *r.category);
    }
    co_return out;
}

}  // namespace

Task<Result<CategoryComparison>> compare_categories_with_gmail_body(MailEnv env, std::string account_id) {
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    // Host names ignore case, so the comparison does too. It comes before the credentials are
    // asked for.
    if (!ascii_iequals(account->imap_host, kGmailImapHost))
        co_return AppError::invalid(
            std::string(localized("compte Gmail seulement", "Gmail accounts only", "nur Gmail-Konten")));
    auto listing = effective_rows(env, account->id);
    auto before = co_await std::move(listing);
    if (!before) co_return std::move(before).error();
    std::vector<std::uint32_t> cached;
    cached.reserve(before->size());
    for (const auto& r : *before) cached.push_back(r.uid);

    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    auto connecting = imap::imap_connect(env.tls, *account, *secret);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    auto talking = ask_gmail(s, cached);
    auto answer = co_await std::move(talking);
    if (!answer) co_return std::move(answer).error();
    // Nothing below needs the server, so the session ends before the database work starts.
    co_await imap::imap_logout(s);

    auto pairs = search::gmail_category_pairs(answer->gmail);
    // The pairs come from an unordered map, whose order is unspecified; sorting makes the stored
    // sequence the same for the same answer.
    std::sort(pairs.begin(), pairs.end());
    // The headers are copied and `answer` stays whole, because its `gmail` map is used again in
    // the comparison. The count returned is that of the header categories alone; the second write
    // adds nothing to it.
    auto store = [id = account->id, headers = answer->header_categories,
                  pairs = std::move(pairs)](storage::Db& db) -> Result<std::uint64_t> {
        VELTA_ASSIGN_OR_RETURN(std::uint64_t changed, storage::db_set_auto_category(db, id, kInbox, headers));
        VELTA_TRY(storage::db_set_gmail_categories(db, id, kInbox, pairs));
        return changed;
    };
    auto storing = on_database(env, std::move(store));
    auto reclassified = co_await std::move(storing);
    if (!reclassified) co_return std::move(reclassified).error();
    // Raised only once the write has succeeded, so the retraining finds the new categories in
    // place.
    if (env.retrain_pending) env.retrain_pending->store(true);

    auto relisting = effective_rows(env, account->id);
    auto after = co_await std::move(relisting);
    if (!after) co_return std::move(after).error();
    const auto compared = search::category_eval_compare(*after, answer->gmail);
    CategoryComparison out;
    out.compared = compared.compared;
    out.reclassified = *reclassified;
    out.headers = compared.headers;
    out.current = compared.current;
    // The example grid keeps its shape: cell [g][c] receives the pairs of the same cell in
    // `compared`.
    out.examples.resize(compared.examples.size());
    for (std::size_t g = 0; g < compared.examples.size(); ++g) {
        out.examples[g].resize(compared.examples[g].size());
        for (std::size_t c = 0; c < compared.examples[g].size(); ++c)
            for (const auto& [a, b] : compared.examples[g][c]) out.examples[g][c].push_back({a, b});
    }
    co_return out;
}

Task<void> compare_categories_with_gmail(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) co_return;
    auto task = compare_categories_with_gmail_body(mail_env(app, *state), std::move(*account));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
