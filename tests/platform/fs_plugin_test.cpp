/*
 * Drives the file system plugin through the IPC router, with the grants of the main capability and
 * a scope that each test opens for chosen paths. A call passes the router's grants first and then
 * the plugin, which checks the path against the scope. SetUp prepares an empty directory and the
 * router, and call() turns one command into an Answer. Paths must be allowed in scope_ before the
 * command that uses them.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/fs_scope.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/ipc_router.h"

using namespace velta::platform;
namespace fs = std::filesystem;

namespace {

struct Answer {
    bool ok = false;
    std::string json;
};

class FsPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory, and the removal clears what an earlier run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("corvane-fs-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "picked");
        grants_ = resolve_capability(permission_manifests(), main_capability()).value();
        router_ = std::make_unique<IpcRouter>(grants_);
        // Blocking work runs inline so the answer is there when route() returns.
        router_->add_plugin(make_fs_plugin(scope_, [](std::function<void()> f) { f(); }));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Arguments travel as JSON in args, or as headers when the body holds raw bytes, as write_file
    // does here.
    Answer call(const std::string& name, const std::string& args, std::optional<std::string> body = std::nullopt,
                std::map<std::string, std::string> headers = {}) {
        struct Sink : ReplySink {
            Answer* a;
            void deliver(bool ok, std::string json) override { *a = {ok, std::move(json)}; }
        };
        Answer a;
        auto sink = std::make_shared<Sink>();
        // The sink points at a local Answer, which works because the plugin runs its blocking work
        // inline and replies before route() returns.
        sink->a = &a;
        InvokeRequest req;
        req.name = name;
        req.args_json = args;
        req.body = std::move(body);
        req.headers = std::move(headers);
        req.window_label = "main";
        req.origin = {true, "corvane://localhost/"};
        router_->route(Invocation{std::move(req), Resolver(sink), {}});
        return a;
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
    // The tests change this scope after SetUp has passed it to the plugin, and the plugin has to
    // see those changes.
    FsScope scope_;
    GrantTable grants_;
    std::unique_ptr<IpcRouter> router_;
};

}  // namespace

TEST_F(FsPluginTest, WritesThePickedFileFromARawBody) {
    fs::path target = dir_ / "export é.csv";
    scope_.allow_file(target);
    // The length of 6 keeps the NUL, and the last byte is not valid UTF-8. Both must reach the
    // disk unchanged.
    std::string bytes("a;b\n\0\xff", 6);
    // With no reserved characters allowed and UTF-8 permitted, the space becomes %20 and each
    // slash %2F, while é stays as it is. The plugin has to decode the header to find the allowed
    // path.
    char* encoded = g_uri_escape_string(target.c_str(), nullptr, TRUE);
    Answer a = call("plugin:fs|write_file", "", bytes, {{"path", encoded}, {"options", "{}"}});
    // GLib allocated the string, so g_free releases it. The header map holds its own std::string
    // copy, and the call is already over.
    g_free(encoded);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(slurp(target), bytes);

    // A second write replaces the content; with append it is added.
    ASSERT_TRUE(call("plugin:fs|write_file", "", std::string("x"), {{"path", target.string()}}).ok);
    EXPECT_EQ(slurp(target), "x");
    ASSERT_TRUE(call("plugin:fs|write_file", "", std::string("y"), {{"path", target.string()}, {"options", R"({"append":true})"}}).ok);
    EXPECT_EQ(slurp(target), "xy");

    Answer text = call("plugin:fs|read_text_file", R"({"path":")" + target.string() + R"("})");
    EXPECT_EQ(text.json, "\"xy\"");
    Answer raw = call("plugin:fs|read_file", R"({"path":")" + target.string() + R"("})");
    // A raw read answers an array of byte values: x is 120 and y is 121.
    EXPECT_EQ(raw.json, "[120,121]");
}

TEST_F(FsPluginTest, PathsOutsideTheScopeAreRefusedAndNothingIsWritten) {
    scope_.allow_file(dir_ / "picked" / "a.txt");
    scope_.allow_directory(dir_ / "picked");
    const std::string outside = (dir_ / "outside.txt").string();
    // This path begins with the allowed folder but leads out of it through "..", so comparing
    // prefixes alone would let it pass.
    const std::string climbing = (dir_ / "picked" / ".." / "outside.txt").string();
    for (const auto& p : {outside, climbing, std::string("relative.txt")}) {
        Answer a = call("plugin:fs|write_file", "", std::string("data"), {{"path", p}});
        EXPECT_FALSE(a.ok) << p;
        // The refusal repeats the path just as it was sent, including the ".." part.
        EXPECT_NE(a.json.find(p), std::string::npos) << a.json;
    }
    EXPECT_FALSE(fs::exists(dir_ / "outside.txt"));

    // Inside a picked folder: create, list, test.
    std::string sub = (dir_ / "picked" / "sub" / "deeper").string();
    EXPECT_TRUE(call("plugin:fs|mkdir", R"({"path":")" + sub + R"(","options":{"recursive":true}})").ok);
    EXPECT_EQ(call("plugin:fs|exists", R"({"path":")" + sub + R"("})").json, "true");
    Answer list = call("plugin:fs|read_dir", R"({"path":")" + (dir_ / "picked").string() + R"("})");
    // Only sub is listed: the listing does not descend to deeper, and a.txt was allowed but never
    // created.
    EXPECT_EQ(list.json, R"([{"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false}])");

    // Granted commands the plugin does not carry answer the not-found text.
    EXPECT_EQ(call("plugin:fs|read_text_file_lines", R"({"path":"/x"})").json,
              R"("Command read_text_file_lines not found")");
    // With neither a path header nor a path argument, the answer names the missing key.
    EXPECT_EQ(call("plugin:fs|write_file", R"({"options":{}})").json,
              R"("invalid args `path` for command `write_file`: command write_file missing required key path")");
}
