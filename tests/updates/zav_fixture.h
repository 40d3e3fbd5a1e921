/*
 * Builds a ready-made state in its constructor and lets a test look behind it at the disk. The
 * state gets its directory, random source, key protection and blocking executor as injected
 * values, so it depends on nothing of the user's own. Put, get and mode touch the files directly,
 * without going through the state.
 */
#pragma once
// A plugin state over a temporary local data directory, with an in-memory
// credential store holding the protection key, a fixed random source and a
// blocking pool of its own, as the program's plugin has.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "core/memory_credential_store.h"
#include "core/random.h"
#include "storage/storage_test_support.h"
#include "updates/data_files.h"
#include "updates/zav.h"

namespace velta::updates::testing {

inline Config test_config() {
    Config c;
    c.project = "corvane";
    c.channel = "stable";
    c.endpoints = {"https://updates.invalid/v1"};
    c.pubkey = "key";
    return c;
}

struct ZavFixture {
    // First member, so destroyed last: the executor handed to the state refers to this pool.
    boost::asio::thread_pool pool{2};
    storage::testing::TempDir dir;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<Zav> zav = std::make_shared<Zav>();

    ZavFixture() {
        zav->config = test_config();
        zav->sign_in.http.blocking = pool.get_executor();
        zav->files.local_data_dir = [p = dir.path() / "local"]() -> Result<std::filesystem::path> { return p; };
        // Must be set before the protection and the sign-in below, which both take their random
        // source from this field.
        zav->files.random = [](std::span<std::uint8_t> out) { return fill_random(out); };
        zav->files.protection =
            platform::make_user_protection(store, dir.path() / "keys" / "cle", zav->files.random);
        zav->sign_in.random = zav->files.random;
        zav->version = "0.2.3";
        zav->app_name = "corvane";
    }

    std::filesystem::path plugin_dir() const { return dir.path() / "local" / "zav"; }
    // Creates the folder on demand; until then a test sees a directory that was never written.
    void put(std::string_view name, std::string_view bytes) const {
        std::filesystem::create_directories(plugin_dir());
        std::ofstream(plugin_dir() / std::string(name), std::ios::binary) << bytes;
    }
    std::optional<std::string> get(std::string_view name) const {
        return read_whole_file(plugin_dir() / std::string(name));
    }
    // Permission bits only, such as 0600; a file that can't be examined gives 0.
    static unsigned mode(const std::filesystem::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }
};

}  // namespace velta::updates::testing
