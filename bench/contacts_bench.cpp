// The address book's heavy paths: synchronising 10,000 vCards from a local
// Radicale (ours beside vdirsyncer's discover and sync, same server, same
// run), reading a 10 MB multistatus answer with its vCards, and the contact
// search at each keystroke of a typed name over 50,000 contacts.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "carddav/multistatus.h"
#include "carddav/sources.h"
#include "carddav/sync.h"
#include "carddav/vcard.h"
#include "core/async_mutex.h"
#include "core/memory_credential_store.h"
#include "core/runtime.h"
#include "http/curl_engine.h"
#include "storage/db/contacts.h"
#include "storage/open.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velta;

// Shared by each store this benchmark opens, so the two store benchmarks differ in content and not
// in how they are keyed.
const std::string kBenchKey(64, 'd');

// Turns a failed open into an exception, so a benchmark stops at once instead of timing a store
// that is not there. The caller gets shared ownership and has to drop its reference before it
// deletes the folder.
std::shared_ptr<storage::Db> open_store(const fs::path& path) {
    storage::DbOpenOptions o;
    o.key = kBenchKey;
    o.vec_extension = CORVANE_VEC0_SO;
    auto opened = storage::db_open(path, o);
    if (!opened.ok()) throw std::runtime_error(opened.error().text());
    return *opened;
}

// The process id in the name keeps two runs at the same time apart. Whatever an earlier process
// with the same id left is deleted first, so the folder starts empty; calling this twice with one
// name in a run wipes the first folder.
fs::path temp_dir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / fmt::format("corvane-bench-{}-{}", name, getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The content depends on i alone, so the parsing and the sync benchmark work on identical cards.
// Card 123 gets the phone ending 00123 and the organisation "Bench 26" (123 % 97), so
// organisations repeat while UID and e-mail stay unique.
std::string vcard(int i) {
    return fmt::format("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-{0}\r\nFN:Person Number {0}\r\nN:Number;Person;;;\r\n"
                       "EMAIL;TYPE=work:person.{0}@bench.example\r\nTEL:+33 1 23 45 {0:05}\r\nORG:Bench {1}\r\n"
                       "END:VCARD\r\n",
                       i, i % 97);
}

// The peak of the whole process since it started, which Linux reports in KiB. It does not fall
// when memory is freed, so a difference of two calls shows just how far the peak was pushed up in
// between.
long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// ------------------------------------------------------------ multistatus

void BM_ContactsReadMultistatus10MB(benchmark::State& state) {
    std::string body = R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)";
    int cards = 0;
    // Whole responses are added until the body reaches 10 MiB, so it ends slightly above that. The
    // number of cards follows from their size and is reported as a counter.
    while (body.size() < 10u * 1024 * 1024) {
        // The card goes in unescaped, which works because vcard() produces neither '<' nor '&'. A
        // field with one of them would break the XML.
        body += fmt::format("<d:response><d:href>/u/book/card-{}.vcf</d:href><d:propstat><d:prop><d:getetag>\"{}\"</d:getetag>"
                            "<c:address-data>{}</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                            "</d:response>",
                            cards, cards, vcard(cards));
        ++cards;
    }
    body += "</d:multistatus>";
    std::size_t entries = 0;
    for (auto _ : state) {
        auto parsed = carddav::parse_multistatus(body);
        if (!parsed.ok()) throw std::runtime_error(parsed.error().text());
        // Reset for each pass, so the counter shows the entries of one pass and not their sum over
        // the iterations.
        entries = 0;
        // Parsing the cards belongs to the timed work. A response without address data adds
        // nothing.
        for (const auto& r : *parsed)
            if (r.address_data) entries += carddav::parse_vcard(*r.address_data).size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["cards"] = static_cast<double>(cards);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["MB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ContactsReadMultistatus10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// ------------------------------------------------------------ search per keystroke

void BM_ContactsSearchKeystrokes(benchmark::State& state) {
    const fs::path dir = temp_dir("contacts-search");
    auto db = open_store(dir / "cache.db");
    const char* first[] = {"Marie", "Jean", "Éloïse", "Pierre", "Anne", "Luc", "Sophie", "Hélène", "Paul", "Chloé"};
    const char* last[] = {"Dubois", "Martin", "Lefèvre", "Moreau", "Girard", "Bonnet", "Dupont", "Lambert", "Fontaine"};
    auto made = db->with_connection([&](storage::Connection& c) -> Result<> {
        // One transaction around the 50,000 inserts, since a commit for each row would make the
        // untimed preparation very long. An error leaves through VELTA_TRY before COMMIT and
        // becomes the exception below.
        VELTA_TRY(c.execute_batch("BEGIN"));
        for (int i = 0; i < 50000; ++i) {
            // First names cycle every 10 rows and last names every 90, so a full name returns
            // every 90 rows. Row 77 is "Hélène Lambert 77" (77 % 10 = 7, 7 % 9 = 7), then row 167
            // and so on: the typed name has about 555 matches. The number at the end keeps names
            // distinct.
            const std::string name = fmt::format("{} {} {}", first[i % 10], last[(i / 10) % 9], i);
            const std::string email = fmt::format("contact{}@domain{}.example", i, i % 500);
            // Built with the storage module's own helper, so the search column holds text in its
            // form rather than one made up here.
            const std::string search = storage::contact_search_text(std::nullopt, name, email);
            // The remainders spread the sent and received counts over 0 to 6 and 0 to 12, and
            // last_at grows by one per row, so the contacts are not all equal in these columns.
            VELTA_TRY(c.execute("INSERT INTO contacts (email, name, sent, received, last_at, search) VALUES "
                                "(?1, ?2, ?3, ?4, ?5, ?6)",
                                {email, name, i % 7, i % 13, 1700000000 + i, search}));
        }
        return c.execute_batch("COMMIT");
    });
    if (!made.ok()) throw std::runtime_error(made.error().text());
    const std::string typed = "Hélène Lambert";
    std::vector<double> ms;
    for (auto _ : state) {
        for (std::size_t n = 1; n <= typed.size(); ++n) {
            if ((static_cast<unsigned char>(typed[n - 1]) & 0xC0) == 0x80) continue;  // whole characters only
            if (n < typed.size() && (static_cast<unsigned char>(typed[n]) & 0xC0) == 0x80) continue;
            // The clock covers the search and the cutting of the prefix. Storing the figure and
            // checking the result come after the second reading. The counters are built from these
            // single timings, because the benchmark's own time is for the whole typed name.
            const auto t0 = Clock::now();
            auto found = storage::db_search_contacts(*db, typed.substr(0, n), 8, false);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!found.ok()) throw std::runtime_error(found.error().text());
            benchmark::DoNotOptimize(found);
        }
    }
    // The percentiles below are plain indexes into the sorted list. With 60 timings the median is
    // element 30, the 95th percentile element 57 (60 * 95 / 100) and the maximum element 59.
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
    // The store is released before its folder is deleted, so that closing it does not meet missing
    // files.
    db.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_ContactsSearchKeystrokes)->Unit(benchmark::kMillisecond)->Iterations(5);

// ------------------------------------------------------------ Radicale, ours and vdirsyncer

bool port_open(int port) {
    // A completed TCP connection to the loopback address counts as open; a refused one, or a
    // socket that could not be made, counts as closed. The probe connection is closed straight
    // away.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// Binding to port 0, left by the zeroed address, makes the kernel choose a free port, and
// getsockname reads back which one. The socket is then closed so that the server can bind the
// number itself.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Starts a program found through PATH and returns without waiting; the caller has to reap the
// process. The result is -1 if it could not be started. The argument pointers borrow from argv,
// which must stay unchanged until posix_spawnp returns.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending lets several commands share one log, as vdirsyncer's discover and sync do.
    // Standard error is duplicated from descriptor 1 afterwards, so this action has to come first.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Gives the exit code, or -1 both when the program did not start and when a signal ended it.
// Callers need to test for 0 only.
int run_to_end(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = spawn(argv, log);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Radicale server with its own folder and port, alive as long as the object. The members are
// initialised in the order declared, so folder and port are known before the constructor writes
// the configuration that names them.
struct Radicale {
    fs::path dir = temp_dir("radicale");
    int port = free_port();
    pid_t pid = -1;

    explicit Radicale(int cards) {
        // The collection written straight into the storage folder: 10,000 PUTs would measure Radicale.
        const fs::path book = dir / "collections" / "collection-root" / "bench" / "book";
        // Radicale keeps collections under collection-root inside its storage folder, so this path
        // is served as /bench/book/. The first part has to equal the login name, as the owner_only
        // rights give a user just the collections below that name.
        fs::create_directories(book);
        // The tag makes the folder an address book. Each temporary stream closes at the end of its
        // statement, so the files are complete on disk before the server starts.
        std::ofstream(book / ".Radicale.props") << R"({"D:displayname": "Bench", "tag": "VADDRESSBOOK"})";
        for (int i = 0; i < cards; ++i) std::ofstream(book / fmt::format("card-{}.vcf", i)) << vcard(i);
        std::ofstream(dir / "users") << "bench:benchpw\n";
        std::ofstream(dir / "config") << fmt::format(
            "[server]\nhosts = 127.0.0.1:{}\n[auth]\ntype = htpasswd\nhtpasswd_filename = {}\nhtpasswd_encryption = plain\n"
            "delay = 0\n[rights]\ntype = owner_only\n[storage]\nfilesystem_folder = {}\n[web]\ntype = none\n"
            "[logging]\nlevel = warning\n",
            port, (dir / "users").string(), (dir / "collections").string());
        pid = spawn({"radicale", "--config", (dir / "config").string()}, (dir / "radicale.log").string());
        // The port is polled every 50 ms for at most 30 seconds. The loop can also end by the
        // deadline, hence the further check of the port after it.
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (pid > 0 && !port_open(port) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (pid < 0 || !port_open(port)) throw std::runtime_error("radicale did not start");
    }
    ~Radicale() {
        if (pid > 0) {
            // The server is asked to end and then waited for, so it no longer uses the folder when
            // that is deleted and leaves no zombie process.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }
    // No slash at the end: callers append "/" or the path of the book.
    std::string base() const { return fmt::format("http://127.0.0.1:{}", port); }
};

void BM_ContactsSyncRadicale10k(benchmark::State& state) {
    constexpr int kCards = 10000;
    Radicale radicale(kCards);
    const fs::path dir = temp_dir("contacts-sync");
    auto db = open_store(dir / "cache.db");
    Runtime rt(2, 2);
    http::Environment http;
    http.engine = http::Engine::create(rt.executor());
    http.blocking = rt.blocking_executor();
    // Passed to the environment by address, so it has to outlive the synchronisations below.
    AsyncMutex lock;
    auto store = std::make_shared<MemoryCredentialStore>();
    (void)store->set(kCredentialService, "carddav-benchbench00", "benchpw");
    // Radicale reads 10,000 files on its first answer: longer than the usual limit on a loaded machine.
    carddav::CardDavEnv env{db, store, http, rt.blocking_executor(), &system_clock(), &lock,
                            carddav::DavLimits{std::chrono::minutes(10), carddav::kMaxAnswerBytes}};
    // The id is also the tail of the credential name stored above, carddav-benchbench00; the two
    // have to be changed together.
    Source source{"benchbench00", "Bench", radicale.base() + "/", "bench", std::nullopt, {radicale.base() + "/bench/book/"}};
    if (!carddav::write_carddav_sources(*db, {source}).ok()) throw std::runtime_error("sources not stored");

    // Runs one synchronisation to its end on the runtime and returns the number of entries. It
    // works on a fresh copy of the source, so last_error and last_count come from this run and not
    // from the one before.
    auto sync_once = [&] {
        Source s = source;
        // The lambda captures nothing and takes pointers as parameters, which are kept in the
        // coroutine's frame. What they point to stays valid because the caller blocks in get()
        // until the task has finished.
        auto run = [](const carddav::CardDavEnv* e, Source* s) -> Task<bool> {
            auto t = carddav::sync_source(*e, *s);
            co_await std::move(t);
            co_return true;
        };
        asio::co_spawn(rt.executor(), run(&env, &s), asio::use_future).get();
        // The outcome is read from the source, because the task's own result is just a completion
        // signal.
        if (s.last_error) throw std::runtime_error(*s.last_error);
        return s.last_count.value_or(0);
    };
    sync_once();  // Radicale builds its item cache on the first read; both sides then find it warm
    // Taken after the untimed run, so the growth shows what the timed run needs beyond the peak
    // already reached; 0 means it stayed below it.
    const long rss_before = max_rss_kib();
    double ours_s = 0;
    std::uint64_t count = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        count = sync_once();
        // Taken with the same wall clock as vdirsyncer's figure, so the two counters can be
        // compared directly.
        ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const long rss_growth = max_rss_kib() - rss_before;
    state.counters["entries"] = static_cast<double>(count);
    state.counters["ours_s"] = ours_s;
    state.counters["rss_growth_MiB"] = static_cast<double>(rss_growth) / 1024.0;
    {
        // The size of the one answer the synchronisation holds at a time.
        auto client = carddav::carddav_client(http, "bench", "benchpw", env.limits);
        // A failed request gives 0 bytes, so answer_MiB shows 0 instead of ending the benchmark.
        auto ask = [](const carddav::CardDavClient* c, std::string url) -> Task<std::size_t> {
            auto t = carddav::dav_request(*c, "REPORT", std::move(url), "1", std::string(carddav::kReportBody));
            auto answer = co_await std::move(t);
            co_return answer.ok() ? answer->body.size() : 0;
        };
        const std::size_t bytes = asio::co_spawn(rt.executor(), ask(&*client, source.books[0]), asio::use_future).get();
        state.counters["answer_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    }
    // CORVANE_BENCH_NO_VDIRSYNCER=1 leaves the anchor out (its figure does not depend on our build).
    if (const char* skip = std::getenv("CORVANE_BENCH_NO_VDIRSYNCER"); skip && *skip == '1') {
        // The runtime is stopped before the store is released and the folder deleted, the same
        // order as at the end of the function.
        rt.stop();
        db.reset();
        fs::remove_all(dir);
        return;
    }

    // vdirsyncer on the same book, into a temporary folder.
    const fs::path vd = dir / "vdirsyncer";
    fs::create_directories(vd / "local");
    fs::create_directories(vd / "status");
    // With collections = null the two storages are paired directly, which is why the URL names the
    // book itself and not the server's root.
    std::ofstream(vd / "config") << fmt::format(
        "[general]\nstatus_path = \"{}/\"\n\n[pair bench]\na = \"remote\"\nb = \"local\"\ncollections = null\n\n"
        "[storage remote]\ntype = \"carddav\"\nurl = \"{}/bench/book/\"\nusername = \"bench\"\npassword = \"benchpw\"\n\n"
        "[storage local]\ntype = \"filesystem\"\npath = \"{}/\"\nfileext = \".vcf\"\n",
        (vd / "status").string(), radicale.base(), (vd / "local").string());
    const std::string cfg = (vd / "config").string(), log = (vd / "log").string();
    const auto v0 = Clock::now();
    // vdirsyncer needs a discover before the first sync of a pair, so the time covers both
    // commands, including the start of two processes.
    const int discovered = run_to_end({"vdirsyncer", "-c", cfg, "discover", "bench"}, log);
    const int synced = run_to_end({"vdirsyncer", "-c", cfg, "sync", "bench"}, log);
    const double vdirsyncer_s = std::chrono::duration<double>(Clock::now() - v0).count();
    std::size_t files = 0;
    // Each comparison adds 1 for a .vcf file and 0 for anything else. A complete pull gives the
    // 10,000 cards written by the constructor.
    for (const auto& e : fs::directory_iterator(vd / "local")) files += e.path().extension() == ".vcf";

    // A failure of either command is reported as -1 instead of an exception, so our own figures of
    // the run are kept.
    state.counters["vdirsyncer_s"] = (discovered == 0 && synced == 0) ? vdirsyncer_s : -1;
    state.counters["vdirsyncer_files"] = static_cast<double>(files);
    rt.stop();
    db.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_ContactsSyncRadicale10k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
