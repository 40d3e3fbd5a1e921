// The transfer identity commands in the real window: generated for a
// trimmed lower-case address, listed oldest first, deleted only by their
// exact fingerprint, and exported as a verifiable bundle to the file the
// save dialog (the file-chooser portal) returned, and nowhere else.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "json/convert.h"
#include "records/keys.h"
#include "support/corvane_window.h"
#include "support/file_dialog_portal.h"
#include "support/patience.h"
#include "veltatransfer/bundle/bundle_check.h"

using nlohmann::json;

namespace transfer_identities_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

std::string read_file(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as written, so the text comparisons are exact. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TransferIdentitiesE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<corvane_test::CorvaneWindow> window;
    static inline std::unique_ptr<corvane_test::FileDialogPortal> portal;
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        std::string why;
        // Must be up before the window, which is started with the portal's environment. If it
        // fails, the early return leaves window null and SetUp reports the reason kept in failure.
        portal = corvane_test::FileDialogPortal::start(kBus->address(), why);
        if (!portal) {
            failure = "the file-chooser portal: " + why;
            return;
        }
        auto started = corvane_test::CorvaneWindow::start("transfer_identities_e2e", corvane_test::FileDialogPortal::env());
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        if (!window) return;
        // The page tells the back end its language once the gate opens; the
        // tests set theirs after that.
        const auto until = std::chrono::steady_clock::now() + velta::test::kPatience;
        // On timeout the loop simply ends and the tests go on. The newline closing each needle
        // keeps longer command names from matching.
        while (!window->log_contains("appel : set_ui_language\n") || !window->log_contains("appel : get_accounts\n")) {
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (window) window->finish(!suite || suite->Failed());
        // The window goes before the portal, so the dialog service is there for as long as the
        // program that may call it.
        window.reset();
        portal.reset();
    }
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
        // The error texts compared below are the English ones, and the page set a language of its
        // own at start.
        ASSERT_EQ(invoke("set_ui_language", {{"code", "en"}})["ok"], true);
        // Each test starts from an empty list.
        const json listed = invoke("list_vltr_identities");
        ASSERT_EQ(listed["ok"], true) << listed.dump();
        // Walks the list as it was before the first deletion, so the removals do not disturb the
        // loop. The fingerprints are passed back exactly as listed, since deletion matches them
        // exactly.
        for (const auto& v : listed["value"])
            ASSERT_EQ(invoke("delete_vltr_identity", {{"fingerprint", v["fingerprint"]}})["ok"], true);
    }
    static json invoke(const std::string& cmd, const json& args = json::object()) { return window->invoke(cmd, args); }
    // The save dialog, answered by the portal with `path`.
    static std::string choose(const std::filesystem::path& path) {
        // Queued before the dialog is opened, because the invoke below returns only once the
        // dialog has been answered.
        portal->answer_next({path.string()});
        json picked = invoke("plugin:dialog|save", {{"options", {{"title", "Export bundle"}, {"defaultPath", "bundle.json"}}}});
        EXPECT_EQ(picked["ok"], true) << picked.dump();
        // A reply that is not a string, such as null, becomes an empty path instead of a JSON type
        // exception.
        return picked["value"].is_string() ? picked["value"].get<std::string>() : std::string();
    }
    static json generate(const std::string& email) { return invoke("generate_vltr_identity", {{"email", email}}); }
};

TEST_F(TransferIdentitiesE2e, GenerateListAndDelete) {
    EXPECT_EQ(invoke("list_vltr_identities"), json({{"ok", true}, {"value", json::array()}}));
    json alice = generate("  Alice@Example.ORG\n");
    ASSERT_EQ(alice["ok"], true) << alice.dump();
    // A reference into alice, still used at the end of the test, so alice must not be reassigned.
    const json& view = alice["value"];
    EXPECT_EQ(view["email"], "alice@example.org");
    EXPECT_EQ(view["bundle"]["email"], "alice@example.org");
    EXPECT_EQ(view["bundle"]["fingerprint"], view["fingerprint"]);
    EXPECT_EQ(view["fingerprint"].get<std::string>().size(), 39u);
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
    // The five are the fields this test reads: email, bundle, fingerprint, keyFingerprint and
    // createdAt. A field added to the view fails here.
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_TRUE(view["createdAt"].get<std::string>().ends_with("+00:00")) << view["createdAt"];

    // Refused for lack of an "@", and nothing is stored: the list further down holds only the two
    // full addresses.
    EXPECT_EQ(generate("alice"), json({{"ok", false}, {"error", "invalid: invalid email address"}}));
    // The only check is an "@" somewhere, before trimming.
    json at = generate(" @ ");
    // " @ " passes the check and is trimmed to "@" when stored. It is deleted again so that the
    // list below counts two entries.
    ASSERT_EQ(at["ok"], true) << at.dump();
    EXPECT_EQ(at["value"]["email"], "@");
    ASSERT_EQ(invoke("delete_vltr_identity", {{"fingerprint", at["value"]["fingerprint"]}})["ok"], true);
    json again = generate("alice@example.org");
    ASSERT_EQ(again["ok"], true) << again.dump();
    // Asking again for the same address neither replaces nor returns the first identity: it makes
    // a second one with fingerprints of its own.
    EXPECT_NE(again["value"]["fingerprint"], view["fingerprint"]);
    EXPECT_NE(again["value"]["keyFingerprint"], view["keyFingerprint"]);

    json listed = invoke("list_vltr_identities");
    ASSERT_EQ(listed["ok"], true);
    ASSERT_EQ(listed["value"].size(), 2u);
    // Creation order, even for two identities made in quick succession for the same address.
    EXPECT_EQ(listed["value"][0]["fingerprint"], view["fingerprint"]);
    EXPECT_EQ(listed["value"][1]["fingerprint"], again["value"]["fingerprint"]);
    EXPECT_EQ(listed["value"][0]["email"], "alice@example.org");

    std::string lower = view["fingerprint"];
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A fingerprint that matches nothing gets the same reply as a real deletion, so only the list,
    // still two long, shows that nothing was removed.
    EXPECT_EQ(invoke("delete_vltr_identity", {{"fingerprint", lower}}), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(invoke("list_vltr_identities")["value"].size(), 2u);
    EXPECT_EQ(invoke("delete_vltr_identity", {{"fingerprint", view["fingerprint"]}}), json({{"ok", true}, {"value", nullptr}}));
    listed = invoke("list_vltr_identities");
    ASSERT_EQ(listed["value"].size(), 1u);
    EXPECT_EQ(listed["value"][0]["fingerprint"], again["value"]["fingerprint"]);
}

TEST_F(TransferIdentitiesE2e, ExportOnlyToTheChosenFile) {
    json alice = generate("alice@example.org");
    ASSERT_EQ(alice["ok"], true) << alice.dump();
    const std::string fp = alice["value"]["fingerprint"];
    const auto folder = window->run_dir() / "exports";
    std::filesystem::create_directories(folder);

    // A fresh file: the pretty bundle, the one the view showed, and it verifies.
    const std::string chosen = choose(folder / "alice.json");
    // The export command is given the exact string the dialog returned, so the portal must hand
    // the path back unchanged.
    ASSERT_EQ(chosen, (folder / "alice.json").string());
    EXPECT_EQ(invoke("export_vltr_bundle", {{"fingerprint", fp}, {"outputPath", chosen}}),
              json({{"ok", true}, {"value", nullptr}}));
    const std::string text = read_file(chosen);
    // The 13 characters are the brace, the newline, two spaces of indentation, the seven of the
    // quoted key, the colon and a space. They pin both the indentation and email as the first key.
    EXPECT_EQ(text.substr(0, 13), "{\n  \"email\": ");
    EXPECT_NE(text.back(), '\n');
    auto bundle = velta::json::from_text<velta::PublicBundle>(text);
    ASSERT_TRUE(bundle.ok()) << bundle.error().inner();
    // Reading the file and printing it again gives the same bytes, so parsing loses no field and
    // the layout is that of to_pretty_text.
    EXPECT_EQ(velta::json::to_pretty_text(*bundle), text);
    EXPECT_TRUE(velta::transfer::verify_published_identity(*bundle).ok());
    auto shown = velta::json::from_text<velta::PublicBundle>(alice["value"]["bundle"].dump());
    ASSERT_TRUE(shown.ok());
    // Compared as parsed bundles, because the dumped view is compact while the file is indented.
    EXPECT_EQ(*bundle, *shown);

    // An existing file is replaced whole; nothing else is left in the folder.
    const auto old = folder / "old.json";
    { std::ofstream(old) << "an older file, much longer than nothing at all"; }
    // The nested choose runs while the arguments are being built, so the dialog has answered
    // before the export command is sent.
    EXPECT_EQ(invoke("export_vltr_bundle", {{"fingerprint", fp}, {"outputPath", choose(old)}})["ok"], true);
    // Equality with the first export rules out both appended text and a remainder of the older
    // file.
    EXPECT_EQ(read_file(old), text);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
    // alice.json and old.json; a temporary file left by either export would make it three.
    EXPECT_EQ(files, 2u);

    // A path no dialog returned is refused before anything is written.
    const auto elsewhere = folder / "elsewhere.json";
    // The path lies in the same folder as two chosen files, so a choice covers one file and not
    // its folder.
    EXPECT_EQ(invoke("export_vltr_bundle", {{"fingerprint", fp}, {"outputPath", elsewhere.string()}}),
              json({{"ok", false}, {"error", "invalid: file " + elsewhere.string() + " not chosen in the file dialog"}}));
    EXPECT_FALSE(std::filesystem::exists(elsewhere));

    // A folder that does not exist: the system's error, and no folder made.
    const auto missing = folder / "missing" / "alice.json";
    const json io = invoke("export_vltr_bundle", {{"fingerprint", fp}, {"outputPath", choose(missing)}});
    // The dialog did return this path, so the request gets past the check on chosen files and
    // fails only when the system is asked to write.
    EXPECT_EQ(io, json({{"ok", false}, {"error", "I/O: No such file or directory"}}));
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

    // An unknown identity writes no file.
    const std::string unknown = choose(folder / "unknown.json");
    // The path is a chosen one, so the refusal can only concern the identity. The added space
    // makes the fingerprint unknown and is echoed, hence the two spaces before "not found".
    EXPECT_EQ(invoke("export_vltr_bundle", {{"fingerprint", fp + " "}, {"outputPath", unknown}}),
              json({{"ok", false}, {"error", "invalid: identity " + fp + "  not found"}}));
    EXPECT_FALSE(std::filesystem::exists(unknown));
}

}  // namespace
}  // namespace transfer_identities_e2e
