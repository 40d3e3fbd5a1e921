// The diagnostics choice and the scrubber every crash report passes.
#include <gtest/gtest.h>

#include "diagnostics/crash_client.h"
#include "diagnostics/crash_dsn.h"
#include "diagnostics/diagnostics_choice.h"
#include "diagnostics/diagnostics_switch.h"
#include "diagnostics/redaction.h"
#include "diagnostics/scrub.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"

namespace velta::diagnostics {
namespace {

// Sets the process-wide diagnostics switch for one scope. The destructor puts the earlier value
// back even when an ASSERT returns early, so tests do not affect each other.
class SwitchScope {
public:
    // The initialiser reads the current value before the body overwrites it; the other way round
    // the old state would be lost.
    explicit SwitchScope(bool on) : saved_(diagnostics_enabled()) { set_diagnostics_enabled(on); }
    ~SwitchScope() { set_diagnostics_enabled(saved_); }

private:
    bool saved_;
};

TEST(Redaction, AddressesAndHomeFolders) {
    // The edges matter here: bob@host has no dot in its domain and stays, a user name ends at the
    // first blank (so Dupont remains), folder names match in either case, and "/home/" without a
    // name is unchanged. An address used as a folder name becomes [user], not [email].
    const std::pair<const char*, const char*> cases[] = {
        {"from alice.b+x@mail.example.com to bob@host", "from [email] to bob@host"},
        {"/home/alice/.local/share/velta/x.so", "/home/[user]/.local/share/velta/x.so"},
        {R"(C:\Users\Jean Dupont\AppData\x.dll)", R"(C:\Users\[user] Dupont\AppData\x.dll)"},
        {R"(c:\USERS\marc\AppData\x.dll)", R"(c:\USERS\[user]\AppData\x.dll)"},
        {"/Users/zoe/lib and /HOME/max", "/Users/[user]/lib and /HOME/[user]"},
        {"/home/", "/home/"},
        {"/opt/velta/velta-mails", "/opt/velta/velta-mails"},
        {"/home/a.b@example.org/x", "/home/[user]/x"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(redact_text(in), out) << in;
}

TEST(ScrubCategories, ErrorKindsPanicPhrasesAndTypes) {
    // Known openings and phrases map to fixed labels, and the rest of the text is dropped. An
    // error prefix must stand at the very start, so a leading blank gives plain "error". Where a
    // text holds both a poisoned mutex and an overflow, the arithmetic label wins.
    const std::pair<const char*, const char*> values[] = {
        {"database: disk I/O error for alice@example.com", "error:db"},
        {"I/O: no such file", "error:io"},
        {"secret store: locked", "error:secret"},
        {"not found: message 12", "error:not_found"},
        {"called `Option::unwrap()` on a `None` value", "panic:unwrap_none"},
        {"byte index 3 is not a char boundary", "panic:str_boundary"},
        {"mutex poisoned; attempt to add with overflow", "panic:arithmetic"},
        {"lock poisoned", "panic:lock"},
        {" database: leading blank", "error"},
        {"Dear Marc, the invoice is attached", "error"},
        {"", "error"},
    };
    for (auto [in, out] : values) EXPECT_EQ(exception_category(in), out) << in;

    // A type name passes unchanged only if it looks like an identifier path: blanks, parentheses
    // or a leading digit turn it into "Error". The length limit is inclusive, so 64 characters
    // pass and 65 do not.
    const std::pair<std::string, std::string> types[] = {
        {"std::runtime_error", "std::runtime_error"},
        {"velta_mails_lib::storage::Fault", "velta_mails_lib::storage::Fault"},
        {"_x.y", "_x.y"},
        {"not a type", "Error"},
        {"9lives", "Error"},
        {"velta::(anonymous namespace)::E", "Error"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), "Error"},
        {"", "Error"},
    };
    for (const auto& [in, out] : types) EXPECT_EQ(scrubbed_exception_type(in), out) << in;
}

// Builds a sample event with personal data spread over many fields, beside harmless ones that must
// survive. Both scrub tests use it, and the expected document below mirrors its structure.
json::Value personal_event() {
    // The J delimiter is needed because the JSON itself contains a closing parenthesis followed by
    // a quote, in context_line, which would end a plain raw string.
    auto v = json::parse(R"J({
      "event_id": "0123456789abcdef0123456789abcdef", "level": "fatal", "release": "velta-mails@0.2.3",
      "user": {"email": "alice@example.com"}, "request": {"url": "imap://x"}, "server_name": "alice-laptop",
      "logentry": {"message": "m"}, "message": "Bonjour Marc", "logger": "l", "transaction": "t", "template": {},
      "breadcrumbs": {"values": [{"message": "opened mail from bob@example.com"}]},
      "threads": {"values": [{"id": 1}]}, "tags": {"account": "alice@example.com"}, "extra": {"subject": "Facture"},
      "contexts": {"os": {"name": "Linux"}, "runtime": {"name": "glibc"}, "cxx": {"name": "libstdc++"},
                   "device": {"name": "alice-laptop"}, "app": {"app_name": "x"}},
      "stacktrace": {"frames": [{"abs_path": "/home/alice/src/a.cpp", "vars": {"x": "secret"}}]},
      "exception": {"values": [{
        "type": "std::runtime_error", "value": "database: cannot store mail of alice@example.com",
        "mechanism": {"type": "panic", "description": "Bonjour", "help_link": "https://x", "data": {"a": 1}},
        "stacktrace": {"frames": [{"filename": "C:\\Users\\alice\\src\\mail.cpp", "abs_path": "/home/alice/src/mail.cpp",
                                   "package": "/home/alice/bin/velta-mails", "vars": {"body": "Bonjour"},
                                   "pre_context": ["a"], "post_context": ["b"], "context_line": "send(alice@example.com)",
                                   "instruction_addr": "0x10"}]},
        "raw_stacktrace": {"frames": [{"filename": "/home/alice/b.cpp"}]}}]},
      "debug_meta": {"images": [{"code_file": "/home/alice/bin/velta-mails", "debug_id": "d"}]}
    })J");
    EXPECT_TRUE(v.ok());
    return *v;
}

TEST(ScrubEvent, DropsEverythingWithoutConsent) {
    // With the switch off the scrubber returns no event at all, not a reduced one.
    SwitchScope off(false);
    EXPECT_FALSE(scrub_event(personal_event()));
}

TEST(ScrubEvent, KeepsNoPersonalData) {
    SwitchScope on(true);
    auto scrubbed = scrub_event(personal_event());
    ASSERT_TRUE(scrubbed);
    // Fields such as user, request and message disappear, while breadcrumbs, threads, tags and
    // extra stay as empty containers. Paths keep their shape with the user name replaced, and the
    // exception text shrinks to "error:db".
    auto expected = json::parse(R"J({
      "event_id": "0123456789abcdef0123456789abcdef", "level": "fatal", "release": "velta-mails@0.2.3",
      "breadcrumbs": {"values": []}, "threads": {"values": []}, "tags": {}, "extra": {},
      "contexts": {"os": {"name": "Linux"}, "runtime": {"name": "glibc"}, "cxx": {"name": "libstdc++"}},
      "stacktrace": {"frames": [{"abs_path": "/home/[user]/src/a.cpp"}]},
      "exception": {"values": [{
        "type": "std::runtime_error", "value": "error:db",
        "mechanism": {"type": "panic", "data": {}},
        "stacktrace": {"frames": [{"filename": "C:\\Users\\[user]\\src\\mail.cpp", "abs_path": "/home/[user]/src/mail.cpp",
                                   "package": "/home/[user]/bin/velta-mails", "pre_context": [], "post_context": [],
                                   "instruction_addr": "0x10"}]},
        "raw_stacktrace": {"frames": [{"filename": "/home/[user]/b.cpp"}]}}]},
      "debug_meta": {"images": [{"code_file": "/home/[user]/bin/velta-mails", "debug_id": "d"}]}
    })J");
    ASSERT_TRUE(expected.ok());
    // Comparing the whole serialised documents also catches a field that should have been removed,
    // which checks of single values would miss.
    EXPECT_EQ(json::to_text(*scrubbed), json::to_text(*expected));
}

TEST(CrashDsnForm, EndpointAndAuthWithoutLeakingTheKeyInErrors) {
    auto dsn = parse_crash_dsn("https://0123456789abcdef0123456789abcdef@crash.example.net/1");
    ASSERT_TRUE(dsn.ok());
    EXPECT_EQ(dsn->envelope_url(), "https://crash.example.net/api/1/envelope/");
    EXPECT_EQ(dsn->auth_header("c/1"),
              "Sentry sentry_version=7, sentry_client=c/1, sentry_key=0123456789abcdef0123456789abcdef");
    // The last path segment is the project and anything before it is kept as a prefix: /prefix/7/
    // becomes /prefix/api/7/envelope/, with the trailing slash ignored. The part after the colon
    // in the user info is accepted.
    auto local = parse_crash_dsn("http://k:s@127.0.0.1:8123/prefix/7/");
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(local->envelope_url(), "http://127.0.0.1:8123/prefix/api/7/envelope/");

    // In order: no scheme, a wrong scheme, no key, a port above 65535, no project, no host, and a
    // project that is not a number.
    for (const char* bad : {"crash.example.net/1", "ftp://k@h/1", "https://h/1", "https://k@h:99999/1",
                            "https://k@h/", "https://k@/1", "https://secretkey@h/abc"}) {
        auto r = parse_crash_dsn(bad);
        ASSERT_FALSE(r.ok()) << bad;
        // Only the last input contains this key, so that is the case where the check can fail:
        // error text may end up in logs and must not repeat it.
        EXPECT_EQ(r.error().text().find("secretkey"), std::string::npos);
    }
    EXPECT_EQ(crash_release(), "velta-mails@0.2.3");
}

using namespace velta::storage::testing;

// Each test starts with its own database and the switch off. Members are destroyed in reverse
// order, so the switch is restored first and the database handle is released before its directory
// object goes.
class DiagnosticsChoiceTest : public ::testing::Test {
protected:
    void SetUp() override { db = open_or_die(dir.db()); ASSERT_TRUE(db); }
    TempDir dir;
    std::shared_ptr<storage::Db> db;
    SwitchScope restore{false};
};

TEST_F(DiagnosticsChoiceTest, StoredValuesReadExactly) {
    // Nothing has been stored yet, and that reads as NotChosen, distinct from an explicit Off.
    EXPECT_EQ(diagnostics_setting(*db), DiagnosticsChoice::NotChosen);
    // Matching is exact: "ON", "1" and an empty value count as no choice, and no choice leaves
    // diagnostics off.
    const std::pair<const char*, DiagnosticsChoice> cases[] = {
        {"on", DiagnosticsChoice::On}, {"off", DiagnosticsChoice::Off},
        {"ON", DiagnosticsChoice::NotChosen}, {"", DiagnosticsChoice::NotChosen},
        {"1", DiagnosticsChoice::NotChosen}};
    for (auto [stored, choice] : cases) {
        ASSERT_TRUE(storage::db_set_setting(*db, "diagnostics", stored).ok());
        EXPECT_EQ(diagnostics_setting(*db), choice) << stored;
        // Starting each round from off means that a true below can only come from restoring the
        // stored value, not from the previous row.
        set_diagnostics_enabled(false);
        restore_diagnostics_choice(*db);
        EXPECT_EQ(diagnostics_enabled(), choice == DiagnosticsChoice::On) << stored;
    }
}

TEST_F(DiagnosticsChoiceTest, StoreThenSwitchAndAFailedStoreLeavesTheSwitch) {
    ASSERT_TRUE(store_diagnostics_choice(*db, true).ok());
    EXPECT_TRUE(diagnostics_enabled());
    EXPECT_EQ(diagnostics_choice_number(diagnostics_setting(*db)), 1);
    ASSERT_TRUE(store_diagnostics_choice(*db, false).ok());
    EXPECT_FALSE(diagnostics_enabled());
    EXPECT_EQ(*storage::db_get_setting(*db, "diagnostics"), std::optional<std::string>("off"));

    // Without its settings table the next store must fail. The switch is off at this point, so a
    // version that flipped it before writing would show up as true.
    ASSERT_TRUE(db->with_connection([](storage::Connection& c) { return c.execute("DROP TABLE vltr_settings"); }).ok());
    auto failed = store_diagnostics_choice(*db, true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
    EXPECT_FALSE(diagnostics_enabled());
    // An unreadable setting is reported as no choice, so a broken database cannot count as
    // consent.
    EXPECT_EQ(diagnostics_setting(*db), DiagnosticsChoice::NotChosen);  // a read failure
}

}  // namespace
}  // namespace velta::diagnostics
