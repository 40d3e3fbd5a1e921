// The address book and a CardDAV source in the real window against a real
// Radicale: the server root's two books discovered and synchronised, the
// password in the Secret Service, the books' names found by the search, a
// change on the server picked up, the source removed with its contacts, and
// a refused password.

#include <gtest/gtest.h>

#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "support/corvane_window.h"
#include "support/radicale_fixture.h"

using nlohmann::json;

namespace contacts_e2e {
namespace {

// Initialised at namespace scope, so window_bus() is called as the program loads, ahead of the
// test body that starts the window and opens the keyring.
auto* const kBus = corvane_test::window_bus();

// Values go in unescaped, so pass plain text without commas, semicolons or line breaks. Lines end
// in CRLF, as the vCard format demands.
std::string vcard(const std::string& uid, const std::string& fn, const std::string& email) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + fn + "\r\nEMAIL:" + email + "\r\nEND:VCARD\r\n";
}

TEST(ContactsE2e, CardDavSourceAgainstRadicale) {
    auto& radicale = velta::test::RadicalePeer::shared();
    const auto user = radicale.new_user("window");
    const std::string home = "/" + user.name + "/";
    // Dividing the HTTP status by 100 accepts any 2xx: 201 and 204 both give 2. Books and cards
    // must exist before carddav_add, whose reply is expected to count them already.
    ASSERT_EQ(radicale.make_book(user, home + "friends/", std::string("Friends")) / 100, 2);
    ASSERT_EQ(radicale.make_book(user, home + "club/", std::nullopt) / 100, 2);
    ASSERT_EQ(radicale.put_vcard(user, home + "friends/zoe.vcf", vcard("zoe", "Zoé Windowfriend", "zoe@friends.example")) / 100, 2);
    ASSERT_EQ(radicale.put_vcard(user, home + "club/max.vcf", vcard("max", "Max Clubmate", "max@club.example")) / 100, 2);

    auto started = corvane_test::CorvaneWindow::start("contacts_e2e");
    // Skip is tested first, so a machine that can't run the window skips instead of failing on the
    // null check below.
    if (!started.skip.empty()) GTEST_SKIP() << started.skip;
    ASSERT_TRUE(started.window) << started.failure;
    auto& window = *started.window;

    json added = window.invoke("carddav_add", {{"url", radicale.base_url()}, {"username", user.name}, {"password", user.password}});
    ASSERT_EQ(added["ok"], true) << added.dump();
    const json source = added["value"];
    EXPECT_EQ(source["label"], "127.0.0.1");
    EXPECT_EQ(source["books"].size(), 2u);
    // One card in each of the two books, zoe and max, makes 2.
    EXPECT_EQ(source["lastCount"], 2);
    EXPECT_TRUE(source["lastError"].is_null());
    EXPECT_FALSE(source["lastSync"].is_null());
    // The window's keyring is on this process's private bus.
    velta::platform::SecretServiceStore keyring;
    // The keyring entry joins prefix and id with a hyphen, while the book key in search results
    // uses a colon.
    const std::string credential = "carddav-" + source["id"].get<std::string>();
    EXPECT_EQ(keyring.get(velta::kCredentialService, credential).value(), user.password);
    json listed = window.invoke("carddav_sources");
    // Whole objects are compared, lastSync included, so nothing may synchronise between the add
    // and this listing.
    EXPECT_EQ(listed["value"], json::array({source}));

    json found = window.invoke("contacts_search", {{"q", "windowfriend"}, {"limit", 8}});
    ASSERT_EQ(found["ok"], true) << found.dump();
    ASSERT_EQ(found["value"].size(), 1u);
    EXPECT_EQ(found["value"][0]["name"], "Zoé Windowfriend");
    EXPECT_EQ(found["value"][0]["books"], json::array({"carddav:" + source["id"].get<std::string>()}));

    // Same path and UID, so the card is replaced. "clubmate" matches both the old and the new
    // name, so a single hit shows that no stale copy stayed behind.
    ASSERT_EQ(radicale.put_vcard(user, home + "club/max.vcf", vcard("max", "Maximilian Clubmate", "max@club.example")) / 100, 2);
    json synced = window.invoke("carddav_sync");
    ASSERT_EQ(synced["ok"], true) << synced.dump();
    found = window.invoke("contacts_search", {{"q", "clubmate"}});
    ASSERT_EQ(found["value"].size(), 1u);
    EXPECT_EQ(found["value"][0]["name"], "Maximilian Clubmate");

    json removed = window.invoke("carddav_remove", {{"id", source["id"]}});
    EXPECT_EQ(removed["ok"], true) << removed.dump();
    // The inner nullopt means no entry is stored, which is distinct from a failed lookup.
    EXPECT_EQ(keyring.get(velta::kCredentialService, credential).value(), std::nullopt);
    EXPECT_EQ(window.invoke("contacts_search", {{"q", "clubmate"}})["value"].size(), 0u);
    EXPECT_EQ(window.invoke("carddav_sources")["value"], json::array());

    json refused = window.invoke("carddav_add", {{"url", radicale.base_url()}, {"username", user.name}, {"password", "wrong"}});
    EXPECT_EQ(refused["ok"], false);
    // The whole reply is searched, so the check doesn't depend on which field holds the message.
    EXPECT_NE(refused.dump().find("invalid: "), std::string::npos) << refused.dump();
    EXPECT_EQ(window.invoke("carddav_sources")["value"], json::array());

    // A failed ASSERT returns before this point, so the flag passed here reflects EXPECT failures.
    window.finish(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace contacts_e2e
