#pragma once
// A plugin state pointed at the fake update server, with a minisign key
// of its own as the plugin's release key, the HTTP engine on a test loop,
// and helpers that publish a release in its three forms.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "http/curl_engine.h"
#include "support/fake_update_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/release_tools.h"
#include "updates/artefact/sha256_stream.h"
#include "updates/config.h"
#include "zav_fixture.h"

namespace velta::updates::testing {

struct UpdateLoopFirst {
    test::IoLoop loop;
};

struct PublishedForms {
    bool delta = false;        // a patch against `base`
    bool full_zst = false;
    bool corrupt_patch = false;  // a patch that does not decode
    bool corrupt_zst = false;
    bool mandatory = false;
    std::string sha256;          // announced digest; empty: the artefact's own
    std::optional<std::string> signature;  // the manifest's; none: a good one
    std::string file_name;       // the plain artefact's; empty: "{version}.bin"
};

struct UpdateFixture : UpdateLoopFirst, ZavFixture {
    boost::asio::thread_pool pool{2};  // the blocking pool, as the program's HTTP environment names one
    test::ManualClock clock;
    test::FakeUpdateServer server;
    std::optional<test::MinisignKey> key;
    std::filesystem::path work = dir.path() / "releases";

    UpdateFixture() {
        std::filesystem::create_directories(work);
        key = test::MinisignKey::make(dir.path() / "minisign");
        zav->sign_in.http.engine = http::Engine::create(loop.executor());
        zav->sign_in.http.blocking = pool.get_executor();
        zav->sign_in.clock = &clock;
        zav->config.endpoints = {server.endpoint()};
        if (key) zav->config.pubkey = key->public_b64();
        zav->emit = [this](std::string_view event, std::string_view payload) {
            events.emplace_back(std::string(event) + " " + std::string(payload));
        };
        zav->tools.dpkg_query = "/nonexistent/dpkg-query";
        zav->tools.pkexec = "/nonexistent/pkexec";
    }

    // Skips the test when minisign or zstd is missing.
    bool tools_ready() const { return key && test::have_tool("zstd"); }

    template <class T>
    T run(Task<T> task) {
        return loop.run(std::move(task));
    }

    std::string digest(const std::string& bytes) const {
        Sha256Stream s;
        s.update(bytes);
        return s.finish();
    }

    // Serves `artefact` as release `version` on `channel`; `base`, when
    // given, is what the patch is made against.
    void publish(const std::string& channel, const std::string& version, const std::string& artefact,
                 const PublishedForms& forms = {}, const std::string& base = {}) {
        const std::string name = forms.file_name.empty() ? version + ".bin" : forms.file_name;
        const auto plain = work / name;
        test::write_all(plain, artefact);
        server.file("/files/" + name, artefact);
        const std::string sha = forms.sha256.empty() ? digest(artefact) : forms.sha256;
        std::string zav_json = std::string("{\"schema\":\"1\",\"mandatory\":") + (forms.mandatory ? "true" : "false") +
                               ",\"sha256\":\"" + sha + "\"";
        if (forms.full_zst) {
            const auto zst = work / (version + ".zst");
            test::zstd_compress(plain, zst);
            std::string bytes = test::read_all(zst);
            if (forms.corrupt_zst) bytes = bytes.substr(0, bytes.size() / 2);
            server.file("/files/" + version + ".zst", bytes);
            zav_json += ",\"full_zst\":{\"url\":\"" + server.origin() + "/files/" + version + ".zst\",\"size\":" +
                        std::to_string(bytes.size()) + "}";
        }
        if (forms.delta) {
            const auto base_file = work / (version + ".base");
            test::write_all(base_file, base);
            const auto patch = work / (version + ".patch");
            test::zstd_patch(base_file, plain, patch);
            std::string bytes = test::read_all(patch);
            if (forms.corrupt_patch) bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
            server.file("/files/" + version + ".patch", bytes);
            zav_json += ",\"delta\":{\"url\":\"" + server.origin() + "/files/" + version + ".patch\",\"size\":" +
                        std::to_string(bytes.size()) + ",\"base_sha256\":\"" + digest(base) + "\"}";
        }
        zav_json += "}";
        const std::string signature = forms.signature ? *forms.signature : key->signature_b64(plain);
        server.manifest(channel, "{\"version\":\"" + version + "\",\"notes\":\"Notes " + version + "\",\"url\":\"" +
                                     server.origin() + "/files/" + name + "\",\"signature\":\"" + signature +
                                     "\",\"zav\":" + zav_json + "}");
    }

    // Puts `bytes` where the install keeps its base.
    void keep_base(const std::string& bytes) const {
        std::filesystem::create_directories(plugin_dir() / "base");
        test::write_all(plugin_dir() / "base" / "artefact-installe", bytes);
    }

    std::vector<std::string> events;
};

}  // namespace velta::updates::testing
