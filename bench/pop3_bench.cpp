// The POP3 UIDL listing of a very large mailbox: 16 MiB of "n uid" lines
// checked, decoded and parsed as the session does it after the multi-line
// read.
//
// Then the download of 200 messages of about 50 KB from a private Dovecot
// over TLS into a fresh encrypted store (parsed, classified, stored), side
// by side with mpop fetching the same messages from the same account over
// TLS into a maildir. Skipped when Dovecot or mpop is missing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench_support.h"
#include "text/utf8_lossy.h"
#include "mail/pop3/pop3_status.h"
#include "mail/pop3_sync/pop3_import.h"
#include "mail/pop3_sync/pop3_sync_inbox.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "mail_corpus.h"
#include "storage/db/accounts.h"
#include "storage/open.h"

namespace velta::bench {
namespace {

std::string uidl_listing(std::size_t bytes) {
    std::string out;
    out.reserve(bytes + 64);
    for (std::uint32_t n = 1; out.size() < bytes; ++n)
        out += std::to_string(n) + " 000" + std::to_string(n * 2654435761u) + "a3f9c2e1b7d5\r\n";
    return out;
}

void BM_Pop3UidlParse16MiB(benchmark::State& state) {
    const std::string listing = uidl_listing(16u << 20);
    std::size_t entries = 0;
    for (auto _ : state) {
        auto parsed = mail::is_valid_utf8_text(listing) ? pop3::pop3_parse_uidl(listing)
                                                        : pop3::pop3_parse_uidl(mail::utf8_lossy(listing));
        entries = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_Pop3UidlParse16MiB)->Unit(benchmark::kMillisecond);

constexpr int kDownloadCount = 200;
constexpr std::size_t kMessageBytes = 50 * 1024;

// A mail of the corpus as the server stores it, its text grown to about 50 KB.
std::string download_message(const MailCorpus& corpus, std::uint32_t i) {
    const CorpusMail m = corpus.mail(i);
    const std::string text = m.body_text.value_or(m.body_html.value_or(m.subject));
    std::string body;
    // Paragraphs of this mail and of a few others, so the text does not repeat too plainly.
    for (std::uint32_t k = 1; body.size() < kMessageBytes; ++k) {
        body += text + "\n\n";
        if (k % 4 == 0) body += corpus.mail(i + 7919 * k).body_text.value_or("") + "\n\n";
    }
    return "From: " + m.from_name + " <" + m.from_addr + ">\nTo: pop@test.local\nSubject: " + m.subject +
           "\nMessage-ID: <" + std::to_string(i) + "-pop3-bench@test.local>\nDate: Mon, 7 Feb 2022 10:00:00 +0000\n"
           "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
           body + "\n";
}

struct Pop3Peer {
    BenchDovecot dovecot;
    std::string user = "pop3bench@test.local";
    std::string password = "bench-pw";
    std::string error;

    Pop3Peer() {
        if (!dovecot.ok()) {
            error = dovecot.error;
            return;
        }
        if (!dovecot.add_user(user, password)) {
            error = "add-user failed";
            return;
        }
        const MailCorpus corpus;
        const auto dir = dovecot.maildir(user) / "new";
        for (int i = 0; i < kDownloadCount; ++i)
            std::ofstream(dir / (std::to_string(1'600'000'000 + i) + ".bench" + std::to_string(i))) << download_message(corpus, static_cast<std::uint32_t>(i));
        if (!dovecot.give_to_server(user)) error = "chown of the maildir failed";
    }
};

Pop3Peer& pop3_peer() {
    static Pop3Peer p;
    return p;
}

void BM_Pop3Download200(benchmark::State& state) {
    auto& p = pop3_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    std::ifstream ca(p.dovecot.env.at("CA_CERT"));
    const std::string ca_pem((std::istreambuf_iterator<char>(ca)), std::istreambuf_iterator<char>());
    tls::ConnectionContext ctx = loopback_tls_context(ca_pem);
    const LoginSecret secret = LoginSecret::password(p.password);
    // The store works on a pool thread, as on the application's blocking pool.
    asio::thread_pool blocking(1);
    pop3::Pop3SyncSettings settings;
    settings.blocking = blocking.get_executor();
    std::uint64_t run = 0;
    // The first download of the process also pays the libraries' first use
    // (TLS, the MIME parser, ICU's tables, the store's tokenizer), which the
    // application has paid long before a poll; the later ones, each into a
    // fresh store, show what a download itself holds.
    long cold_peak_kib = 0;
    long warm_peak_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        storage::DbOpenOptions o;
        o.key = std::string(64, 'a');
        o.vec_extension = CORVANE_VEC0_SO;
        auto db = storage::db_open(dir.path / "velta-mails.sqlite", o);
        if (!db.ok()) return state.SkipWithError(db.error().text().c_str());
        Account account;
        account.id = "pop3-bench-" + std::to_string(++run);
        account.email = p.user;
        account.imap_host = "localhost";
        account.imap_port = p.dovecot.port("POP3S_PORT");
        account.imap_security = Security::Ssl;
        account.protocol = IncomingProtocol::Pop3;
        account.created_at = 1;
        (void)storage::db_upsert_account(**db, account);
        if (const char* pragma = std::getenv("CORVANE_BENCH_PRAGMA"))
            (void)(*db)->with_connection([&](storage::Connection& c) { return c.execute_batch(pragma); });
        pop3::DbPop3Store store(*db, account.id);
        asio::io_context io;
        reset_peak();
        const long base = status_kib("VmHWM:");
        state.ResumeTiming();
        auto stats = run_to_end(io, pop3::pop3_sync_inbox(ctx, store, account, secret, settings));
        state.PauseTiming();
        long& peak_kib = run == 1 ? cold_peak_kib : warm_peak_kib;
        peak_kib = std::max(peak_kib, status_kib("VmHWM:") - base);
        if (!stats.ok()) return state.SkipWithError(stats.error().text().c_str());
        if (stats->new_count + stats->automatic_count != kDownloadCount) return state.SkipWithError("not every message came in");
        state.ResumeTiming();
    }
    state.counters["messages"] = kDownloadCount;
    state.counters["peak_growth_cold_MiB"] = static_cast<double>(cold_peak_kib) / 1024;
    state.counters["peak_growth_warm_MiB"] = static_cast<double>(warm_peak_kib) / 1024;
}
BENCHMARK(BM_Pop3Download200)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same 200 messages with mpop into a fresh maildir, all of them every time.
void BM_Pop3Download200Mpop(benchmark::State& state) {
    auto& p = pop3_peer();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    if (!run_quiet("command -v mpop")) return state.SkipWithError("mpop is not installed");
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(dir.path / "maildir" / sub);
        const auto rc = dir.path / "mpoprc";
        std::ofstream(rc) << "account bench\nhost 127.0.0.1\nport " << p.dovecot.env.at("POP3S_PORT")
                          << "\ntls on\ntls_starttls off\ntls_trust_file " << p.dovecot.env.at("CA_CERT")
                          << "\ntls_host_override localhost\nauth user\nuser " << p.user << "\npassword "
                          << p.password << "\nkeep on\nonly_new off\nuidls_file " << (dir.path / "uidls").string()
                          << "\ndelivery maildir " << (dir.path / "maildir").string() << "\n";
        std::filesystem::permissions(rc, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const std::string command = "mpop -C " + rc.string() + " bench";
        state.ResumeTiming();
        const bool fetched = run_quiet(command);
        state.PauseTiming();
        const auto files = std::distance(std::filesystem::directory_iterator(dir.path / "maildir" / "new"),
                                         std::filesystem::directory_iterator());
        if (!fetched || files != kDownloadCount) return state.SkipWithError("mpop did not fetch every message");
        state.ResumeTiming();
    }
    state.counters["messages"] = kDownloadCount;
}
BENCHMARK(BM_Pop3Download200Mpop)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velta::bench
