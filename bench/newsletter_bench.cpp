// A newsletter to 100,000 subscribers with the pace at zero: the stand-in
// for the maker's services serves the list (pages of 500) and a
// keep-nothing SMTP sink over implicit TLS takes the mail, each in a
// process of its own, so that the peak memory measured here is the
// sender's. Ours is one run of the sending job: pages fetched, the served
// set read, one message built, sent and recorded (one write transaction)
// per subscriber, progress after each. The anchor is msmtp sending the same
// messages one by one to the same sink (one msmtp process per message, as
// a mailing script would run it), over the first kMsmtpMessages of them.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "bench_support.h"
#include "commands/newsletter_job.h"
#include "core/credential_store.h"
#include "core/memory_credential_store.h"
#include "core/runtime.h"
#include "http/curl_engine.h"
#include "lists/lists_client.h"
#include "lists/newsletter_message.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/tls/trust_anchors.h"
#include "newsletter/sink_counters.h"
#include "storage/db/accounts.h"
#include "storage/db/newsletter.h"
#include "storage/db/settings.h"
#include "storage/open.h"
#include "support/fake_maker_services.h"
#include "support/test_certs.h"

extern char** environ;

namespace fs = std::filesystem;

namespace velta::bench {
namespace {

// CORVANE_BENCH_SUBSCRIBERS makes the list smaller, for a profile under heaptrack.
const long kSubscribers = std::getenv("CORVANE_BENCH_SUBSCRIBERS") ? std::atol(std::getenv("CORVANE_BENCH_SUBSCRIBERS"))
                                                                    : 100'000;
constexpr long kMsmtpBatch = 1'000;
// Message files are made for these first subscribers alone, so a list shortened to 200 also sends
// 200 through msmtp.
const long kMsmtpMessages = std::min(kMsmtpBatch, kSubscribers);
const std::string kSubject = "Nouvelles du club";
const std::string kBody = "Bonjour à tous,\n\nVoici les nouvelles du mois : la sortie du 12 est confirmée, "
                          "le rendez-vous est à 9 h devant la gare.\n\nÀ bientôt !\n";

// A helper of bench/newsletter, its first output line read, ended with the object.
struct HelperProcess {
    // Stays -1 unless the helper was started; the destructor and ok() depend on that. A copy of
    // this object would end the same process twice, so keep a single owner.
    pid_t pid = -1;
    std::string first_line;

    // Blocks until the helper has printed a whole line or closed its output, so once ok() holds
    // the helper is ready to serve.
    explicit HelperProcess(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, stdout becomes the pipe's write end, and the read end is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The pointers lead into the strings of `args`, which was taken by value and outlives the
        // spawn. The list must end in a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn doesn't search PATH, so the first argument has to be a path, as helper()
        // builds it. The pid is set back to -1 on failure because its value is then unspecified.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Has to be closed before reading. While this process held a write end, a helper that died
        // without printing would leave the read below waiting for good.
        close(out[1]);
        char c;
        while (pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
        // Only the first line is ever read; both helpers write nothing more to stdout after it.
        close(out[0]);
    }
    // Waits after the signal, so the process is really gone, and no zombie is left, when the
    // destructor returns.
    ~HelperProcess() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    bool ok() const { return pid > 0 && !first_line.empty(); }
};

std::string helper(const char* name) { return std::string(CORVANE_BENCH_HELPER_DIR) + "/" + name; }

// The temporary stream closes at the end of the statement, so the file is complete before a
// process started afterwards opens it.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The sink and its counters file.
struct Sink {
    fs::path counters_file;
    SinkCounters* counters = nullptr;
    std::unique_ptr<HelperProcess> process;
    std::uint16_t port = 0;

    // An early return leaves `counters` null or `port` zero, and ok() reports either as a failed
    // start.
    explicit Sink(const fs::path& dir) {
        const auto& certs = test::test_certs();
        write_file(dir / "sink.crt", certs.localhost.cert_pem);
        write_file(dir / "sink.key", certs.localhost.key_pem);
        counters_file = dir / "sink.counters";
        const int fd = open(counters_file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, sizeof(SinkCounters)) != 0) return;
        void* mapped = mmap(nullptr, sizeof(SinkCounters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid without the descriptor.
        close(fd);
        if (mapped == MAP_FAILED) return;
        // Constructed before the sink is started, because the sink merely maps the same file and
        // uses what it finds. MAP_SHARED makes its updates visible here.
        counters = new (mapped) SinkCounters();
        process = std::make_unique<HelperProcess>(std::vector<std::string>{
            helper("corvane_bench_smtp_sink"), (dir / "sink.crt").string(), (dir / "sink.key").string(),
            counters_file.string()});
        if (process->ok()) port = static_cast<std::uint16_t>(std::stoi(process->first_line));
    }
    ~Sink() {
        // The sink is ended before the counters are unmapped; members would otherwise be destroyed
        // after this body has run.
        process.reset();
        if (counters) munmap(counters, sizeof(SinkCounters));
    }
    bool ok() const { return counters && port != 0; }
};

Account club_account(std::uint16_t smtp_port) {
    Account a;
    // The same id appears in SendingApp as the name the password is stored under and as the job's
    // account_id. The three have to agree, or the job can't find its account or password.
    a.id = "acc-1";
    a.email = "club@example.org";
    a.display_name = "Le Club";
    a.smtp_host = "127.0.0.1";
    a.smtp_port = smtp_port;
    // TLS from the first byte, which is how the sink starts a connection; it has no STARTTLS.
    a.smtp_security = Security::Ssl;
    a.protocol = IncomingProtocol::Pop3;  // the summary copy stays local
    a.created_at = 1;
    return a;
}

// The application as the sending job sees it: its own store, the lists
// service's base, a directory session, the account and its password.
struct SendingApp {
    // Declaration order matters, as members are destroyed in reverse: the database handle and the
    // application go before the runtime the application was built on, and the directory goes last.
    TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app;
    // A plain pointer taken from `app`, valid as long as `app` is.
    app::AppState* state = nullptr;
    std::shared_ptr<storage::Db> db;
    // Empty after a good setup. Callers check it before send(), because `db` may still be null
    // otherwise.
    std::string error;

    SendingApp(const std::string& lists_base, std::uint16_t smtp_port)
        : app(rt, [](std::string_view, std::string_view) -> Result<Unit> { return Unit{}; }) {
        app::AppStateOptions options;
        auto store = std::make_shared<MemoryCredentialStore>();
        (void)store->set(kCredentialService, "acc-1", "pw");
        options.credentials = store;
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        options.http = env;
        // The sink's certificate comes from the test authority, so that authority has to be the
        // trust anchor for the TLS handshake to succeed.
        options.mail_trust = tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem).value();
        // `options` is moved from here, so it has to be complete by now; state() is read
        // afterwards, once there is a state to return.
        app.manage(app::AppState::create(dir.path, std::move(options)));
        state = app.state();
        storage::DbOpenOptions o;
        o.key = std::string(64, 'a');
        o.vec_extension = CORVANE_VEC0_SO;
        auto opened = storage::db_open(state->db_path(), o);
        if (!opened.ok()) {
            error = opened.error().text();
            return;
        }
        db = *opened;
        // The job works on the same database handle as this struct, so the rows written below and
        // in send() are the ones it reads.
        state->startup()->fill_database(db);
        if (auto r = storage::db_set_setting(*db, std::string(lists::kListsBaseUrlSetting), lists_base); !r.ok())
            error = r.error().text();
        (void)storage::db_set_setting(*db, "directory_session_token", std::string(test::kDefaultSessionToken));
        (void)storage::db_upsert_account(*db, club_account(smtp_port));
    }

    // The job's row is stored first, since the sending code is given just its id and reads the
    // rest from the database. `job_id` must be new to this database.
    Result<Unit> send(const std::string& job_id) {
        NewsletterJob j;
        j.id = job_id;
        j.account_id = "acc-1";
        j.list_id = "list-annonces";
        j.list_name = "Annonces";
        j.subject = kSubject;
        j.body_text = kBody;
        j.status = "running";
        if (auto r = storage::db_insert_newsletter_job(*db, j); !r.ok()) return r.error();
        // Boxed: the future's value must be default-constructible.
        auto run = [](const app::AppHandle& a, std::string id) -> Task<std::optional<Result<Unit>>> {
            co_return co_await commands::send_newsletter_job(a, std::move(id), std::chrono::milliseconds(0));
        };
        // Blocks the calling thread while the job runs on the runtime's executor. The outer
        // dereference unwraps the optional, which always has a value here.
        return *asio::co_spawn(rt.executor(), run(app, job_id), asio::use_future).get();
    }
};

// The job's message for subscriber i of the stand-in's list, as it builds it.
std::string newsletter_message(const Account& account, long i) {
    const std::string n = std::to_string(i);
    const std::string url = "https://lists.example/u/sub-" + n;
    NewEmail e;
    e.to = {lists::format_recipient("reader" + n + "@example.net",
                                    i % 3 == 0 ? std::optional<std::string>("Reader " + n) : std::nullopt)};
    e.subject = kSubject;
    e.body_text = lists::newsletter_body(kBody, "Annonces du club", url);
    mail::OutgoingExtras extras;
    extras.extra_headers = lists::newsletter_list_headers("Annonces <annonces.lists.example.org>", url,
                                                          std::string("lists@example.org"));
    extras.sender_name = "Le club";
    auto built = mail::build_outgoing_message_with_id(account, e, extras, {});
    // A message that can't be built comes back as an empty string.
    return built.ok() ? built->serialize() : std::string();
}

// One msmtp process per message, its input the message file.
bool msmtp_send(const fs::path& config, const fs::path& message, const std::string& rcpt) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The message file becomes msmtp's stdin and its stdout is thrown away. stderr is inherited,
    // so its complaints show up in the benchmark's output.
    posix_spawn_file_actions_addopen(&actions, 0, message.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Named strings, because argv needs writable char pointers that stay valid through the spawn.
    std::string prog = "/usr/bin/msmtp", c = "--file=" + config.string(), a = "--account=sink", r = rcpt;
    char* argv[] = {prog.data(), c.data(), a.data(), r.data(), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) return false;
    int status = 0;
    // Waiting here keeps the sends strictly one after another, which suits a sink that serves one
    // connection at a time.
    waitpid(pid, &status, 0);
    // Ending by a signal counts as a failure, just like a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The steady clock doesn't jump when the system time is adjusted.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_NewsletterSendPaceZero(benchmark::State& state) {
    if (!fs::exists("/usr/bin/msmtp")) return state.SkipWithError("msmtp is not installed (tools/setup.sh)");
    // Declared before the sink and the service, so the directory with their files outlives both
    // processes.
    TempDir work;
    Sink sink(work.path);
    if (!sink.ok()) return state.SkipWithError("the SMTP sink did not start");
    HelperProcess service({helper("corvane_bench_lists_service"), std::to_string(kSubscribers)});
    if (!service.ok()) return state.SkipWithError("the lists stand-in did not start");

    // The anchor's messages, written before anything is timed.
    const Account account = club_account(sink.port);
    const fs::path mails = work.path / "mails";
    fs::create_directories(mails);
    for (long i = 0; i < kMsmtpMessages; ++i) write_file(mails / std::to_string(i), newsletter_message(account, i));
    const fs::path config = work.path / "msmtprc";
    write_file(config, "account sink\nhost 127.0.0.1\nport " + std::to_string(sink.port) +
                           "\ntls on\ntls_starttls off\ntls_trust_file " + (work.path / "ca.crt").string() +
                           "\nauth plain\nuser club@example.org\npassword pw\nfrom club@example.org\ndomain localhost\n");
    // The file contains a password, so access is limited to its owner.
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    // The configuration above only names this file; it has to exist by the time msmtp first runs.
    write_file(work.path / "ca.crt", test::test_certs().ca.cert_pem);

    double ours_rate = 0, msmtp_rate = 0, ours_seconds = 0, peak_mib = 0, growth_mib = 0, base_mib = 0, sink_mib = 0;
    std::uint64_t sent_bytes = 0;
    int run = 0;
    for (auto _ : state) {
        ++run;
        // A new application and an empty store for each iteration, built before the clock starts.
        // The helpers are shared by the iterations.
        SendingApp sender(service.first_line, sink.port);
        if (!sender.error.empty()) return state.SkipWithError(sender.error.c_str());
        // The sink's counters run on for the life of its process, so results are taken as
        // differences from these starting values.
        const std::uint64_t before_messages = sink.counters->messages, before_bytes = sink.counters->bytes;
        // Done after setup, so that memory used to write the message files or open the store
        // doesn't set the peak.
        reset_peak();
        const long rss_before = status_kib("VmRSS:");
        base_mib = static_cast<double>(rss_before) / 1024.0;
        const auto t0 = std::chrono::steady_clock::now();
        auto sent = sender.send("job-" + std::to_string(run));
        ours_seconds = seconds_since(t0);
        peak_mib = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
        // The peak during the send less the resident size just before it: a peak of 80 MiB over a
        // start of 60 gives 20.
        growth_mib = static_cast<double>(status_kib("VmHWM:") - rss_before) / 1024.0;
        if (!sent.ok()) return state.SkipWithError(sent.error().text().c_str());
        const auto job = storage::db_get_newsletter_job(*sender.db, "job-" + std::to_string(run));
        const std::uint64_t got = sink.counters->messages - before_messages;
        // The job's own record and the sink's count must both match the list. The job alone could
        // report messages that never arrived, and the sink alone can't tell whether the job
        // finished.
        if (!job.ok() || job->status != "done" || job->sent != kSubscribers || got != static_cast<std::uint64_t>(kSubscribers))
            return state.SkipWithError(("not every subscriber was served once: sink got " + std::to_string(got)).c_str());
        // Read before msmtp starts, so it holds the bytes of our messages alone.
        sent_bytes = sink.counters->bytes - before_bytes;
        ours_rate = static_cast<double>(kSubscribers) / ours_seconds;

        const std::uint64_t msmtp_before = sink.counters->messages;
        const auto t1 = std::chrono::steady_clock::now();
        // The timed loop includes starting a process and opening a TLS connection for each
        // message, as that is how the anchor works.
        for (long i = 0; i < kMsmtpMessages; ++i)
            if (!msmtp_send(config, mails / std::to_string(i), "reader" + std::to_string(i) + "@example.net"))
                return state.SkipWithError("msmtp failed");
        const double msmtp_seconds = seconds_since(t1);
        if (sink.counters->messages - msmtp_before != static_cast<std::uint64_t>(kMsmtpMessages))
            return state.SkipWithError("the sink missed msmtp's messages");
        msmtp_rate = static_cast<double>(kMsmtpMessages) / msmtp_seconds;
        // The sink updates this after closing a connection, so the last msmtp connection may not
        // be reflected yet.
        sink_mib = static_cast<double>(sink.counters->peak_kib) / 1024.0;
    }
    state.counters["ours_s"] = ours_seconds;
    state.counters["ours_msg_per_s"] = ours_rate;
    state.counters["msmtp_msg_per_s"] = msmtp_rate;
    // Above 1 means ours is faster: 500 against 100 messages per second gives 5. A zero msmtp rate
    // gives 0 instead of a division by zero.
    state.counters["ratio"] = msmtp_rate > 0 ? ours_rate / msmtp_rate : 0;
    state.counters["peak_MiB"] = peak_mib;
    state.counters["growth_MiB"] = growth_mib;
    state.counters["base_MiB"] = base_mib;
    state.counters["sink_peak_MiB"] = sink_mib;
    state.counters["MB_sent"] = static_cast<double>(sent_bytes) / 1e6;
}
BENCHMARK(BM_NewsletterSendPaceZero)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace velta::bench
