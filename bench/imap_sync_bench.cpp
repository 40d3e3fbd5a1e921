// The first sync of message-list rows from a private Dovecot over TLS, for
// INBOXes of 10,000 and 100,000 generated mails (written once under
// /var/tmp and kept between runs, Dovecot's indexes built before timing):
//   - ours: connect, SELECT, UID SEARCH ALL, then UID FETCH of the
//     with-preview items in chunks of 500 UIDs, every item parsed;
//   - the raw limit: the same commands on the same session, the FETCH
//     replies read and scanned only for literal counts and the tagged end;
//   - mbsync pulling the same INBOX into a fresh Maildir (whole messages).
// The offline download of the same INBOX (previews, then bodies) into a
// fresh encrypted store beside mbsync, with the longest wait of a reader for
// the database lock meanwhile and how many waits passed 50 ms.
// Then the listing of 200 folders with their counts, and one page of the
// folder view (fetch_emails: page 0 and a deep page of the 100,000) into a
// fresh encrypted store, beside its server part alone and the raw limit of
// that page (the same connection, SELECT and FETCH, nothing parsed).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "app/startup_state.h"
#include "bench_support.h"
#include "commands/email_page_commands.h"
#include "mail/delivery/delivery_scan.h"
#include "mail/receipts/receipt_scan.h"
#include "storage/db/accounts.h"
#include "storage/open.h"
#include "mail/imap/command.h"
#include "mail/imap/connect.h"
#include "mail/imap/list_folders.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/summary_fetch.h"
#include "mail/imap/uid_set.h"
#include "mail/offline/folder_write_locks.h"
#include "mail/offline/offline_downloads_task.h"
#include "storage/db/mail_cache_reads.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "mail_corpus.h"

extern char** environ;

namespace fs = std::filesystem;

namespace velta::bench {
namespace {

constexpr std::size_t kChunk = imap::kNewSummaryChunk;
const std::string kPassword = "bench-pw";

// A delivery report (every 2,777th mail) or a read receipt (the next one):
// a few dozen of each among 100,000.
std::string report_message(std::uint32_t i) {
    const bool receipt = i % 2777 == 2;
    const std::string id = "<" + std::to_string(i) + ".report@bench.example>";
    const std::string original = "<" + std::to_string(i - 1) + ".sent@test.local>";
    std::string out = "From: " + std::string(receipt ? "Reader <reader@example.org>" : "Mail Delivery System <MAILER-DAEMON@bench.example>") +
                      "\nTo: sync@test.local\nSubject: " + (receipt ? "Read: Quarterly report" : "Undelivered Mail Returned to Sender") +
                      "\nMessage-ID: " + id + "\nDate: Mon, 7 Feb 2022 10:00:00 +0000\nMIME-Version: 1.0\n"
                      "Content-Type: multipart/report; report-type=" + (receipt ? "disposition-notification" : "delivery-status") +
                      "; boundary=\"r\"\n\n--r\nContent-Type: text/plain\n\n";
    if (receipt) {
        out += "Your message was displayed.\n--r\nContent-Type: message/disposition-notification\n\n"
               "Final-Recipient: rfc822; reader@example.org\nOriginal-Message-ID: " + original +
               "\nDisposition: manual-action/MDN-sent-manually; displayed\n--r--\n";
    } else {
        out += "Your message could not be delivered.\n--r\nContent-Type: message/delivery-status\n\n"
               "Reporting-MTA: dns; bench.example\n\nFinal-Recipient: rfc822; gone@example.org\nAction: failed\n"
               "Status: 5.1.1\n--r\nContent-Type: text/rfc822-headers\n\nMessage-ID: " + original +
               "\nSubject: Quarterly report\n--r--\n";
    }
    return out;
}

std::string corpus_message(const MailCorpus& corpus, std::uint32_t i) {
    if (i % 2777 == 1 || i % 2777 == 2) return report_message(i);
    const CorpusMail m = corpus.mail(i);
    std::string out = "From: " + m.from_name + " <" + m.from_addr + ">\nTo: sync@test.local\nSubject: " + m.subject +
                      "\nMessage-ID: " + m.message_id + "\nDate: Mon, 7 Feb 2022 10:00:00 +0000\nMIME-Version: 1.0\n";
    if (m.body_html && m.body_text) {
        out += "Content-Type: multipart/alternative; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n" +
               *m.body_text + "\n--b\nContent-Type: text/html; charset=utf-8\n\n" + *m.body_html + "\n--b--\n";
    } else if (m.body_html) {
        out += "Content-Type: text/html; charset=utf-8\n\n" + *m.body_html + "\n";
    } else {
        out += "Content-Type: text/plain; charset=utf-8\n\n" + m.body_text.value_or("") + "\n";
    }
    return out;
}

struct SyncPeer {
    BenchDovecot dovecot;
    std::string error;

    SyncPeer() {
        if (!dovecot.ok()) {
            error = dovecot.error;
            return;
        }
    }

    static std::string user_of(std::uint32_t n) { return "sync" + std::to_string(n) + "@test.local"; }

    // The user's INBOX: the kept Maildir of `n` mails, linked into this
    // Dovecot's mail folder, its index brought up to date.
    bool prepare(std::uint32_t n) {
        const std::string user = user_of(n);
        if (prepared.count(n)) return true;
        const fs::path kept = fs::path("/var/tmp/corvane-bench-mail") / std::to_string(n);
        if (!fs::exists(kept / "complete-v2")) {
            fs::remove_all(kept);
            for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(kept / sub);
            const MailCorpus corpus;
            for (std::uint32_t i = 0; i < n; ++i)
                std::ofstream(kept / "new" / (std::to_string(1'600'000'000 + i) + ".b" + std::to_string(i))) << corpus_message(corpus, i);
            std::ofstream(kept / "complete-v2") << n;
        }
        if (!dovecot.add_user(user, kPassword)) return false;
        const fs::path home = fs::path(dovecot.env.at("MAIL_DIR")) / user;
        fs::create_directories(home);
        fs::create_symlink(kept, home / "Maildir");
        const std::string conf = dovecot.env.at("DOVECOT_CONF");
        if (!run_quiet("chown -R --reference=" + dovecot.env.at("MAIL_DIR") + " " + kept.string() + " " + home.string()) ||
            !run_quiet("doveadm -c " + conf + " mailbox status -u " + user + " messages INBOX"))
            return false;
        prepared[n] = true;
        return true;
    }

    Account account(std::uint32_t n) const {
        return dovecot.imaps_account("sync-bench", user_of(n));
    }
    tls::ConnectionContext context() const { return dovecot.tls_context(); }

    std::map<std::uint32_t, bool> prepared;
};

SyncPeer& sync_peer() {
    static SyncPeer p;
    return p;
}

struct SyncRun {
    std::size_t rows = 0;
    std::string error;
};

// Connect, SELECT and UID SEARCH ALL on a new session.
Task<Result<std::pair<std::unique_ptr<imap::ImapSession>, std::vector<std::uint32_t>>>> open_inbox(
    const tls::ConnectionContext& ctx, const Account& account) {
    const LoginSecret secret = LoginSecret::password(kPassword);
    auto connecting = imap::imap_connect(ctx, account, secret);
    auto session = co_await std::move(connecting);
    if (!session) co_return std::move(session).error();
    const auto inbox = imap::MailboxName::utf8("INBOX");
    auto selecting = imap::imap_select(**session, inbox);
    auto selected = co_await std::move(selecting);
    if (!selected) co_return std::move(selected).error();
    imap::Command search("UID SEARCH");
    search.keyword("ALL");
    auto searching = imap::imap_uid_search(**session, search);
    auto uids = co_await std::move(searching);
    if (!uids) co_return std::move(uids).error();
    co_return std::make_pair(std::move(*session), std::move(*uids));
}

Task<SyncRun> ours(const tls::ConnectionContext& ctx, const Account& account) {
    SyncRun run;
    auto opening = open_inbox(ctx, account);
    auto opened = co_await std::move(opening);
    if (!opened) {
        run.error = opened.error().text();
        co_return run;
    }
    auto& [session, uids] = *opened;
    const std::string folder = "INBOX";
    for (std::size_t at = 0; at < uids.size(); at += kChunk) {
        const std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(at),
                                               uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kChunk)));
        auto fetching = imap::imap_fetch_summaries(*session, folder, chunk, true);
        auto rows = co_await std::move(fetching);
        if (!rows) {
            run.error = rows.error().text();
            co_return run;
        }
        run.rows += rows->size();
    }
    auto closing = imap::imap_logout(*session);
    co_await std::move(closing);
    co_return run;
}

// Reads one tagged reply, skipping literals, parsing nothing; counts the
// untagged FETCH lines.
Task<bool> drain_reply(imap::Transport& t, std::string& buf, const std::string& tag, std::size_t& fetches) {
    std::size_t pos = 0;
    std::size_t skip = 0;
    char chunk[65536];
    for (;;) {
        while (pos < buf.size()) {
            if (skip) {
                const std::size_t n = std::min(skip, buf.size() - pos);
                pos += n;
                skip -= n;
                continue;
            }
            const auto eol = buf.find("\r\n", pos);
            if (eol == std::string::npos) break;
            const std::string_view line(buf.data() + pos, eol - pos);
            pos = eol + 2;
            if (line.size() > 2 && line.back() == '}') {
                const auto open = line.rfind('{');
                if (open != std::string_view::npos) skip = std::stoul(std::string(line.substr(open + 1)));
            }
            if (line.rfind("* ", 0) == 0 && line.find(" FETCH ") != std::string_view::npos) ++fetches;
            if (line.rfind(tag + " ", 0) == 0) {
                // Read before the erase: `line` points into the buffer.
                const bool ok = line.substr(tag.size() + 1, 2) == "OK";
                buf.erase(0, pos);
                co_return ok;
            }
        }
        buf.erase(0, pos);
        pos = 0;
        boost::system::error_code ec;
        auto reading = t.read_some(chunk, sizeof chunk, ec);
        const std::size_t n = co_await std::move(reading);
        if (ec) co_return false;
        buf.append(chunk, n);
    }
}

// The FETCH of `items` over every UID in chunks of 500 on a session opened
// by our client, each reply scanned only. With `ahead` commands sent before
// the first reply is read (1: one at a time).
Task<SyncRun> raw_chunked_fetch(const tls::ConnectionContext& ctx, const Account& account, std::string items,
                                std::size_t ahead = 1) {
    SyncRun run;
    auto opening = open_inbox(ctx, account);
    auto opened = co_await std::move(opening);
    if (!opened) {
        run.error = opened.error().text();
        co_return run;
    }
    auto& [session, uids] = *opened;
    if (session->buffered() != 0) {
        run.error = "bytes left after SEARCH";
        co_return run;
    }
    std::string buf;
    const std::size_t chunks = (uids.size() + kChunk - 1) / kChunk;
    std::size_t sent = 0;
    for (std::size_t read = 0; read < chunks; ++read) {
        while (sent < chunks && sent < read + ahead) {
            const std::size_t at = sent * kChunk;
            std::vector<std::uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(at),
                                             uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), at + kChunk)));
            const std::string line = "r" + std::to_string(++sent) + " UID FETCH " + imap::imap_uid_set(std::move(chunk)) +
                                     " " + items + "\r\n";
            boost::system::error_code ec;
            auto writing = session->transport().write(line, ec);
            co_await std::move(writing);
            if (ec) {
                run.error = ec.message();
                co_return run;
            }
        }
        const std::string tag = "r" + std::to_string(read + 1);
        auto draining = drain_reply(session->transport(), buf, tag, run.rows);
        if (!co_await std::move(draining)) {
            run.error = "FETCH failed";
            co_return run;
        }
    }
    session->close();
    co_return run;
}

Task<SyncRun> raw_limit(const tls::ConnectionContext& ctx, const Account& account) {
    return raw_chunked_fetch(ctx, account, std::string(imap::kWithPreviewItems));
}

// The same with the next chunk asked for while the last is read: Dovecot
// serves this more slowly, which is why ours sends one chunk at a time.
Task<SyncRun> raw_limit_pipelined(const tls::ConnectionContext& ctx, const Account& account) {
    return raw_chunked_fetch(ctx, account, std::string(imap::kWithPreviewItems), 2);
}

// The rate is over wall time (the benchmarks use real time): the main
// thread's CPU time leaves out the server, the pool threads and a child.
void report(benchmark::State& state, std::uint32_t n, long peak_kib) {
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib) / 1024;
}

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The whole process's CPU time, every pool thread included.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_seconds(u);
}

template <class Body>
void timed_sync(benchmark::State& state, Body body) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const auto n = static_cast<std::uint32_t>(state.range(0));
    if (!p.prepare(n)) return state.SkipWithError("the mailbox could not be prepared");
    const auto ctx = p.context();
    const Account account = p.account(n);
    long peak_kib = 0;
    for (auto _ : state) {
        asio::io_context io;
        reset_peak();
        const long base = status_kib("VmHWM:");
        SyncRun r = run_to_end(io, body(ctx, account));
        peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
        if (r.rows != n) return state.SkipWithError("not every message was fetched");
    }
    report(state, n, peak_kib);
}

void BM_ImapFirstSync(benchmark::State& state) { timed_sync(state, ours); }
BENCHMARK(BM_ImapFirstSync)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ImapFirstSyncRawLimit(benchmark::State& state) { timed_sync(state, raw_limit); }
BENCHMARK(BM_ImapFirstSyncRawLimit)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ImapFirstSyncRawLimitPipelined(benchmark::State& state) { timed_sync(state, raw_limit_pipelined); }
BENCHMARK(BM_ImapFirstSyncRawLimitPipelined)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// mbsync pulling the user's INBOX into a fresh Maildir, as a child; its
// peak memory and CPU time from the child's own accounting. Only the child's
// run is timed.
void mbsync_pull(benchmark::State& state, SyncPeer& p, std::uint32_t n) {
    if (!run_quiet("command -v mbsync")) return state.SkipWithError("mbsync is not installed");
    long peak_kib = 0;
    double cpu_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        fs::create_directories(dir.path / "m");  // mbsync creates the folders, not the store's root
        const fs::path rc = dir.path / "mbsyncrc";
        std::ofstream(rc) << "IMAPAccount bench\nHost localhost\nPort " << p.dovecot.env.at("IMAPS_PORT")
                          << "\nUser " << SyncPeer::user_of(n) << "\nPass " << kPassword
                          << "\nSSLType IMAPS\nCertificateFile " << p.dovecot.env.at("CA_CERT")
                          << "\n\nIMAPStore far\nAccount bench\n\nMaildirStore near\nPath " << (dir.path / "m").string()
                          << "/\nInbox " << (dir.path / "m" / "INBOX").string()
                          << "\n\nChannel bench\nFar :far:\nNear :near:\nPatterns INBOX\nSync Pull\nCreate Near\n"
                             "SyncState *\n";
        const std::string rc_path = rc.string();
        std::vector<std::string> args{"mbsync", "-q", "-c", rc_path, "bench"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        state.ResumeTiming();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "mbsync", nullptr, nullptr, argv.data(), environ) != 0)
            return state.SkipWithError("mbsync could not start");
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        state.PauseTiming();
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
        cpu_s += cpu_seconds(usage);
        std::size_t files = 0;
        for (const char* sub : {"new", "cur"})
            if (fs::exists(dir.path / "m" / "INBOX" / sub))
                files += static_cast<std::size_t>(std::distance(fs::directory_iterator(dir.path / "m" / "INBOX" / sub),
                                                                fs::directory_iterator()));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || files != n)
            return state.SkipWithError("mbsync did not pull every message");
        state.ResumeTiming();
    }
    report(state, n, peak_kib);
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib) / 1024;  // the child's whole peak
    state.counters["cpu_s"] = cpu_s / static_cast<double>(state.iterations());
}

void BM_ImapFirstSyncMbsync(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const auto n = static_cast<std::uint32_t>(state.range(0));
    if (!p.prepare(n)) return state.SkipWithError("the mailbox could not be prepared");
    mbsync_pull(state, p, n);
}
BENCHMARK(BM_ImapFirstSyncMbsync)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// 200 folders, each counted (LIST-STATUS or pipelined STATUS).
void BM_ImapList200Folders(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const std::string user = "folders@test.local";
    static bool made = false;
    if (!made) {
        if (!p.dovecot.add_user(user, kPassword)) return state.SkipWithError("add-user failed");
        const fs::path m = p.dovecot.maildir(user);
        for (int i = 0; i < 199; ++i) {
            const fs::path f = m / (".Folder" + std::to_string(1000 + i));
            for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(f / sub);
        }
        if (!p.dovecot.give_to_server(user)) return state.SkipWithError("chown failed");
        made = true;
    }
    const auto ctx = p.context();
    Account account = p.account(0);
    account.email = user;
    const LoginSecret secret = LoginSecret::password(kPassword);
    std::size_t listed = 0;
    for (auto _ : state) {
        asio::io_context io;
        auto folders = run_to_end(io, imap::imap_list_folders(ctx, account, secret));
        if (!folders.ok()) return state.SkipWithError(folders.error().text().c_str());
        listed = folders->size();
    }
    state.counters["folders"] = static_cast<double>(listed);
}
BENCHMARK(BM_ImapList200Folders)->Unit(benchmark::kMillisecond);

// A fresh store with the account, behind an open start-up gate.
struct PageStore {
    TempDir dir;
    asio::thread_pool pool{2};
    commands::MailEnv env{pool.get_executor()};
    std::string error;

    PageStore(const SyncPeer& p, const Account& account) {
        storage::DbOpenOptions o;
        o.key = std::string(64, 'c');
        o.vec_extension = CORVANE_VEC0_SO;
        auto db = storage::db_open(dir.path / "velta-mails.sqlite", o);
        if (!db.ok()) {
            error = db.error().text();
            return;
        }
        (void)storage::db_upsert_account(**db, account);
        env.startup = std::make_shared<app::StartupState>();
        env.startup->fill_database(*db);
        env.tls = p.context();
        env.credentials = [](Account) -> Task<Result<LoginSecret>> { co_return LoginSecret::password(kPassword); };
        env.folder_writes = std::make_shared<mail::FolderWriteLocks>();
    }
    ~PageStore() { pool.join(); }
};

// A reader beside the download, as the window is: every millisecond it asks
// for the database lock and notes how long it waited. The longest wait is
// the longest the window could stall on the store, one hold of the
// download's (or several back to back, when the lock went straight back).
class LockProbe {
public:
    explicit LockProbe(std::shared_ptr<storage::Db> db) : db_(std::move(db)), thread_([this] { loop(); }) {}
    ~LockProbe() { stop(); }
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double longest_ms() const { return std::chrono::duration<double, std::milli>(longest_).count(); }
    // Waits past the target of about 50 ms: how often the window would stall.
    std::uint64_t over_50ms() const { return over_50ms_; }

private:
    void loop() {
        while (!stopping_) {
            const auto asked = std::chrono::steady_clock::now();
            auto got = asked;
            (void)db_->with_connection([&](storage::Connection&) -> Result<> {
                got = std::chrono::steady_clock::now();
                return ok();
            });
            longest_ = std::max(longest_, got - asked);
            if (got - asked > std::chrono::milliseconds(50)) ++over_50ms_;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<storage::Db> db_;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::duration longest_{};
    std::uint64_t over_50ms_ = 0;
    std::thread thread_;
};

// The offline download of the whole account (previews, then bodies in
// batches of 50 messages or 15 MiB) into a fresh encrypted store, as the
// command runs it. Beside it the same mailbox pulled by mbsync.
void BM_OfflineDownload(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const auto n = static_cast<std::uint32_t>(state.range(0));
    if (!p.prepare(n)) return state.SkipWithError("the mailbox could not be prepared");
    const Account account = p.account(n);
    const LoginSecret secret = LoginSecret::password(kPassword);
    long peak_kib = 0;
    double longest_lock_ms = 0, preview_s = 0, cpu_s = 0;
    std::uint64_t previews = 0, waits_over_50ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        asio::io_context io;  // outlives the store, whose pool may still post to it
        PageStore store(p, account);
        if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
        std::shared_ptr<storage::Db> db = store.env.startup->database();
        // The preview phase of the folder that has mail: from its first
        // progress event to its last.
        std::chrono::steady_clock::time_point preview_start, preview_end;
        std::uint64_t preview_total = 0;
        mail::DownloadEmit emit = [&](const std::string& phase, const std::string&, std::uint64_t, std::uint64_t,
                                      std::uint64_t done, std::uint64_t total) {
            if (phase != "previews" || total == 0) return;
            if (done == 0) preview_start = std::chrono::steady_clock::now();
            if (done == total) {
                preview_end = std::chrono::steady_clock::now();
                preview_total = total;
            }
        };
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        reset_peak();
        const long base = status_kib("VmHWM:");
        const double cpu_before = process_cpu_seconds();
        LockProbe probe(db);
        state.ResumeTiming();
        auto outcome = run_to_end(io, mail::download_mailbox(store.env, db, account, secret, cancel, emit));
        state.PauseTiming();
        probe.stop();
        cpu_s += process_cpu_seconds() - cpu_before;
        peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base);
        longest_lock_ms = std::max(longest_lock_ms, probe.longest_ms());
        waits_over_50ms += probe.over_50ms();
        if (!outcome.ok()) return state.SkipWithError(outcome.error().text().c_str());
        if (!outcome->completed || outcome->skipped_batches != 0) return state.SkipWithError("the download skipped mail");
        auto bodies = storage::db_list_body_cached_uids(*db, account.id, "INBOX");
        if (!bodies.ok() || bodies->size() != n) return state.SkipWithError("not every body was stored");
        preview_s += std::chrono::duration<double>(preview_end - preview_start).count();
        previews += preview_total;
        state.ResumeTiming();
    }
    report(state, n, peak_kib);
    state.counters["previews_per_s"] = preview_s > 0 ? static_cast<double>(previews) / preview_s : 0;
    state.counters["longest_lock_wait_ms"] = longest_lock_ms;
    state.counters["lock_waits_over_50ms"] = static_cast<double>(waits_over_50ms);
    state.counters["cpu_s"] = cpu_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OfflineDownload)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OfflineDownloadMbsync(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const auto n = static_cast<std::uint32_t>(state.range(0));
    if (!p.prepare(n)) return state.SkipWithError("the mailbox could not be prepared");
    mbsync_pull(state, p, n);
}
BENCHMARK(BM_OfflineDownloadMbsync)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

constexpr std::uint32_t kPageFolderSize = 100'000;

// The whole command body (answered when the page is back; the background
// body download that follows is run to its end untimed).
void BM_FetchEmailsPage(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    if (!p.prepare(kPageFolderSize)) return state.SkipWithError("the mailbox could not be prepared");
    const Account account = p.account(kPageFolderSize);
    const auto page = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        asio::io_context io;  // outlives the store, whose pool may still post to it
        PageStore store(p, account);
        if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
        std::optional<Result<std::vector<EmailSummary>>> slot;
        asio::co_spawn(io, fill_slot(commands::fetch_emails_body(store.env, account.id, "INBOX", page), &slot),
                       [](std::exception_ptr e) {
                           if (e) std::rethrow_exception(e);
                       });
        state.ResumeTiming();
        while (!slot && io.run_one() > 0) {
        }
        state.PauseTiming();
        io.run_for(std::chrono::seconds(5));  // the background body download
        if (!slot || !slot->ok()) return state.SkipWithError(slot ? (*slot).error().text().c_str() : "no answer");
        if ((*slot)->size() != commands::kPageSize) return state.SkipWithError("short page");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FetchEmailsPage)->Arg(0)->Arg(1000)->ArgName("page")->Unit(benchmark::kMillisecond)->Iterations(10);

// The server part alone: connect, SELECT, FETCH the page, parse, LOGOUT.
void BM_FetchFolderPageServerPart(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    if (!p.prepare(kPageFolderSize)) return state.SkipWithError("the mailbox could not be prepared");
    const Account account = p.account(kPageFolderSize);
    PageStore store(p, account);
    const LoginSecret secret = LoginSecret::password(kPassword);
    const auto page = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        asio::io_context io;
        auto fetched = run_to_end(io, commands::fetch_folder_page(store.env, account, secret, "INBOX", page));
        if (!fetched.ok()) return state.SkipWithError(fetched.error().text().c_str());
    }
}
BENCHMARK(BM_FetchFolderPageServerPart)->Arg(0)->Arg(1000)->ArgName("page")->Unit(benchmark::kMillisecond)->Iterations(10);

Task<SyncRun> raw_page(const tls::ConnectionContext& ctx, const Account& account, std::uint32_t page) {
    SyncRun run;
    const LoginSecret secret = LoginSecret::password(kPassword);
    auto connecting = imap::imap_connect(ctx, account, secret);
    auto session = co_await std::move(connecting);
    if (!session) {
        run.error = session.error().text();
        co_return run;
    }
    const auto inbox = imap::MailboxName::utf8("INBOX");
    auto selecting = imap::imap_select(**session, inbox);
    auto selected = co_await std::move(selecting);
    if (!selected || (*session)->buffered() != 0) {
        run.error = "SELECT failed";
        co_return run;
    }
    const auto range = commands::page_range(selected->exists, page);
    if (!range) {
        run.error = "page past the end";
        co_return run;
    }
    const std::string line = "r1 FETCH " + std::to_string(range->start) + ":" + std::to_string(range->end) + " " +
                             std::string(imap::kWithPreviewItems) + "\r\n";
    boost::system::error_code ec;
    auto writing = (*session)->transport().write(line, ec);
    co_await std::move(writing);
    std::string buf;
    const std::string tag = "r1";  // named: the coroutine keeps a reference to it
    auto draining = drain_reply((*session)->transport(), buf, tag, run.rows);
    if (ec || !co_await std::move(draining)) run.error = "FETCH failed";
    (*session)->close();
    co_return run;
}

void BM_FetchPageRawLimit(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    if (!p.prepare(kPageFolderSize)) return state.SkipWithError("the mailbox could not be prepared");
    const Account account = p.account(kPageFolderSize);
    const auto ctx = p.context();
    const auto page = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        asio::io_context io;
        SyncRun r = run_to_end(io, raw_page(ctx, account, page));
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    }
}
BENCHMARK(BM_FetchPageRawLimit)->Arg(0)->Arg(1000)->ArgName("page")->Unit(benchmark::kMillisecond)->Iterations(10);

// The first receipt scan, then the first delivery scan, of the 100,000-mail
// INBOX into a fresh store, beside the same header FETCHes of both scans over
// every UID in chunks of 500 with nothing parsed (and the Content-Type ones
// alone).
void BM_FirstReportScans(benchmark::State& state) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    if (!p.prepare(kPageFolderSize)) return state.SkipWithError("the mailbox could not be prepared");
    const Account account = p.account(kPageFolderSize);
    const auto ctx = p.context();
    long peak_kib = 0;
    double receipt_s = 0, delivery_s = 0;  // each scan's wall time, summed
    for (auto _ : state) {
        state.PauseTiming();
        asio::io_context io;
        PageStore store(p, account);
        if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
        const mail::InboxScanEnv scan_env{store.env.startup->database(), store.pool.get_executor(), &system_clock()};
        reset_peak();
        const long base = status_kib("VmHWM:");
        state.ResumeTiming();
        auto scanned = run_to_end(io, [&]() -> Task<std::string> {
            auto opening = open_inbox(ctx, account);
            auto opened = co_await std::move(opening);
            if (!opened) co_return opened.error().text();
            auto& session = *opened->first;
            const auto started = std::chrono::steady_clock::now();
            auto receipts = mail::scan_read_receipts_in(scan_env, account, session);
            co_await std::move(receipts);
            const auto between = std::chrono::steady_clock::now();
            auto reports = mail::scan_delivery_reports(scan_env, account, session);
            co_await std::move(reports);
            receipt_s += std::chrono::duration<double>(between - started).count();
            delivery_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - between).count();
            session.close();
            co_return std::string();
        }());
        state.PauseTiming();
        peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base);
        if (!scanned.empty()) return state.SkipWithError(scanned.c_str());
        state.ResumeTiming();
    }
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib) / 1024;
    state.counters["receipt_scan_s"] = receipt_s / static_cast<double>(state.iterations());
    state.counters["delivery_scan_s"] = delivery_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstReportScans)->Unit(benchmark::kMillisecond)->Iterations(3);

Task<SyncRun> raw_header_chunks(const tls::ConnectionContext& ctx, const Account& account) {
    return raw_chunked_fetch(ctx, account, "(UID BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)])");
}

// The bare client's header fetches of the report-scan figures, with their peak.
template <class MakeRun>
void run_report_scan_anchor(benchmark::State& state, MakeRun make_run) {
    auto& p = sync_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    if (!p.prepare(kPageFolderSize)) return state.SkipWithError("the mailbox could not be prepared");
    const Account account = p.account(kPageFolderSize);
    const auto ctx = p.context();
    long peak_kib = 0;
    for (auto _ : state) {
        asio::io_context io;
        reset_peak();
        const long base = status_kib("VmHWM:");
        SyncRun r = run_to_end(io, make_run(ctx, account));
        peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    }
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib) / 1024;
}

void BM_FirstReportScansHeaderFetchAnchor(benchmark::State& state) { run_report_scan_anchor(state, raw_header_chunks); }
BENCHMARK(BM_FirstReportScansHeaderFetchAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The header FETCHes both scans send, each over every UID in chunks of 500
// with nothing parsed: the receipt scan's Content-Type, then the delivery
// scan's summary items.
Task<SyncRun> raw_report_scan_fetches(const tls::ConnectionContext& ctx, const Account& account) {
    auto types = raw_header_chunks(ctx, account);
    SyncRun run = co_await std::move(types);
    if (!run.error.empty()) co_return run;
    auto summaries = raw_chunked_fetch(ctx, account, std::string(imap::kHeadersOnlyItems));
    SyncRun second = co_await std::move(summaries);
    second.rows += run.rows;
    co_return second;
}

void BM_FirstReportScansBothFetchesAnchor(benchmark::State& state) {
    run_report_scan_anchor(state, raw_report_scan_fetches);
}
BENCHMARK(BM_FirstReportScansBothFetchesAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velta::bench
