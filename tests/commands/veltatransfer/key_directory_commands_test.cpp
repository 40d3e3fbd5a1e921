// Publishing a local identity's key, looking up a recipient's keys and the
// account key's state, through the dispatcher against the stand-in.

#include <gtest/gtest.h>

#include "commands/veltatransfer/transfer_fixture.h"
#include "json/parse.h"
#include "records/directory.h"
#include "records/transfer.h"
#include "storage/db/vltr_identities.h"
#include "support/manual_clock.h"
#include "veltatransfer/bundle/bundle_check.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/account_key.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"

namespace velta::commands::testing {
namespace {

using transfer::VltrIdentity;

struct KeyCommands : ServicesFixture {
    Profile device{rt, services, std::string(test::kDefaultSessionToken)};

    // A stored identity, made through the command; its fingerprint.
    std::string generated(const std::string& email) {
        return device.read<VltrIdentityView>("generate_vltr_identity", "{\"email\":" + json_text(email) + "}")
            .fingerprint;
    }
    // Writes past the generate command, straight into the profile's database. The ASSERT inside
    // ends this helper alone, so a test carries on after a failed save.
    void store(const VltrIdentity& id) {
        ASSERT_TRUE(storage::db_save_vltr_identity(*device.db(), transfer::vltr_identity_key_record(id)).ok());
    }
    Reply publish(const std::string& fingerprint, const std::string& label) {
        return device.answer("publish_identity",
                             "{\"fingerprint\":" + json_text(fingerprint) + ",\"label\":" + json_text(label) + "}");
    }
    Reply lookup(const std::string& email) {
        return device.answer("lookup_recipient", "{\"email\":" + json_text(email) + "}");
    }
    void hold(const std::string& address, std::vector<PublicBundle> bundles) {
        services.with_model([&](test::FakeServicesModel& m) {
            auto& list = m.published_keys[address];
            list.clear();
            // The vector came in by value, so moving its bundles out leaves the caller's copy
            // whole for the next round.
            for (auto& b : bundles) list.push_back({std::move(b), "Laptop"});
        });
    }
    test::ManualClock clock;
};

// Rebuilds the identity from the same four seeds and creation time under another address text. The
// keys stay equal while the spelling differs, which generating a second identity could not give.
VltrIdentity as_written(const VltrIdentity& keys, std::string email) {
    return VltrIdentity::from_seeds(std::move(email), keys.created_at, keys.x25519_secret.span(), keys.mlkem_seed.span(),
                                    keys.ed25519_seed.span(), keys.mldsa_seed.span());
}

TEST_F(KeyCommands, PublishSendsAFreshlySignedBundleWithItsLabel) {
    const std::string fp = generated("alice@example.org");
    // Three of the labels hold nothing but white space, U+3000 included, and are sent as the
    // default "appareil". The fourth keeps its outer blanks, so trimming decides whether a label
    // is empty but does not change what is sent.
    for (const auto& [typed, sent] : std::vector<std::pair<std::string, std::string>>{
             {"   ", "appareil"}, {"", "appareil"}, {"\u3000\t", "appareil"}, {"  Laptop ", "  Laptop "}}) {
        ASSERT_EQ(publish(fp, typed), ok_reply("null")) << typed;
        const test::SeenRequest last = directory().back();
        EXPECT_EQ(last.method + " " + last.target, "POST /v1/keys");
        EXPECT_EQ(last.header("content-type"), "application/json");
        auto body = json::parse(last.body);
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(body->find("label")->as_string(), sent);
        // The field has to be present as a boolean before its value is read; publishing states
        // explicitly that it does not replace another key.
        ASSERT_TRUE(body->find("replace")->is_bool());
        EXPECT_FALSE(body->find("replace")->as_bool());
    }
    // The stand-in verified and kept each one, under the identity's address.
    const auto held = services.with_model([](test::FakeServicesModel& m) { return m.published_keys["alice@example.org"]; });
    // Publishing one fingerprint four times adds four entries, one for each label, and the size
    // has to hold before held[3] is read.
    ASSERT_EQ(held.size(), 4u);
    EXPECT_EQ(held[0].bundle.fingerprint, fp);
    EXPECT_TRUE(transfer::verify_published_identity(held[3].bundle).ok());
}

TEST_F(KeyCommands, PublishRefusesAnyOtherSpellingOfTheFingerprintBeforeAnyRequest) {
    const std::string fp = generated("alice@example.org");
    std::string lower = fp;
    // The cast matters because std::tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string unspaced = fp;
    std::erase(unspaced, ' ');
    // The fingerprint has to match character for character: other case, missing blanks and an
    // added outer blank are all refused. The text repeats the input untouched, so the empty string
    // gives "identity  not found" with two blanks.
    for (const std::string& typed : {lower, unspaced, fp + " ", " " + fp, std::string()})
        EXPECT_EQ(publish(typed, "Laptop"), failed_reply("invalid: identity " + typed + " not found")) << typed;
    // Counts requests to every service base, and from the start of the test, so making the
    // identity must not have sent anything either.
    EXPECT_TRUE(services.requests().empty());
}

TEST_F(KeyCommands, PublishAnswersTheDirectorysRefusalsAndTheSignedOutText) {
    const std::string fp = generated("alice@example.org");
    // Pairs the error code in the directory's refusal with the text the user gets; the code itself
    // does not appear in the reply.
    for (const auto& [code, text] : std::vector<std::pair<std::string, std::string>>{
             {"account_key_mismatch", "the account already has another VeltaTransfert key"},
             {"not_your_verified_address", "you do not own (or have not verified) this address"}}) {
        services.with_model([&](test::FakeServicesModel& m) { m.publish_refusal = code; });
        EXPECT_EQ(publish(fp, "Laptop"), failed_reply(text)) << code;
    }
    // An empty session token is the signed-out state. The identity is still stored, so the refusal
    // comes from the missing sign-in and not from the fingerprint.
    device.set("directory_session_token", "");
    EXPECT_EQ(publish(fp, "Laptop"), failed_reply("not signed in to the Corvane directory"));
}

TEST_F(KeyCommands, LookupAsksForTheNormalisedAddressAsOneSegment) {
    // Addresses are trimmed and lower-cased before they are escaped: É becomes é, whose UTF-8
    // bytes give %C3%A9. The @ stays readable, while / ? # and % are escaped so that they cannot
    // end the segment. An address of just two dots has them escaped too, since a plain ".." would
    // climb out of /v1/keys.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Bob@Example.ORG\n", "/v1/keys/bob@example.org"},
        {"a/b?c#d%e@x.org", "/v1/keys/a%2Fb%3Fc%23d%25e@x.org"},
        {"ÉLISE@Example.org", "/v1/keys/%C3%A9lise@example.org"},
        {"..", "/v1/keys/%2E%2E"},
    };
    for (const auto& [typed, target] : cases) {
        EXPECT_EQ(lookup(typed), failed_reply("recipient not found in the directory")) << typed;
        EXPECT_EQ(directory().back().target, target) << typed;
    }
    // An address without bundles is a valid answer, passed on unchanged.
    hold("carol@example.org", {});
    EXPECT_EQ(lookup("Carol@example.org"), ok_reply(R"({"email":"carol@example.org","bundles":[],"devices":[]})"));
}

TEST_F(KeyCommands, LookupAnswersCheckedBundlesAndFailsOnAnyBadOne) {
    const VltrIdentity bob = VltrIdentity::generate("bob@example.org", clock);
    const VltrIdentity other = VltrIdentity::generate("bob@example.org", clock);
    // Bundles name the address in their own spelling; the fingerprint binds it lower-cased.
    std::vector<PublicBundle> three = {transfer::vltr_public_bundle(bob),
                                       transfer::vltr_public_bundle(as_written(other, "Bob@Example.org")),
                                       transfer::vltr_public_bundle(as_written(bob, "BOB@EXAMPLE.ORG"))};
    // Entries 0 and 2 carry one key set under two spellings, and entry 1 has its own keys, so
    // neither a repeated key nor a differing spelling may make the lookup fail.
    hold("bob@example.org", three);
    auto good = device.read<LookupResult>("lookup_recipient", R"({"email":"bob@example.org"})");
    // The bundles come back in directory order with each address spelled as its owner wrote it,
    // not normalised.
    EXPECT_EQ(good.bundles, three);
    ASSERT_EQ(good.devices.size(), 3u);
    // Entry 1 is the one with different keys, so a device list out of step with the bundles would
    // show here.
    EXPECT_EQ(good.devices[1].fingerprint, three[1].fingerprint);

    // This bundle is consistent in itself, so only the comparison with the requested address can
    // refuse it.
    const auto mallory = transfer::vltr_public_bundle(VltrIdentity::generate("mallory@example.org", clock));
    struct Case {
        std::string name;
        std::function<void(std::vector<PublicBundle>&)> spoil;
        std::string text;
    };
    // Each case damages one of the three bundles, and the expected text quotes that bundle's own
    // spelling of the address, which tells which entry was refused. "AAAA" is valid base64 for
    // three bytes, so it passes decoding and fails on its size.
    const std::vector<Case> cases = {
        {"wrong fingerprint", [&](auto& b) { b[1].fingerprint = three[0].fingerprint; },
         "invalid directory bundle (Bob@Example.org): inconsistent bundle fingerprint"},
        {"another address", [&](auto& b) { b[1] = mallory; },
         "invalid directory bundle (mallory@example.org): bundle for another address"},
        {"short X25519 key", [&](auto& b) { b[2].encryption.x25519 = "AAAA"; },
         "invalid directory bundle (BOB@EXAMPLE.ORG): X25519 key has an invalid size"},
        {"truncated signature", [&](auto& b) { b[0].self_sig = "AAAA"; },
         "invalid directory bundle (bob@example.org): truncated self-signature"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the damage of one from reaching the next. The two
        // bundles left intact do not rescue the lookup.
        std::vector<PublicBundle> spoiled = three;
        c.spoil(spoiled);
        hold("bob@example.org", spoiled);
        EXPECT_EQ(lookup("bob@example.org"), failed_reply(c.text)) << c.name;
    }
    // Full Unicode case mapping on both sides.
    const VltrIdentity elise = VltrIdentity::generate("élise@example.org", clock);
    // The held address, the bundle and the typed text spell the name in three ways that agree only
    // if É is lower-cased as well; ASCII folding would miss it.
    hold("élise@example.org", {transfer::vltr_public_bundle(as_written(elise, "ÉLISE@Example.org"))});
    EXPECT_TRUE(lookup("Élise@EXAMPLE.org").ok);

    // A signature over other bytes: the reason carries the check's own words.
    std::vector<PublicBundle> resigned = three;
    // A signature taken from another bundle has the full length, so it gets past the truncation
    // check and fails in the verification itself.
    resigned[1].self_sig = three[2].self_sig;
    hold("bob@example.org", resigned);
    const Reply forged = lookup("bob@example.org");
    EXPECT_FALSE(forged.ok);
    // Searching backwards from position 0 makes this a test for the prefix; the words after it
    // belong to the signature check.
    EXPECT_EQ(forged.json.rfind("\"invalid directory bundle (Bob@Example.org): invalid self-signature: ", 0), 0u)
        << forged.json;

    // The new reason in each language.
    hold("bob@example.org", {mallory});
    for (const auto& [lang, text] : std::vector<std::pair<UiLanguage, std::string>>{
             {UiLanguage::French, "bundle annuaire invalide (mallory@example.org): bundle d'une autre adresse"},
             {UiLanguage::German, "ungültiges Verzeichnis-Bundle (mallory@example.org): Bundle einer anderen Adresse"}}) {
        set_ui_language(lang);
        EXPECT_EQ(lookup("bob@example.org"), failed_reply(text));
    }
}

TEST_F(KeyCommands, LookupReplyWithoutDevicesIsUnreadable) {
    // The status is 200 and the JSON parses, so the missing field is the sole reason to refuse the
    // reply.
    services.misbehave(ServiceBase::Directory, "GET", "/v1/keys/{}",
                       test::json_reply(200, R"({"email":"bob@example.org","bundles":[]})"));
    const Reply r = lookup("bob@example.org");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json.rfind("\"unreadable directory response: missing field `devices`", 0), 0u) << r.json;
}

TEST_F(KeyCommands, AccountKeyStateAgainstTheLocalIdentities) {
    const VltrIdentity account = VltrIdentity::generate("alice@example.org", clock);
    const VltrIdentity other = VltrIdentity::generate("old@example.org", clock);
    // The order of these three saves is the order the legacy list is expected in further down. The
    // last one repeats the account's keys under a second address.
    store(other);
    store(account);
    store(as_written(account, "alice.work@example.org"));
    // Collects the email of each view, in list order, so the comparisons below are by address.
    auto fingerprints = [](const std::vector<VltrIdentityView>& views) {
        std::vector<std::string> out;
        for (const auto& v : views) out.push_back(v.email);
        return out;
    };
    auto state = [&] { return device.read<AccountKeyStatus>("get_account_key"); };

    // The stand-in's account holds a key none of ours is; its unverified address is left out.
    AccountKeyStatus elsewhere = state();
    EXPECT_TRUE(elsewhere.published);
    EXPECT_FALSE(elsewhere.on_device);
    EXPECT_EQ(elsewhere.key_fingerprint, std::nullopt);
    // The published flag of an address follows the account's key in the directory, whether or not
    // this device holds that key.
    EXPECT_EQ(elsewhere.addresses, (std::vector<AddressPublication>{{"alice@example.org", true}}));
    // With no local match for the account key, all three stored identities count as legacy.
    EXPECT_EQ(fingerprints(elsewhere.legacy).size(), 3u);

    // Without an account key the same address stays listed but turns unpublished, and every local
    // identity is still legacy.
    services.with_model([&](test::FakeServicesModel& m) { m.accounts[0].key.reset(); });
    AccountKeyStatus none = state();
    EXPECT_FALSE(none.published);
    EXPECT_FALSE(none.on_device);
    EXPECT_EQ(none.addresses, (std::vector<AddressPublication>{{"alice@example.org", false}}));
    EXPECT_EQ(fingerprints(none.legacy), (std::vector<std::string>{"old@example.org", "alice@example.org", "alice.work@example.org"}));
    EXPECT_TRUE(transfer::verify_published_identity(none.legacy[0].bundle).ok());

    // Held by the two identities of one key set; the key lists one address in other ASCII case.
    services.with_model([&](test::FakeServicesModel& m) {
        m.accounts[0].key = test::FakeKey{transfer::identity_key_text(account), "", {"ALICE@Example.org"}, std::nullopt, std::nullopt};
        m.accounts[0].addresses[1].verified = true;
    });
    AccountKeyStatus held = state();
    EXPECT_TRUE(held.published);
    EXPECT_TRUE(held.on_device);
    EXPECT_EQ(held.key_fingerprint, transfer::vltr_account_key_fingerprint(account));
    EXPECT_EQ(held.addresses, (std::vector<AddressPublication>{{"alice@example.org", true}, {"alice.work@example.org", false}}));
    // Matching goes by keys, not by address: both identities built from the account's seeds drop
    // out of the legacy list, and only the one with other keys remains.
    EXPECT_EQ(fingerprints(held.legacy), std::vector<std::string>{"old@example.org"});

    device.set("directory_session_token", "");
    EXPECT_EQ(device.answer("get_account_key"), failed_reply("not signed in to the Corvane directory"));
}

}  // namespace
}  // namespace velta::commands::testing
