#pragma once
// Opening the encrypted store: converting a plain file, applying the key,
// setting aside a file the key does not open, the base schema, the
// migration steps with progress, and a final journal checkpoint.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/db.h"
#include "storage/sqlite.h"

namespace velta::storage {

inline constexpr std::string_view kDatabaseFileName = "velta-mails.sqlite";
inline constexpr int kDefaultBusyTimeoutMs = 5000;

struct OpenProgress {
    enum class Phase { Migrating, Finishing };
    Phase phase = Phase::Migrating;
    std::optional<float> fraction;  // migrating only
};

struct DbOpenOptions {
    // 64 hexadecimal digits, used as the raw 32-byte SQLCipher key.
    std::string key;
    // Where the key is kept; named in the log when a file is set aside.
    std::string key_location = "trousseau système, service « app.velta.mails », entrée « __cache_db_key_v1__ »";
    std::function<void(const OpenProgress&)> on_progress;
    bool final_checkpoint = true;
    int busy_timeout_ms = kDefaultBusyTimeoutMs;
    // The sqlite-vec library; by default the first of vec_extension_candidates
    // that exists.
    std::optional<std::filesystem::path> vec_extension;
    // Unix seconds for the set-aside names.
    std::function<std::int64_t()> now_seconds;
};

Result<std::shared_ptr<Db>> db_open(const std::filesystem::path& path, const DbOpenOptions& options);

// Registers sqlite-vec for every connection opened afterwards; once per process.
Result<> register_vec_extension(const std::filesystem::path& library);
// Where "vec0.so" is looked for, in order: <prefix>/lib/corvane of the
// prefix the executable runs from, the same folder of the prefix the
// program was built for (`install_libdir`: its lib/), then beside the
// executable (a build folder).
std::vector<std::filesystem::path> vec_extension_candidates(const std::filesystem::path& exe,
                                                            const std::filesystem::path& install_libdir);
// The first candidate that exists; an I/O error naming every path tried.
Result<std::filesystem::path> find_vec_extension(const std::vector<std::filesystem::path>& candidates);
Result<std::filesystem::path> default_vec_extension_path();

bool is_plain_sqlite_file(const std::filesystem::path& path);
Result<> db_encrypt_plain_file(const std::filesystem::path& path, std::string_view key,
                               int busy_timeout_ms = kDefaultBusyTimeoutMs);
Result<> db_apply_key(Connection& c, std::string_view key);
Result<std::int64_t> db_probe_user_version(Connection& c);
bool db_key_opens(Connection& c);
Result<std::uint64_t> db_count_migration_steps(Connection& c);
Result<std::int64_t> db_user_version(Connection& c);
struct OpenCheckpoint {
    std::int64_t busy = 0;
    std::int64_t log = 0;
};
Result<OpenCheckpoint> db_open_checkpoint(Connection& c);

// The companions and the temporary and set-aside names of a database path.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);
std::filesystem::path encryption_temp_path(const std::filesystem::path& path);

// The waits before the second to the ninth open attempt while another
// process holds the file.
inline constexpr std::array<int, 8> kOpenRetryDelaysMs = {500, 1000, 2000, 4000, 8000, 15000, 15000, 15000};

// Runs `attempt` until it succeeds, fails with anything but busy or locked,
// or the waits run out; `sleep` and `on_retry` are called before each retry.
Result<std::shared_ptr<Db>> db_open_with_retries(
    const std::function<Result<std::shared_ptr<Db>>()>& attempt, std::span<const int> delays_ms,
    const std::function<void(std::chrono::milliseconds)>& sleep,
    const std::function<void(int delay_ms)>& on_retry = {});

}  // namespace velta::storage
