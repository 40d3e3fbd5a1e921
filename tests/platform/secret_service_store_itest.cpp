/*
 * Drives SecretServiceStore against the Secret Service that kBus asks for, then against a bus
 * address that leads nowhere. Some entries are written or read by secret-tool or by libsecret
 * directly, so the stored form is checked apart from the class. Not every case removes what it
 * stores, so the cases keep to different user names. The last two tests form a pair: the first
 * reruns this binary as a child, and the second does the checking there.
 */
#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "support/session_bus_environment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

#include <libsecret/secret.h>
#include <gtest/gtest.h>

namespace velta {
namespace {

// Runs during static initialisation, before the fixture reads the pointer.
auto* const kBus = test::SessionBusEnvironment::add({.secret_service = true});

class SecretServiceStoreTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no case goes on with a bus that is
    // not ready.
    void SetUp() override { ASSERT_TRUE(kBus->ready()); }
    platform::SecretServiceStore store;
};

// Runs the command through the shell and returns its standard output alone; callers that also want
// standard error add 2>&1. The exit status is dropped, and a pipe that cannot be opened gives an
// empty string.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    // Needs no terminator, as exactly the n bytes read are appended: 600 bytes arrive as 256, 256
    // and 88, and a read of 0 ends the loop.
    std::array<char, 256> buf;
    while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
    return out;
}

TEST_F(SecretServiceStoreTest, SetGetReplaceRemove) {
    // The star unwraps the Result and leaves the optional: a missing entry is a success without a
    // value, not an error.
    EXPECT_FALSE(*store.get(kCredentialService, "acc-1"));
    ASSERT_TRUE(store.set(kCredentialService, "acc-1", "première clé ✓").ok());
    // An empty secret must stay distinct from a missing entry; below it reads back as "" and not
    // as an empty optional.
    ASSERT_TRUE(store.set(kCredentialService, "acc-2", "").ok());
    ASSERT_TRUE(store.set("another.service", "acc-1", "elsewhere").ok());
    EXPECT_EQ(*store.get(kCredentialService, "acc-1"), "première clé ✓");
    EXPECT_EQ(*store.get(kCredentialService, "acc-2"), "");
    EXPECT_EQ(*store.get("another.service", "acc-1"), "elsewhere");

    ASSERT_TRUE(store.set(kCredentialService, "acc-1", "second").ok());
    EXPECT_EQ(*store.get(kCredentialService, "acc-1"), "second");

    ASSERT_TRUE(store.remove(kCredentialService, "acc-1").ok());
    EXPECT_FALSE(*store.get(kCredentialService, "acc-1"));
    EXPECT_TRUE(store.remove(kCredentialService, "acc-1").ok());  // already gone
    EXPECT_EQ(*store.get("another.service", "acc-1"), "elsewhere");
}

// Other tools (and the next run) find entries by service and user name alone.
TEST_F(SecretServiceStoreTest, EntriesAreAddressedByServiceAndUserName) {
    // The exact comparison below works because secret-tool adds no newline when it writes the
    // secret to a pipe.
    ASSERT_TRUE(store.set(kCredentialService, "oauth:acc-3", R"({"access":"t"})").ok());
    EXPECT_EQ(run("secret-tool lookup service app.velta.mails username oauth:acc-3"),
              R"({"access":"t"})");
    EXPECT_NE(run("secret-tool search service app.velta.mails username oauth:acc-3 2>&1")
                  .find("label = oauth:acc-3.app.velta.mails"),
              std::string::npos);
    // printf adds no newline, so the secret is exactly "from-tool". The tool's own result is not
    // looked at; a failed write shows in the next line. The label differs from the store's form,
    // so get cannot depend on it.
    run("printf 'from-tool' | secret-tool store --label=x service app.velta.mails username acc-4");
    EXPECT_EQ(*store.get(kCredentialService, "acc-4"), "from-tool");
}

// The start's clean-up lists the entries of the program's service: their
// names, also those written by another tool, and none of another service.
TEST_F(SecretServiceStoreTest, ListsTheUserNamesOfOneService) {
    ASSERT_TRUE(store.set(kCredentialService, "password:acc-4", "p").ok());
    ASSERT_TRUE(store.set("another.service", "acc-elsewhere", "x").ok());
    run("printf tool-secret | secret-tool store --label=t service app.velta.mails username acc-by-tool");
    auto users = store.users(kCredentialService);
    ASSERT_TRUE(users.ok()) << users.error().text();
    // Looks for single names instead of comparing the whole list, since entries of other cases may
    // still be in the keyring.
    const auto has = [&](const char* u) { return std::find(users->begin(), users->end(), u) != users->end(); };
    EXPECT_TRUE(has("password:acc-4"));
    EXPECT_TRUE(has("acc-by-tool"));
    EXPECT_FALSE(has("acc-elsewhere"));
}

TEST_F(SecretServiceStoreTest, SecretThatIsNotUtf8IsABadEncoding) {
    // No schema: only the two attributes, as another writer would leave them.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    // GLib takes untyped, non-const pointers, hence the casts. The table was made without free
    // functions, so it never frees these literals.
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("app.velta.mails"));
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>("acc-5"));
    // The byte 0xff occurs in no valid UTF-8 text, so get cannot return this secret as a string.
    SecretValue* v = secret_value_new("\xff\xfe", 2, "application/octet-stream");
    ASSERT_TRUE(secret_service_store_sync(nullptr, nullptr, attrs, SECRET_COLLECTION_DEFAULT, "x", v,
                                          nullptr, nullptr));
    secret_value_unref(v);
    g_hash_table_unref(attrs);
    auto r = store.get(kCredentialService, "acc-5");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "keyring: Data is not UTF-8 encoded");
}

TEST_F(SecretServiceStoreTest, DatabaseKeyCreatedKeptAndSetAside) {
    auto first = get_or_create_database_key(store);
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second store object stands for a later start: the same key must come back out of the
    // keyring.
    platform::SecretServiceStore next_run;
    EXPECT_EQ(*get_or_create_database_key(next_run), *first);

    // Upper-case digits are accepted too: an existing key is returned as it stands, neither
    // replaced nor turned to lower case.
    std::string upper(64, 'F');
    ASSERT_TRUE(store.set(kCredentialService, kDatabaseKeyUser, upper).ok());
    EXPECT_EQ(*get_or_create_database_key(store), upper);

    // The right length, 64, but "g" is no hex digit, so only a check of the characters can reject
    // it.
    std::string malformed = std::string(63, 'a') + "g";
    ASSERT_TRUE(store.set(kCredentialService, kDatabaseKeyUser, malformed).ok());
    // The byte source and the number are passed in to make the result predictable: 32 bytes of
    // 0xab become "ab" 32 times, 64 characters, and the number ends the name under which the
    // malformed key is kept.
    auto fresh = get_or_create_database_key(store, [](std::span<std::uint8_t> b) -> Result<> {
        for (auto& x : b) x = 0xab;
        return ok();
    }, 1700000000);
    ASSERT_TRUE(fresh.ok()) << fresh.error().text();
    std::string want;
    for (int i = 0; i < 32; ++i) want += "ab";
    EXPECT_EQ(*fresh, want);
    EXPECT_EQ(*store.get(kCredentialService, kDatabaseKeyUser), *fresh);
    EXPECT_EQ(*store.get(kCredentialService, "__cache_db_key_v1__.backup-1700000000"), malformed);
}

TEST_F(SecretServiceStoreTest, MissingPasswordIsAnError) {
    // Where get reports a missing entry as an empty optional, read_password_entry turns it into an
    // error with its own reason.
    auto r = read_password_entry(store, "acc-none");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason(), SessionReason::PasswordMissing);
}

// Without a Secret Service nothing falls back to a file: every operation is a
// keyring error. Checked in a child process that sees no bus at all.
TEST(SecretServiceAbsent, EveryOperationFailsWithTheKeyringKind) {
    // The parent's process id is written out because /proc/self would name whichever process
    // resolves it, not this test binary.
    std::string cmd =
        "CORVANE_TEST_NO_BUS=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvane-bus "
        "/proc/" + std::to_string(getpid()) +
        "/exe --gtest_filter=SecretServiceAbsentProbe.* 2>&1";
    std::string out = run(cmd);
    // A skipped test is not counted as passed, so this also fails if the variable did not reach
    // the child and the probe skipped itself.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(SecretServiceAbsentProbe, Run) {
    if (!std::getenv("CORVANE_TEST_NO_BUS")) GTEST_SKIP() << "runs in the child of SecretServiceAbsent";
    platform::SecretServiceStore store;
    // Only the start of the message is compared; what follows it is left open.
    const std::string prefix = "keyring: Couldn't access platform secure storage: ";
    auto g = store.get(kCredentialService, "acc-1");
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().text().rfind(prefix, 0), 0u) << g.error().text();
    auto s = store.set(kCredentialService, "acc-1", "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind(), AppError::Kind::Keyring);
    EXPECT_FALSE(store.remove(kCredentialService, "acc-1").ok());
    auto key = get_or_create_database_key(store);
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(key.error().is_key_error());
}

}  // namespace
}  // namespace velta
