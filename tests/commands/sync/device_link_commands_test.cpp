// Linking a second device between two program profiles over the stand-in:
// the offering profile signed in with an account, its password, signatures,
// a transfer identity and preferences; the joining profile fresh. Covers the
// whole exchange, what travels in the clear, keys swapped after the check,
// a deep link to another service, and a failed application that the next
// poll retries.

#include <gtest/gtest.h>

#include "commands/veltatransfer/transfer_fixture.h"
#include "core/base64.h"
#include "http/form_encoding.h"
#include "records/sync.h"
#include "records/transfer.h"
#include "storage/db/accounts.h"
#include "storage/db/signatures.h"
#include "storage/db/vltr_identities.h"
#include "support/fake_device_link_routes.h"
#include "support/qr_read_back.h"
#include "sync_service/link/pending_join.h"
#include "veltatransfer/pairing/pairing_seal.h"

namespace velta::commands::testing {
namespace {

constexpr std::string_view kPassword = "imap-pass-4f1c";
constexpr std::string_view kRefreshToken = "refresh-9b2e";

Account sample_account(std::string id, std::string email, std::optional<std::string> provider = std::nullopt) {
    Account a;
    a.id = std::move(id);
    a.email = std::move(email);
    a.imap_host = "127.0.0.1";
    a.imap_port = 1;
    a.smtp_host = "127.0.0.1";
    a.smtp_port = 1;
    a.created_at = 1700000000;
    a.provider = std::move(provider);
    return a;
}

struct DeviceLink : ServicesFixture {
    test::FakeDeviceLinkRoutes links{services};
    Profile offering{rt, services, std::string(test::kDefaultSessionToken)};
    Profile joining{rt, services, ""};

    // The pending join is reached through a free function and not through a profile, so it can
    // outlast a test's profiles. It is emptied here and again in the destructor; otherwise a join
    // left by one test would change what the first link_poll of the next one answers.
    DeviceLink() {
        (void)sync::pending_join_slot().take();
        auto db = offering.db();
        EXPECT_TRUE(storage::db_save_account(*db, sample_account("acc-1", "alice@example.org"), false).ok());
        EXPECT_TRUE(offering.state->credentials()->set(kCredentialService, "acc-1", kPassword).ok());
        EXPECT_TRUE(storage::db_save_signature(*db, {"sig-1", "acc-1", "Work", "Alice", false, 10}).ok());
        EXPECT_TRUE(storage::db_save_signature(*db, {"sig-2", "acc-1", "Home", "A.", true, 20}).ok());
        offering.read<VltrIdentityView>("generate_vltr_identity", R"({"email":"alice@example.org"})");
        offering.set("prefs", R"({"theme":"dark"})");
        offering.set("prefs_local", R"({"zoom":2})");
        // Both profiles hold prefs_local with different values, zoom 2 there and 1 here. After a
        // link the joining side must still read 1, while prefs, which it never set, arrives from
        // the other device.
        joining.set("prefs_local", R"({"zoom":1})");
    }
    ~DeviceLink() override { (void)sync::pending_join_slot().take(); }

    DeviceLinkStart start() { return offering.read<DeviceLinkStart>("link_start"); }
    Reply join(const std::string& input) { return joining.answer("link_join", "{\"input\":" + json_text(input) + "}"); }
    Reply on_link(Profile& p, const std::string& command, const std::string& link_id) {
        return p.answer(command, "{\"linkId\":" + json_text(link_id) + "}");
    }
    // A failed read and a key that was never written both come back as nullopt, while a key that
    // was emptied comes back as an empty string. The tests rely on that difference.
    std::optional<std::string> setting(Profile& p, std::string_view key) {
        auto v = storage::db_get_setting(*p.db(), key);
        return v.ok() ? v.value() : std::nullopt;
    }
    std::size_t api_requests() const { return services.requests(ServiceBase::Api).size(); }
    // The joining keys as the stand-in recorded them.
    EphPub joined_keys(const std::string& link_id) {
        return links.script([&](test::DeviceLinkScript& s) { return *s.links.at(link_id).eph_pub; });
    }
    // A bundle sealed to the joining keys by the test, delivered as the service would.
    void deliver_own(const std::string& link_id, const DeviceBundle& bundle) {
        const std::string text = json::to_text(bundle);
        auto sealed = transfer::pairing_seal(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), joined_keys(link_id));
        ASSERT_TRUE(sealed.ok());
        // Content and status change in one script call. Calling the helper again for the same link
        // overwrites the earlier bundle, which is how a test puts a good delivery in the place of
        // a refused one.
        links.script([&](test::DeviceLinkScript& s) {
            s.links.at(link_id).sealed = *sealed;
            s.links.at(link_id).status = "delivered";
        });
    }
    // Joined and checked by both, ready to send.
    std::pair<DeviceLinkStart, std::string> joined_and_checked() {
        DeviceLinkStart started = start();
        const Reply joined = join(started.code);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(joined.ok) << joined.json;
        // The check has to run on the offering profile before link_send, which refuses a link that
        // was not checked there.
        const auto check = json::from_text<DeviceLinkCheck>(on_link(offering, "link_check", started.link_id).json);
        EXPECT_TRUE(check.ok());
        return {started, joined.json};
    }
};

// The devices act in a fixed order: start, join, check, send, poll. The joining side polls at four
// points and the answers differ: an error before the join, null while nothing is delivered, the
// counts after the send, and an error again once the link is used up.
TEST_F(DeviceLink, TheJoiningProfileReceivesTheWholeSetupAndItsOwnSession) {
    const DeviceLinkStart started = start();
    EXPECT_EQ(started.link_id, "lnk-1-a9f");
    EXPECT_EQ(started.code, "K7Q1-M4TX");
    EXPECT_EQ(started.expires_at, "2026-12-19T10:10:00Z");
    EXPECT_TRUE(started.qr_png.starts_with("data:image/png;base64,iVBOR")) << started.qr_png.substr(0, 40);

    const auto before = on_link(offering, "link_check", started.link_id);
    EXPECT_EQ(before, ok_reply(R"({"status":"waiting","verification":null})"));
    EXPECT_EQ(joining.answer("link_poll").ok, false);  // nothing joined yet on this device

    const Reply joined = join("  " + started.code + "\t");
    ASSERT_TRUE(joined.ok) << joined.json;
    const auto code = json::from_text<std::string>(joined.json);
    ASSERT_TRUE(code.ok());
    ASSERT_EQ(code->size(), 11u);
    EXPECT_EQ((*code)[5], '-');
    EXPECT_EQ(joining.answer("link_poll"), ok_reply("null"));

    // joined.json already carries its quotes, so it fits into the expected object as it stands.
    // Equality means that both devices show the same code, which is what their users compare.
    EXPECT_EQ(on_link(offering, "link_check", started.link_id),
              ok_reply(R"({"status":"joined","verification":)" + joined.json + "}"));
    ASSERT_EQ(on_link(offering, "link_send", started.link_id), ok_reply("null"));
    // The counts follow from the fixture: one saved account, two signatures and one generated
    // identity.
    EXPECT_EQ(joining.answer("link_poll"), ok_reply(R"({"accounts":1,"signatures":2,"keys":1})"));

    auto accounts = storage::db_list_accounts(*joining.db());
    ASSERT_TRUE(accounts.ok());
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0], sample_account("acc-1", "alice@example.org"));
    EXPECT_EQ(joining.state->credentials()->get(kCredentialService, "acc-1").value(), std::string(kPassword));
    auto signatures = storage::db_list_signatures(*joining.db(), "acc-1");
    ASSERT_TRUE(signatures.ok());
    ASSERT_EQ(signatures->size(), 2u);
    EXPECT_EQ((*signatures)[0].id, "sig-2");  // still the default
    EXPECT_EQ(storage::db_list_vltr_identities(*joining.db())->size(), 1u);
    EXPECT_EQ(setting(joining, "prefs"), R"({"theme":"dark"})");
    EXPECT_EQ(setting(joining, "prefs_local"), R"({"zoom":1})");
    EXPECT_EQ(setting(joining, "sync_state"), "");
    EXPECT_EQ(setting(joining, "directory_session_token"), "session-linked-1");
    EXPECT_EQ(setting(joining, "directory_account_id"), "acct-alice");
    EXPECT_EQ(setting(joining, "directory_base_url"), services.directory_base_url());
    EXPECT_EQ(setting(joining, "api_base_url"), services.api_base_url());

    // The successful poll uses up the pending join, so a further poll is an error and cannot apply
    // the bundle twice.
    EXPECT_EQ(joining.answer("link_poll"), failed_reply("invalid: no link in progress on this device"));

    // The joining side never sends a credential but its join secret, and no
    // secret of the setup crosses the service other than sealed.
    for (const auto& r : services.requests(ServiceBase::Api)) {
        const bool joining_step = r.target.ends_with("/resolve") || r.target.ends_with("/join") ||
                                  r.target.ends_with("/result");
        if (joining_step) {
            EXPECT_FALSE(r.header("authorization")) << r.target;
        }
        // Bodies are searched in all requests to the API service, headers just in those of the
        // joining steps, because the offering profile is signed in and identifies itself with its
        // session token in a header.
        for (std::string_view secret : {kPassword, std::string_view("session-alice")}) {
            EXPECT_EQ(r.body.find(secret), std::string::npos) << r.target;
            if (joining_step) {
                for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(secret), std::string::npos) << name;
            }
        }
    }
}

TEST_F(DeviceLink, KeysSwappedAfterTheCheckOrNeverCheckedAreNotSentTo) {
    auto [started, code] = joined_and_checked();
    const transfer::KemKeyPair stranger = transfer::pqc_generate_kem_keys();
    links.script([&](test::DeviceLinkScript& s) {
        // The keys shown to the offering side change while eph_pub, recorded from the join, stays
        // as it was. The send must therefore compare the keys it is given now with those seen at
        // its own check; a link that still looks joined is not enough.
        s.links.at(started.link_id).shown_eph_pub =
            EphPub{base64_encode(stranger.public_keys.x25519), base64_encode(stranger.public_keys.mlkem768)};
    });
    EXPECT_EQ(on_link(offering, "link_send", started.link_id),
              failed_reply("invalid: the other device's keys changed after the check: start again"));

    // A second link joined but never checked in this run, as after a restart:
    // nothing changed, the check is to be made here again.
    const DeviceLinkStart other = start();
    // The join succeeds, so nothing is missing on the joining side or at the service. What is
    // missing is the offering profile's own check, and its refusal has a different text from the
    // one for changed keys.
    ASSERT_TRUE(join(other.code).ok);
    EXPECT_EQ(on_link(offering, "link_send", other.link_id),
              failed_reply("invalid: the link must be checked again on this device: compare the codes"));
    for (const auto& r : services.requests(ServiceBase::Api)) EXPECT_FALSE(r.target.ends_with("/deliver")) << r.target;
}

TEST_F(DeviceLink, ADeepLinkToAnotherServiceNeedsTheUsersConsent) {
    const DeviceLinkStart started = start();
    joining.set("api_base_url", "http://127.0.0.1:9");
    // The base travels as a single query value, so its separators are escaped: a colon becomes %3A
    // and a slash %2F.
    const std::string deep =
        "corvane://link/" + started.link_id + "?a=" + http::percent_encode_component(services.api_base_url());
    const std::size_t sent = api_requests();
    EXPECT_EQ(join(deep), failed_reply("foreign_service: 127.0.0.1: this link comes from another service"));
    EXPECT_EQ(join("corvane://link/x?a=http%3A%2F%2Fevil.example").ok, false);
    EXPECT_EQ(api_requests(), sent);

    const Reply accepted =
        joining.answer("link_join", "{\"input\":" + json_text(deep) + ",\"acceptService\":true}");
    ASSERT_TRUE(accepted.ok) << accepted.json;
    EXPECT_EQ(on_link(offering, "link_check", started.link_id).ok, true);
    ASSERT_EQ(on_link(offering, "link_send", started.link_id), ok_reply("null"));
    ASSERT_TRUE(joining.answer("link_poll").ok);
    // The base the link came from is the one the device now uses.
    EXPECT_EQ(setting(joining, "api_base_url"), services.api_base_url());
}

// What the bodiless POST sends is the HTTP client's test; here, that the
// command answers with standard input left open.
TEST_F(DeviceLink, StartingALinkAnswersWhateverStandardInputHolds) {
    const Reply started = offering.answer_beside_open_stdin("link_start");
    EXPECT_TRUE(started.ok) << started.json;
    std::size_t created = 0;
    for (const auto& r : services.requests(ServiceBase::Api))
        if (r.method == "POST" && r.target == "/v1/link") ++created;
    EXPECT_EQ(created, 1u);
}

TEST_F(DeviceLink, TheQrCodeNamesTheApiBaseWithoutTrailingSlashes) {
    offering.set("api_base_url", services.api_base_url() + "//");
    const DeviceLinkStart started = start();
    EXPECT_EQ(test::read_back_qr(started.qr_png).first,
              "corvane://link/" + started.link_id + "?a=" + http::percent_encode_component(services.api_base_url()));
}

TEST_F(DeviceLink, TheServicesRefusalsGiveTheirOwnTexts) {
    const DeviceLinkStart started = start();
    EXPECT_EQ(join("corvane://link/lnk-404"),
              failed_reply("unknown or expired link: start again from the other device"));
    EXPECT_EQ(join("NOPE-NOPE"), failed_reply("unknown or expired code: display a new one on the other device"));
    EXPECT_EQ(join(" \t "), failed_reply("invalid: empty code"));
    ASSERT_TRUE(join(started.code).ok);
    EXPECT_EQ(join(started.code), failed_reply("this link has already been used: display a new one on the other device"));
    links.script([](test::DeviceLinkScript& s) { s.resolve_limit = 0; });
    EXPECT_EQ(join(started.code), failed_reply("too many attempts: wait a few minutes"));

    // An id is one path segment, whatever it holds.
    EXPECT_EQ(on_link(offering, "link_cancel", "../account/key-backup"), ok_reply("null"));
    // With its slashes left alone, the id would make the path climb out of the link resource:
    // /v1/link/../account/key-backup resolves to /v1/account/key-backup. Escaped, each slash is
    // %2F and the id cannot reach another resource.
    EXPECT_EQ(services.requests(ServiceBase::Api).back().target, "/v1/link/..%2Faccount%2Fkey-backup");
    EXPECT_EQ(on_link(offering, "link_cancel", started.link_id), ok_reply("null"));

    offering.set("directory_session_token", "");
    const std::size_t sent = api_requests();
    EXPECT_EQ(offering.answer("link_start"), failed_reply("not signed in to the Corvane directory"));
    EXPECT_EQ(api_requests(), sent);
}

TEST_F(DeviceLink, AFailedApplicationLeavesTheDeviceAsItWasAndTheNextPollApplies) {
    auto [started, code] = joined_and_checked();
    DeviceBundle bundle;
    // An unknown version is refused even though the bundle holds no entries. The join survives the
    // refusal: the later deliveries of this test go to the same link without a new join.
    bundle.version = 2;
    deliver_own(started.link_id, bundle);
    EXPECT_EQ(joining.answer("link_poll"), failed_reply("invalid: link version 2 not supported: update Corvane"));

    // Checked whole before anything is written: the account of the first
    // entry does not stay behind a signature of a missing account.
    bundle.version = 1;
    // A valid account comes with a signature whose account the bundle does not contain. An import
    // that stored entries as it met them would have written acc-9 before finding the fault.
    bundle.accounts.push_back({sample_account("acc-9", "bob@example.org"), std::string("pw"), std::nullopt});
    bundle.signatures.push_back({"sig-9", "acc-missing", "X", "x", false, 1});
    deliver_own(started.link_id, bundle);
    const Reply partial = joining.answer("link_poll");
    EXPECT_FALSE(partial.ok);
    EXPECT_TRUE(partial.json.starts_with("\"parse: link content: ")) << partial.json;
    EXPECT_TRUE(storage::db_list_accounts(*joining.db())->empty());
    EXPECT_FALSE(joining.state->credentials()->get(kCredentialService, "acc-9").value());
    EXPECT_FALSE(setting(joining, "directory_session_token").value_or("").starts_with("session-linked"));

    // Incomplete deliveries keep the join too.
    links.script([](test::DeviceLinkScript& s) { s.results_without_session_token = 1; });
    bundle.signatures.clear();
    deliver_own(started.link_id, bundle);
    // One result is scripted to come without a session token, so this poll fails and the next one
    // succeeds with nothing delivered anew. The counts 1, 0 and 0 are those of the bundle once its
    // signature was cleared.
    EXPECT_EQ(joining.answer("link_poll"), failed_reply("parse: delivered link incomplete"));
    EXPECT_EQ(joining.answer("link_poll"), ok_reply(R"({"accounts":1,"signatures":0,"keys":0})"));
    EXPECT_EQ(joining.state->credentials()->get(kCredentialService, "acc-9").value(), std::string("pw"));
}

TEST_F(DeviceLink, GoogleTokensStayBehindAndOtherTokensTravel) {
    auto db = offering.db();
    ASSERT_TRUE(storage::db_save_account(*db, sample_account("acc-g", "a@gmail.com", "google"), false).ok());
    ASSERT_TRUE(storage::db_save_account(*db, sample_account("acc-m", "a@outlook.com", "microsoft"), false).ok());
    // Both token sets have identical content, including a provider field of x, and differ in the
    // account they are stored under. What decides whether a set travels is therefore the account
    // and not the text of the tokens.
    for (const char* id : {"acc-g", "acc-m"})
        ASSERT_TRUE(offering.state->credentials()
                        ->set(kCredentialService, std::string("oauth:") + id,
                              R"({"provider":"x","refreshToken":")" + std::string(kRefreshToken) +
                                  R"(","accessToken":"a","expiresAt":1})")
                        .ok());
    auto [started, code] = joined_and_checked();
    ASSERT_EQ(on_link(offering, "link_send", started.link_id), ok_reply("null"));
    // Three accounts: acc-1 from the fixture and the two added here. The Google account itself is
    // transferred and just its tokens are held back.
    ASSERT_EQ(joining.answer("link_poll"), ok_reply(R"({"accounts":3,"signatures":2,"keys":1})"));
    EXPECT_FALSE(joining.state->credentials()->get(kCredentialService, "oauth:acc-g").value());
    auto moved = joining.state->credentials()->get(kCredentialService, "oauth:acc-m").value();
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->find(kRefreshToken), std::string::npos);
}

// The page may let the state go as soon as a poll's answer arrives: nothing
// the poll held (its accounts' change locks, their watchers) is touched after.
TEST_F(DeviceLink, TheJoiningStateMayGoAsSoonAsThePollAnswers) {
    // Held in an optional so that the profile can be destroyed in the middle of the test, whereas
    // the fixture's joining member lives until the end.
    std::optional<Profile> fresh(std::in_place, rt, services, "");
    const DeviceLinkStart started = start();
    ASSERT_TRUE(fresh->answer("link_join", "{\"input\":" + json_text(started.code) + "}").ok);
    ASSERT_TRUE(on_link(offering, "link_check", started.link_id).ok);
    ASSERT_EQ(on_link(offering, "link_send", started.link_id), ok_reply("null"));
    EXPECT_EQ(answer_then_drop(fresh, "link_poll"), ok_reply(R"({"accounts":1,"signatures":2,"keys":1})"));
}

}  // namespace
}  // namespace velta::commands::testing
