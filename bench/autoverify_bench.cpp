// The automatic address verification, each pair in one run:
//   - one scan round on a signed-in session against a private Dovecot with
//     10 folders and a 50,000-message INBOX (mail spread over years, the
//     day's few recent), a request with a nonce in a wide round: the folder
//     list and its roles, then every step of the scan with its rules (header
//     codes, the screening of the sender's candidates, newest first) until
//     the nonce mail in an ordinary folder; beside it the same IMAP command
//     sequence sent through the raw session, the answers parsed by the
//     client and nothing else looked at;
//   - the personal data export with 5,000 smart-category examples (each
//     with its vector) in the store, signed out: the sync collector, the
//     vector replaced, the keys sorted, the pretty document; beside it the
//     JSON core's pretty writer over the same document value.

#include <benchmark/benchmark.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "json/parse.h"
#include "json/writer.h"
#include "mail/imap/collect.h"
#include "mail/imap/command.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "records/sync.h"
#include "storage/db/accounts.h"
#include "storage/db/model_examples.h"
#include "storage/open.h"
#include "storage/vector_quantizer.h"
#include "sync/local_items.h"
#include "veltatransfer/autoverify/mailbox_steps.h"
#include "veltatransfer/autoverify/scan_folders.h"
#include "veltatransfer/autoverify/verification_rules.h"
#include "veltatransfer/autoverify/verification_scan.h"
#include "veltatransfer/directory/data_export.h"

namespace fs = std::filesystem;

namespace velta::bench {
namespace {

constexpr std::uint32_t kInboxSize = 50'000;
const std::string kVerifyUser = "verify@test.local";
const std::string kVerifyPassword = "bench-pw";
const std::string kSender = "no-reply@corvane-directory.example";
const std::string kNonce = "5f0c8a1e-2b7d-4c39-9e61-0a4d8f3b7c21.9d2e4f60-1a3b-4c5d-8e7f-0123456789ab";

std::string plain_mail(std::uint32_t i, const std::string& from, const std::string& subject,
                       const std::string& extra_headers = {}) {
    return fmt::format(
        "From: {}\nTo: {}\nSubject: {}\nMessage-ID: <{}.av@bench.example>\nDate: Mon, 7 Feb 2022 10:00:00 +0000\n"
        "MIME-Version: 1.0\n{}Content-Type: text/plain; charset=utf-8\n\nBonjour,\n\nmessage numéro {} du banc.\n",
        from, kVerifyUser, subject, i, extra_headers, i);
}

// The folders beside INBOX (Sent, Drafts, Trash, Junk and Archive are the
// server's own), with how many mails each holds.
struct SeedFolder {
    const char* name;
    std::uint32_t mails;
};
constexpr SeedFolder kSeedFolders[] = {{"Sent", 300}, {"Drafts", 10}, {"Trash", 200}, {"Junk", 400},
                                       {"Archive", 2000}, {"Pourriel", 50}, {"Famille", 150},
                                       {"Projets/2026", 80}, {"Travail", 600}};

struct AutoverifyPeer {
    BenchDovecot dovecot;
    std::string error;

    AutoverifyPeer() {
        if (!dovecot.ok()) {
            error = dovecot.error;
            return;
        }
        if (!dovecot.add_user(kVerifyUser, kVerifyPassword)) {
            error = "add-user failed";
            return;
        }
        const std::string doveadm = "doveadm -c " + dovecot.env.at("DOVECOT_CONF");
        const fs::path maildir = dovecot.maildir(kVerifyUser);
        // Received over eight years, one an hour back to back; the last 40 today.
        const std::int64_t now = std::time(nullptr);
        auto write_mail = [&](const fs::path& folder, std::uint32_t i, std::int64_t received, const std::string& text) {
            const fs::path file = folder / "new" / fmt::format("{}.av{}.bench", received, i);
            std::ofstream(file, std::ios::binary) << text;
            timeval times[2] = {{static_cast<time_t>(received), 0}, {static_cast<time_t>(received), 0}};
            utimes(file.c_str(), times);
        };
        for (std::uint32_t i = 0; i < kInboxSize; ++i) {
            const std::int64_t received = i + 40 >= kInboxSize ? now - (kInboxSize - i) * 60
                                                                : now - 2 * 86400 - std::int64_t(kInboxSize - i) * 3600;
            std::string text;
            if (i == kInboxSize - 5)  // a reply naming the code: set aside by the rules
                text = plain_mail(i, "Corvane <" + kSender + ">", "Re: Votre code Corvane 482 913");
            else if (i == kInboxSize - 200)  // the sender's older mail, before the request
                text = plain_mail(i, "Corvane <" + kSender + ">", "Bienvenue sur Corvane");
            else
                text = plain_mail(i, fmt::format("Personne {} <p{}@example.net>", i % 997, i % 997),
                                  fmt::format("Sujet {} du fil {}", i, i % 4000));
            write_mail(maildir, i, received, text);
        }
        std::uint32_t n = kInboxSize;
        for (const auto& f : kSeedFolders) {
            // A Maildir++ folder is a directory; "Projets" stays a parent without mail of its own.
            std::string on_disk = f.name;
            for (char& c : on_disk)
                if (c == '/') c = '.';
            const fs::path folder = maildir / ("." + on_disk);
            for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(folder / sub);
            for (std::uint32_t i = 0; i < f.mails; ++i, ++n)
                write_mail(folder, n, now - 3 * 86400 - std::int64_t(f.mails - i) * 7200,
                           plain_mail(n, "Quelqu'un <q@example.org>", fmt::format("{} {}", f.name, i)));
        }
        // The directory's mail with the request's nonce, in an ordinary folder.
        write_mail(maildir / ".Travail", n, now - 30,
                   plain_mail(n, "Corvane <" + kSender + ">", "Votre code Corvane : 123 456",
                              "X-Corvane-Verify-Nonce: " + kNonce + "\nX-Corvane-Code: 123456\n"));
        if (!dovecot.give_to_server(kVerifyUser)) {
            error = "chown failed";
            return;
        }
        // Dovecot's indexes built before anything is timed.
        if (!run_quiet(doveadm + " mailbox status -u " + kVerifyUser + " messages '*'"))
            error = "doveadm could not index the mailbox";
    }

    Account account() const {
        return dovecot.imaps_account("autoverify-bench", kVerifyUser);
    }
    tls::ConnectionContext context() const { return dovecot.tls_context(); }
};

AutoverifyPeer& autoverify_peer() {
    static AutoverifyPeer p;
    return p;
}

Task<Result<std::vector<imap::Response>>> list_all(imap::ImapSession& s) {
    imap::Command list("LIST");
    list.quoted("").keyword("*");
    co_return co_await imap::imap_command_collect(s, list, imap::KindSet(imap::Kind::List));
}

struct RoundOutcome {
    std::string error;
    std::string folder;  // where the code was found
    std::size_t commands = 0;
};

// The task's round on an open session: the folder list with its roles, then the scan.
Task<RoundOutcome> ours_round(imap::ImapSession& session, std::int64_t requested_at) {
    RoundOutcome out;
    auto listing = list_all(session);
    auto listed = co_await std::move(listing);
    if (!listed.ok()) {
        out.error = listed.error().text();
        co_return out;
    }
    std::vector<imap::ListEntry> entries;
    for (auto& r : *listed)
        if (r.kind == imap::Response::Kind::List) entries.push_back(std::move(r.list));
    const autoverify::ScanFolders folders = autoverify::scan_folders_from_list(entries);
    const autoverify::ScanRequest request{kVerifyUser, kSender, requested_at, kNonce, nullptr};
    auto scanning = autoverify::scan_verification_mail(autoverify::ScanSession{session, system_clock()}, request,
                                                       folders.primary, folders.secondary, true, requested_at + 40);
    auto scanned = co_await std::move(scanning);
    if (!scanned.ok()) out.error = scanned.error().text();
    else if (!*scanned) out.error = "the nonce mail was not found";
    else out.folder = (*scanned)->folder;
    co_return out;
}

// The same commands on the raw session: what the server answers is parsed
// by the client and only the counts and UIDs the next command needs are read.
Task<RoundOutcome> raw_round(imap::ImapSession& session, std::int64_t requested_at) {
    RoundOutcome out;
    auto fail = [&](const AppError& e) {
        out.error = e.text();
        return out;
    };
    auto listing = list_all(session);
    auto listed = co_await std::move(listing);
    if (!listed.ok()) co_return fail(listed.error());
    // The folders the scan reaches, in its order.
    std::vector<imap::ListEntry> entries;
    for (auto& r : *listed)
        if (r.kind == imap::Response::Kind::List) entries.push_back(std::move(r.list));
    const auto [primary, secondary] = autoverify::scan_folders_from_list(entries);
    const std::string since = autoverify::imap_search_date(requested_at - 86400);
    const std::string header_items = "(UID FLAGS ENVELOPE BODY.PEEK[HEADER])";
    auto nonce_search = [&]() {
        imap::Command cmd("UID SEARCH");
        cmd.keyword("HEADER").string(std::string(autoverify::kNonceHeader)).quoted(kNonce);
        return cmd;
    };
    for (const auto& folder : primary) {
        const imap::MailboxName name = imap::MailboxName::wire(folder);  // the task keeps a reference
        auto examining = imap::imap_examine(session, name);
        auto opened = co_await std::move(examining);
        if (!opened.ok()) co_return fail(opened.error());
        const imap::Command search = nonce_search();
        auto searching = imap::imap_uid_search(session, search);
        auto found = co_await std::move(searching);
        if (!found.ok()) co_return fail(found.error());
        if (opened->exists > 0) {
            const std::uint32_t first = opened->exists > 30 ? opened->exists - 29 : 1;
            imap::Command fetch("FETCH");
            fetch.sequence(*imap::SequenceSet::parse(fmt::format("{}:{}", first, opened->exists)))
                .fetch_items(*imap::FetchItems::parse(header_items));
            auto fetching = imap::imap_command_collect(session, fetch, imap::KindSet(imap::Kind::Fetch));
            auto fetched = co_await std::move(fetching);
            if (!fetched.ok()) co_return fail(fetched.error());
        }
        imap::Command since_search("UID SEARCH");
        since_search.keyword("SINCE").keyword(since).keyword("OR").keyword("FROM").quoted(kSender);
        since_search.keyword("SUBJECT").quoted("Corvane");
        auto sender_searching = imap::imap_uid_search(session, since_search);
        auto sender = co_await std::move(sender_searching);
        if (!sender.ok()) co_return fail(sender.error());
        out.commands += 4;
    }
    for (const auto& folder : secondary) {
        const imap::MailboxName name = imap::MailboxName::wire(folder);  // the task keeps a reference
        auto examining = imap::imap_examine(session, name);
        auto opened = co_await std::move(examining);
        if (!opened.ok()) co_return fail(opened.error());
        const imap::Command search = nonce_search();
        auto searching = imap::imap_uid_search(session, search);
        auto found = co_await std::move(searching);
        if (!found.ok()) co_return fail(found.error());
        out.commands += 2;
        if (found->empty()) continue;
        auto fetching = imap::imap_uid_fetch(session, *found, header_items);
        auto fetched = co_await std::move(fetching);
        if (!fetched.ok()) co_return fail(fetched.error());
        out.folder = folder;
        break;
    }
    co_return out;
}

Task<Result<std::unique_ptr<imap::ImapSession>>> connect_verify(const tls::ConnectionContext& ctx, Account account) {
    const LoginSecret secret = LoginSecret::password(kVerifyPassword);
    co_return co_await imap::imap_connect(ctx, account, secret);
}

template <class Round>
void scan_round_bench(benchmark::State& state, Round round) {
    auto& peer = autoverify_peer();
    if (!peer.error.empty()) return state.SkipWithError(peer.error.c_str());
    const auto ctx = peer.context();
    asio::io_context io;
    auto session = run_to_end(io, connect_verify(ctx, peer.account()));
    if (!session.ok()) return state.SkipWithError(session.error().text().c_str());
    const std::int64_t requested_at = std::time(nullptr) - 60;
    // Once untimed: Dovecot's caches as the task's later rounds find them.
    RoundOutcome outcome = run_to_end(io, round(**session, requested_at));
    if (!outcome.error.empty()) return state.SkipWithError(outcome.error.c_str());
    for (auto _ : state) {
        outcome = run_to_end(io, round(**session, requested_at));
        if (!outcome.error.empty()) return state.SkipWithError(outcome.error.c_str());
    }
    if (outcome.folder != "Travail") return state.SkipWithError(("found in " + outcome.folder).c_str());
    auto logout = [](imap::ImapSession& s) -> Task<int> {
        co_await imap::imap_logout(s);
        co_return 0;
    };
    run_to_end(io, logout(**session));
    state.counters["inbox"] = kInboxSize;
}

void BM_AutoverifyScanRound(benchmark::State& state) { scan_round_bench(state, ours_round); }
BENCHMARK(BM_AutoverifyScanRound)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AutoverifyRawCommands(benchmark::State& state) { scan_round_bench(state, raw_round); }
BENCHMARK(BM_AutoverifyRawCommands)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A store with 5,000 examples carrying their quantised vectors, an account
// and its signature, signed out of the directory.
struct ExportStore {
    TempDir dir;
    std::shared_ptr<storage::Db> db;
    std::string error;

    ExportStore() {
        storage::DbOpenOptions o;
        o.key = std::string(64, 'e');
        o.vec_extension = CORVANE_VEC0_SO;
        auto opened = storage::db_open(dir.path / "db.sqlite", o);
        if (!opened.ok()) {
            error = opened.error().text();
            return;
        }
        db = *opened;
        Account acc;
        acc.id = "acct-1";
        acc.email = "me@bench.example";
        acc.imap_host = "imap.bench.example";
        acc.smtp_host = "smtp.bench.example";
        acc.created_at = 1;
        (void)storage::db_upsert_account(*db, acc);
        std::vector<float> vec(256);
        for (int i = 0; i < 5000; ++i) {
            for (int k = 0; k < 256; ++k) vec[k] = static_cast<float>(((i * 31 + k * 17) % 200) - 100) / 100.0f;
            const std::string msg = fmt::format("<m{}@bench.example>", i);
            json::Object data;
            data.insert_or_assign("kind", json::Value("category"));
            data.insert_or_assign("account", json::Value("acct-1"));
            data.insert_or_assign("messageId", json::Value(msg));
            data.insert_or_assign("category", json::Value(i % 3 ? "promotions" : "primary"));
            data.insert_or_assign("vec", json::Value(search::quantize_vector_i8(vec)));
            if (auto r = storage::db_save_model_example(*db, "category:acct-1:" + msg, json::Value(std::move(data)));
                !r.ok()) {
                error = r.error().text();
                return;
            }
        }
    }
};

std::string export_now(storage::Db& db) {
    auto items = sync::sync_collect_items(db);
    if (!items.ok()) return {};
    std::vector<Plain> plain;
    plain.reserve(items->size());
    for (auto& item : *items) plain.push_back(Plain{std::move(item.collection), std::move(item.id), std::move(item.data)});
    return veltatransfer::export_document(veltatransfer::export_timestamp(std::chrono::system_clock::now()),
                                          std::nullopt, std::nullopt, plain);
}

void BM_ExportMyData5000Examples(benchmark::State& state) {
    ExportStore store;
    if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string doc = export_now(*store.db);
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.data());
    }
    if (bytes < 5000 * 100) return state.SkipWithError("the document misses its examples");
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ExportMyData5000Examples)->Unit(benchmark::kMillisecond);

// Where the export's time goes: the sync collector alone (its reads, the
// examples' prune and the JSON of every row), and the document alone over
// the collected items.
void BM_ExportCollectorPart(benchmark::State& state) {
    ExportStore store;
    if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
    for (auto _ : state) {
        auto items = sync::sync_collect_items(*store.db);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_ExportCollectorPart)->Unit(benchmark::kMillisecond);

void BM_ExportDocumentPart(benchmark::State& state) {
    ExportStore store;
    if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
    auto items = sync::sync_collect_items(*store.db);
    if (!items.ok()) return state.SkipWithError(items.error().text().c_str());
    std::vector<Plain> plain;
    for (auto& item : *items) plain.push_back(Plain{item.collection, item.id, item.data});
    for (auto _ : state) {
        const std::string doc = veltatransfer::export_document("2026-12-19T10:00:00+00:00", std::nullopt, std::nullopt, plain);
        benchmark::DoNotOptimize(doc.data());
    }
}
BENCHMARK(BM_ExportDocumentPart)->Unit(benchmark::kMillisecond);

void BM_ExportPrettyWriterAnchor(benchmark::State& state) {
    ExportStore store;
    if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
    const auto value = json::parse(export_now(*store.db));
    if (!value.ok()) return state.SkipWithError(value.error().text().c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string doc = json::to_pretty_text(*value);
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ExportPrettyWriterAnchor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench
