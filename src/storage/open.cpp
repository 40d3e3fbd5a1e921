/*
 * Brings the encrypted cache database from a path and a hex key to a ready, migrated connection
 * held in a shared Db. The vector extension is registered first, because SQLite hands it just to
 * connections opened afterwards. A plain file is then converted, the key is tried on a read-only
 * connection, and a file that does not decrypt is renamed aside and replaced by an empty one.
 * Schema creation, step counting and migrations follow on one read-write connection, in an order
 * that matters. A retry loop at the end can wrap the whole opening when another process holds the
 * file.
 */
#include "storage/open.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/ui_language.h"
#include "core/private_files.h"
#include "storage/bulk_writes.h"
#include "storage/db/feature_migrations.h"
#include "storage/db/folder_validity.h"
#include "storage/migrations.h"
#include "storage/schema.h"

namespace velta::storage {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::open";
// In bytes: 32 × 1024 × 1024, so 32 MiB is the most journal SQLite leaves on disk after resetting
// it.
constexpr std::int64_t kJournalSizeLimit = 33554432;

// Timing marks of one open, in the start-up timing format.
class OpenTimer {
public:
    // The same reading of the clock ends this step and starts the next, so time spent logging
    // falls into the following step and no gap is lost.
    void step(std::string_view name) {
        auto now = std::chrono::steady_clock::now();
        log::info(kLog, "démarrage : {} en {} ms", name, ms(now - last_));
        last_ = now;
    }
    void total(std::string_view name) const {
        log::info(kLog, "démarrage : {} en {} ms au total", name,
                  ms(std::chrono::steady_clock::now() - start_));
    }

private:
    static long long ms(std::chrono::steady_clock::duration d) {
        // The cast truncates, so 1.9 ms reads as 1 and the logged steps can add up to slightly
        // less than the logged total.
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    // Initialised from start_, so it must stay declared after it: members are initialised in
    // declaration order.
    std::chrono::steady_clock::time_point last_ = start_;
};

// Accepts exactly 64 digits in either case, which is 32 bytes of key. The key is later pasted
// between quotes in SQL text, and this test is what keeps a quote or semicolon out of it.
bool is_hex_key(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Moves the file and its companions aside; nothing is deleted.
std::vector<std::filesystem::path> set_aside(const std::filesystem::path& path, std::int64_t seconds) {
    std::vector<std::filesystem::path> moved;
    // The suffix stays last in the new name, so SQLite would still find the journal beside the
    // moved file: at 1700000000, "a.sqlite-wal" becomes "a.sqlite.unreadable-1700000000-wal", next
    // to "a.sqlite.unreadable-1700000000".
    for (std::string_view suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path from = with_suffix(path, suffix);
        std::error_code ec;
        if (!std::filesystem::exists(from, ec)) continue;
        std::filesystem::path to = with_suffix(path, fmt::format(".unreadable-{}{}", seconds, suffix));
        std::filesystem::rename(from, to, ec);
        if (!ec) {
            if (auto r = narrow_to_owner(to); !r.ok())
                log::warn(kLog, "droits de {} non restreints : {}", to.string(), r.error().text());
            // Just the files that really moved are returned. A failed rename is logged and not
            // raised; if the main file stays in place, the second key check in db_open fails and
            // stops the opening.
            moved.push_back(std::move(to));
        }
        else log::warn(kLog, "mise à l'écart de {} impossible : {}", from.string(), ec.message());
    }
    return moved;
}

void report(const DbOpenOptions& o, OpenProgress p) {
    if (o.on_progress) o.on_progress(p);
}

}  // namespace

// Appends to the name itself with no separator, where operator/ would start a new path component:
// "a.sqlite" with "-wal" gives "a.sqlite-wal".
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path p = path;
    p += std::string(suffix);
    return p;
}

// Swaps the last extension, so "a.sqlite" and "a.db" both give "a.sqlite.enc-migrate". The result
// stays in the same folder, which lets db_encrypt_plain_file put it in place with a plain rename.
std::filesystem::path encryption_temp_path(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    p.replace_extension("sqlite.enc-migrate");
    return p;
}

// Order is priority, since find_vec_extension takes the first hit. For /usr/bin/app the first
// candidate lies under /usr/lib/corvane and the last in /usr/bin. An empty argument drops the
// candidates built from it.
std::vector<std::filesystem::path> vec_extension_candidates(const std::filesystem::path& exe,
                                                            const std::filesystem::path& install_libdir) {
    std::vector<std::filesystem::path> out;
    // The prefix the program runs from, then the one it was built for (a copy
    // of the executable alone), then beside it (the build folder).
    if (!exe.empty()) out.push_back(exe.parent_path().parent_path() / "lib" / "corvane" / SQLITE_VEC_SO_NAME);
    if (!install_libdir.empty()) {
        auto installed = install_libdir / "corvane" / SQLITE_VEC_SO_NAME;
        // When the program runs from the prefix it was built for, both paths are equal; listing
        // one keeps the "not found" message free of repeats.
        if (std::find(out.begin(), out.end(), installed) == out.end()) out.push_back(std::move(installed));
    }
    if (!exe.empty()) out.push_back(exe.parent_path() / SQLITE_VEC_SO_NAME);
    return out;
}

// Returns the first candidate that is a regular file. A path that cannot be examined counts as
// absent, and the error names each path tried.
Result<std::filesystem::path> find_vec_extension(const std::vector<std::filesystem::path>& candidates) {
    std::string tried;
    for (const auto& c : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(c, ec)) return c;
        if (!tried.empty()) tried += ", ";
        tried += c.string();
    }
    return AppError::io(fmt::format("{} introuvable (cherché : {})", SQLITE_VEC_SO_NAME, tried));
}

Result<std::filesystem::path> default_vec_extension_path() {
    std::error_code ec;
    // On Linux this link points to the running executable. If it cannot be read, an empty path is
    // passed on and the install folder is the one candidate left, if it is set.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#ifdef CORVANE_INSTALL_LIBDIR
    const std::filesystem::path libdir = CORVANE_INSTALL_LIBDIR;
#else
    const std::filesystem::path libdir;
#endif
    return find_vec_extension(vec_extension_candidates(ec ? std::filesystem::path() : exe, libdir));
}

namespace {

// Shared by the whole process, because sqlite3_auto_extension also acts on the whole process. Read
// and write the flag with the mutex held.
struct VecRegistration {
    std::mutex mu;
    bool registered = false;
};

VecRegistration& vec_registration() {
    static VecRegistration r;
    return r;
}

// The lock is gone once this returns, but the flag goes from false to true and not back, and
// register_vec_extension looks again under the lock.
bool vec_extension_registered() {
    std::lock_guard lock(vec_registration().mu);
    return vec_registration().registered;
}

}  // namespace

Result<> register_vec_extension(const std::filesystem::path& library) {
    std::lock_guard lock(vec_registration().mu);
    bool& registered = vec_registration().registered;
    // The first successful call wins: a later one returns success without loading its library,
    // even if the path differs.
    if (registered) return ok();
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a query. The
    // handle must stay open after success, since SQLite keeps calling the entry point for new
    // connections.
    void* h = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        return AppError::io(fmt::format("{} : {}", library.string(), e ? e : "dlopen"));
    }
    auto init = reinterpret_cast<void (*)()>(dlsym(h, "sqlite3_vec_init"));
    if (!init) return AppError::io(fmt::format("{} : sqlite3_vec_init absent", library.string()));
    int rc = sqlite3_auto_extension(init);
    if (rc != SQLITE_OK) return AppError::database(sqlite3_errstr(rc), rc);
    // Set after everything has succeeded, so a failed attempt can be repeated, for instance with
    // another path.
    registered = true;
    return ok();
}

// An unencrypted SQLite file starts with these 16 bytes, the closing zero included, whereas an
// encrypted one does not. A missing, empty or shorter file gives false and is handled as a keyed
// database.
bool is_plain_sqlite_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char header[16];
    if (!in.read(header, 16)) return false;
    static constexpr char kPlain[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                        'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    return std::equal(header, header + 16, kPlain);
}

Result<> db_apply_key(Connection& c, std::string_view key) {
    // The key goes into the pragma text, so only hexadecimal digits pass.
    if (!is_hex_key(key)) return AppError::invalid("clé de la base mal formée (64 chiffres hexadécimaux attendus)");
    // The x'…' form passes the raw key, without deriving it from a passphrase. Success here does
    // not prove that the key fits: SQLCipher finds that out when it first reads a page, which is
    // why callers probe afterwards.
    return c.execute_batch(fmt::format("PRAGMA key = \"x'{}'\";", key));
}

// Reading user_version forces the first page to be decrypted, so a wrong key shows up here as
// SQLITE_NOTADB. An empty file answers 0 with any well-formed key.
Result<std::int64_t> db_probe_user_version(Connection& c) {
    return c.query_row("PRAGMA user_version", {}, col0_int64);
}

bool db_key_opens(Connection& c) { return db_probe_user_version(c).ok(); }

Result<std::int64_t> db_user_version(Connection& c) { return db_probe_user_version(c); }

// Copies the journal into the main file and cuts it to zero length. A checkpoint blocked by
// another connection is still a successful query with busy set, so callers must check that field
// as well as the error.
Result<OpenCheckpoint> db_open_checkpoint(Connection& c) {
    return c.query_row("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const Row& r) -> Result<OpenCheckpoint> {
        OpenCheckpoint cp;
        VELTA_ASSIGN_OR_RETURN(cp.busy, r.int64(0));
        VELTA_ASSIGN_OR_RETURN(cp.log, r.int64(1));
        return cp;
    });
}

// Gives the number of steps the progress display is divided into. Without cached mail it is 0,
// though db_open still runs the migrations. It queries emails_cache, so the base schema must
// exist.
Result<std::uint64_t> db_count_migration_steps(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(bool any_mail, c.exists("SELECT 1 FROM emails_cache LIMIT 1"));
    if (!any_mail) return std::uint64_t{0};
    VELTA_ASSIGN_OR_RETURN(std::int64_t v, db_read_user_version(c));
    VELTA_ASSIGN_OR_RETURN(
        bool s, c.exists("SELECT 1 FROM pragma_table_info('emails_cache') WHERE name = 'security_json'"));
    VELTA_ASSIGN_OR_RETURN(bool t, db_table_exists(c, "thread_names"));
    std::uint64_t n = 0;
    // Each comparison adds 0 or 1. A file at version 2 counts 3 here; one at version 3 counts 2,
    // plus one each for a missing security_json column and a missing thread_names table.
    n += v < 3;
    n += v < 4;
    n += v < 5;
    n += v >= 3 && !s;
    n += v >= 3 && !t;
    VELTA_ASSIGN_OR_RETURN(bool form, db_thread_id_form_pending(c));
    n += form;
    return n;
}

Result<> db_encrypt_plain_file(const std::filesystem::path& path, std::string_view key,
                               int busy_timeout_ms) {
    if (!is_hex_key(key)) return AppError::invalid("clé de la base mal formée (64 chiffres hexadécimaux attendus)");
    log::info(kLog, "cache en clair détecté — chiffrement en cours…");
    const std::filesystem::path temp = encryption_temp_path(path);
    std::error_code ec;
    // A leftover from an interrupted conversion would otherwise be attached and filled a second
    // time.
    std::filesystem::remove(temp, ec);
    VELTA_TRY(ensure_private_file(temp));
    {
        // The surrounding block ends this connection before the rename below replaces the file it
        // has open.
        VELTA_ASSIGN_OR_RETURN(Connection c, Connection::open(path, busy_timeout_ms));
        // Search tables are left out of the copy; db_open creates them again later. Dropping a
        // virtual table needs its module, and db_open has registered the vector extension by then.
        VELTA_TRY(c.execute_batch("DROP TABLE IF EXISTS emails_fts;DROP TABLE IF EXISTS emails_vec;"
                                  "DROP TABLE IF EXISTS emails_search_meta;"));
        const std::string literal = fmt::format("x'{}'", key);
        VELTA_TRY(c.execute("ATTACH DATABASE ?1 AS enc KEY ?2", {temp.string(), literal}));
        VELTA_TRY(c.query_row("SELECT sqlcipher_export('enc')", {}, [](const Row&) -> Result<int> { return 0; }));
        // sqlcipher_export does not carry user_version over. Left at 0, the new file would look
        // like the oldest layout and be migrated from the start.
        VELTA_ASSIGN_OR_RETURN(std::int64_t v, db_read_user_version(c));
        VELTA_TRY(c.execute_batch(fmt::format("PRAGMA enc.user_version = {};", v)));
        VELTA_TRY(c.execute_batch("DETACH DATABASE enc"));
    }
    // Until this rename the plain file stays under its own name, so an earlier failure leaves the
    // mail tables where they were.
    std::filesystem::rename(temp, path, ec);
    if (ec) return AppError::io(ec);
    // These companions belong to the replaced plain file and must not be taken for the journal of
    // the encrypted one.
    std::filesystem::remove(with_suffix(path, "-wal"), ec);
    std::filesystem::remove(with_suffix(path, "-shm"), ec);
    log::info(kLog, "cache chiffré avec succès");
    return ok();
}

Result<std::shared_ptr<Db>> db_open(const std::filesystem::path& path, const DbOpenOptions& o) {
    if (o.vec_extension) {
        VELTA_TRY(register_vec_extension(*o.vec_extension));
    } else if (!vec_extension_registered()) {
        // Once registered, the extension is loaded into every connection;
        // looking for the file again would only fail where it was handed in.
        VELTA_ASSIGN_OR_RETURN(auto library, default_vec_extension_path());
        VELTA_TRY(register_vec_extension(library));
    }
    if (!is_hex_key(o.key)) return AppError::invalid("clé de la base mal formée (64 chiffres hexadécimaux attendus)");
    if (is_plain_sqlite_file(path)) VELTA_TRY(db_encrypt_plain_file(path, o.key, o.busy_timeout_ms));
    OpenTimer timer;
    // The journal and shared-memory files take the main file's mode when
    // they are created; those left by an older run are narrowed here.
    for (std::string_view suffix : {"-wal", "-shm"}) VELTA_TRY(narrow_to_owner(with_suffix(path, suffix)));

    auto open_keyed = [&]() -> Result<Connection> {
        VELTA_ASSIGN_OR_RETURN(Connection c, Connection::open(path, o.busy_timeout_ms));
        VELTA_TRY(db_apply_key(c, o.key));
        return c;
    };

    // An existing file is first probed through a read-only connection: a
    // key that does not fit must not write anything into it (closing a
    // read-write connection would fold the journal into the main file).
    bool readable = true;
    if (std::filesystem::exists(path)) {
        VELTA_ASSIGN_OR_RETURN(Connection ro, Connection::open(path, o.busy_timeout_ms, true));
        VELTA_TRY(db_apply_key(ro, o.key));
        auto probe = db_probe_user_version(ro);
        ro.close();
        if (!probe.ok()) {
            // SQLITE_NOTADB alone means the content does not decrypt. Other errors, such as a busy
            // file, are returned, so that an intact cache is not set aside because it was locked.
            if (probe.error().db_code() != SQLITE_NOTADB) return std::move(probe).error();
            readable = false;
            if (is_plain_sqlite_file(path)) {
                VELTA_TRY(db_encrypt_plain_file(path, o.key, o.busy_timeout_ms));
                readable = true;
            }
        }
    }
    // Created here, before SQLite would create it with the default mode.
    VELTA_TRY(ensure_private_file(path));
    Connection conn;
    if (readable) {
        VELTA_ASSIGN_OR_RETURN(conn, open_keyed());
        // Probed again on the connection that will be kept. A file just created passes with
        // version 0.
        auto probe = db_probe_user_version(conn);
        if (!probe.ok()) {
            if (probe.error().db_code() != SQLITE_NOTADB) return std::move(probe).error();
            // Closed before set_aside renames the files this connection has open.
            conn.close();
            readable = false;
        }
    }
    if (!readable) {
        // The key no longer opens the file. The file is kept under another
        // name and the key stays where it is: with both, nothing is lost.
        const std::int64_t seconds = o.now_seconds ? o.now_seconds() : unix_seconds();
        auto moved = set_aside(path, seconds);
        VELTA_TRY(ensure_private_file(path));
        std::string where;
        for (const auto& m : moved) where += (where.empty() ? "" : ", ") + m.string();
        log::warn(kLog,
                  "cache illisible avec la clé courante — mise à l'écart et recréation d'un cache vierge "
                  "(fichiers gardés : {} ; clé gardée : {})",
                  where.empty() ? "aucun" : where, o.key_location);
        VELTA_ASSIGN_OR_RETURN(conn, open_keyed());
        // A fresh empty file accepts the key, so a failure here points to an old file still in
        // place, as when the rename did not work.
        if (!db_key_opens(conn)) {
            conn.close();
            return AppError::message(std::string(localized("impossible d'initialiser un cache chiffré",
                                                           "unable to initialize an encrypted cache",
                                                           "Verschlüsselter Cache kann nicht initialisiert werden")));
        }
    }
    timer.step("clé appliquée, en-tête lu");

    // This limit and the cache size below last as long as the connection and are not stored in the
    // file, so they are set at each opening.
    VELTA_TRY(conn.execute_batch(fmt::format("PRAGMA journal_size_limit = {};", kJournalSizeLimit)));
    // Every page read from the encrypted file is decrypted; searches and
    // folder pages read the same index pages again and again, so keep up to
    // 64 MiB of them decrypted (a fixed bound, whatever the mailbox size).
    VELTA_TRY(conn.execute_batch("PRAGMA cache_size = -65536;"));
    VELTA_TRY(db_create_base_schema(conn));
    timer.step("schéma");

    VELTA_ASSIGN_OR_RETURN(std::uint64_t total, db_count_migration_steps(conn));
    // The prefix indexes are an upgrade of their own, outside the counted
    // steps; their rebuild still moves the start-up screen along.
    VELTA_ASSIGN_OR_RETURN(const std::int64_t version_before, db_user_version(conn));
    VELTA_ASSIGN_OR_RETURN(bool prefix_pending, db_fts_prefix_upgrade_pending(conn));
    // Below version 2 the rebuild is still called further down, but it gets no step of its own in
    // the progress total.
    prefix_pending = prefix_pending && version_before >= 2;
    MigrationProgress progress;
    progress.total_steps = total + (prefix_pending ? 1 : 0);
    progress.callback = [&](float f) { report(o, {OpenProgress::Phase::Migrating, f}); };
    // Read before db_migrate_user_version runs, so that v < 3 further down describes the file as
    // it was found.
    VELTA_ASSIGN_OR_RETURN(std::int64_t v, db_user_version(conn));
    if (total > 0) log::info(kLog, "démarrage : {} étape(s) de mise à jour de la base", total);
    if (progress.total_steps > 0) report(o, {OpenProgress::Phase::Migrating, 0.0f});
    VELTA_TRY(db_migrate_mail_extras_kind(conn));
    VELTA_TRY(db_migrate_accounts_columns(conn));
    VELTA_TRY(db_migrate_cache_columns(conn, progress));
    timer.step("colonnes");
    VELTA_TRY(db_migrate_user_version(conn, progress));
    timer.step("migrations du cache");
    VELTA_TRY(db_rebuild_fts_with_prefix(conn, progress));
    // Closes the extra step added to total_steps above; both depend on prefix_pending and must
    // change together.
    if (prefix_pending) progress.tick();
    timer.step("index de préfixes");
    VELTA_TRY(db_create_search_tables(conn));
    VELTA_TRY(restore_index_merging_left_paced(conn));
    timer.step("tables de recherche");
    VELTA_TRY(db_migrate_thread_names(conn, v < 3, progress));
    VELTA_TRY(db_migrate_thread_id_form(conn, progress));
    // The examples work in either form meanwhile: an upgrade that fails is
    // tried again at the next start rather than keeping the store shut.
    if (auto keyed = db_migrate_example_key_form(conn); !keyed.ok())
        log::warn(kLog, "démarrage : exemples non passés à la forme de clé : {}", keyed.error().text());
    timer.step("fils");
    VELTA_TRY(db_migrate_category_senders_origin(conn));
    VELTA_TRY(db_migrate_newsletter_done_message_id(conn));
    VELTA_TRY(db_migrate_contacts_columns(conn));
    VELTA_TRY(db_migrate_folder_validity(conn));
    VELTA_TRY(db_drop_folder_paging(conn));
    if (progress.total_steps > 0) report(o, {OpenProgress::Phase::Finishing, std::nullopt});

    if (o.final_checkpoint) {
        // Failure or a busy base gives just a warning: what remains in the journal is still part
        // of the database and is read from there.
        auto cp = db_open_checkpoint(conn);
        if (!cp.ok()) log::warn(kLog, "démarrage : journal non ramené : {}", cp.error().text());
        else if (cp->busy != 0) log::warn(kLog, "démarrage : journal non ramené (base occupée)");
        timer.step("journal ramené");
    }
    timer.total("ouverture de la base");
    return std::make_shared<Db>(path, std::move(conn));
}

// Runs attempt once, then once more per delay while the error is busy or locked: delays of 100 and
// 500 allow three attempts. Other errors return at once, and when the delays run out the last
// result is returned unchanged. Without a sleep function the next attempt follows immediately.
Result<std::shared_ptr<Db>> db_open_with_retries(
    const std::function<Result<std::shared_ptr<Db>>()>& attempt, std::span<const int> delays_ms,
    const std::function<void(std::chrono::milliseconds)>& sleep,
    const std::function<void(int)>& on_retry) {
    size_t next = 0;
    for (;;) {
        auto r = attempt();
        if (r.ok() || !is_busy_or_locked(r.error()) || next >= delays_ms.size()) return r;
        int d = delays_ms[next++];
        log::warn(kLog, "base tenue par un autre processus, nouvel essai dans {} ms", d);
        if (on_retry) on_retry(d);
        if (sleep) sleep(std::chrono::milliseconds(d));
    }
}

}  // namespace velta::storage
