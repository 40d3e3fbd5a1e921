// Moving an identity between two program profiles signed in to one
// stand-in account: the receiving profile starts pairings, the sending one
// lists them and seals to the one whose code was typed; the envelope the
// stand-in received opens with the secrets the receiving profile kept.

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/veltatransfer/transfer_fixture.h"
#include "core/task_strand.h"
#include "veltatransfer/bundle/public_bundle.h"
#include <boost/asio/use_future.hpp>

#include "core/base64.h"
#include "json/parse.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/directory/directory_read.h"
#include "records/directory.h"
#include "records/transfer.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/pairing/key_transfer.h"
#include "veltatransfer/pairing/pairing_code.h"
#include "veltatransfer/pairing/pairing_secrets.h"

namespace velta::commands::testing {
namespace {

constexpr std::string_view kSecondDevice = "session-alice-laptop";

struct KeyTransfer : ServicesFixture {
    Profile sender{rt, services, std::string(test::kDefaultSessionToken)};
    Profile receiver{rt, services, signed_in_second_device()};
    std::string fingerprint;

    KeyTransfer() {
        fingerprint = sender.read<VltrIdentityView>("generate_vltr_identity", R"({"email":"alice@example.org"})").fingerprint;
    }
    std::string signed_in_second_device() {
        services.with_model([](test::FakeServicesModel& m) {
            m.sessions[std::string(kSecondDevice)] = "acct-alice";
            // Starts the account without pairings, so the pending list holds just what a test adds
            // and the counts below are exact.
            m.accounts[0].pending_pairings.clear();
        });
        return std::string(kSecondDevice);
    }
    KeyTransferStart start() { return receiver.read<KeyTransferStart>("start_key_transfer"); }
    Reply send(const std::string& code, const std::string& fp) {
        return sender.answer("send_key_transfer",
                             "{\"code\":" + json_text(code) + ",\"fingerprint\":" + json_text(fp) + "}");
    }
    Reply send(const std::string& code) { return send(code, fingerprint); }
    std::optional<Envelope> delivered_to(const std::string& pairing_id) {
        // The return type is spelled out because the two return statements have different types.
        // The envelope is copied, so it stays valid after the model is released.
        return services.with_model([&](test::FakeServicesModel& m) -> std::optional<Envelope> {
            for (const auto& d : m.accounts[0].deliveries)
                if (d.pairing.pairing_id == pairing_id) return d.envelope;
            return std::nullopt;
        });
    }
    // Lists delivery attempts in the order they were made, refused ones included, so an empty
    // result proves that nothing was sent.
    std::vector<std::string> deliver_targets() const {
        std::vector<std::string> out;
        for (const auto& r : directory())
            if (r.method == "POST" && r.target.ends_with("/deliver")) out.push_back(r.target);
        return out;
    }
    // The receiving device's requests on its pairing, as its poll makes
    // them; the reply's status and body.
    std::pair<long, std::string> poll(const std::string& method, const std::string& pairing_id) {
        // Makes the requests directly with the second device's token and leaves the receiver's
        // profile and kept secrets alone. If the identity token or the sending fails, the result
        // is status 0 with an empty body.
        veltatransfer::DirectoryContext ctx;
        ctx.http.engine = http::Engine::create(rt.executor());
        ctx.http.blocking = rt.blocking_executor();
        veltatransfer::DirectoryConfig config{services.directory_base_url(), services.api_base_url(),
                                              std::string(kSecondDevice)};
        // The coroutine takes its inputs as parameters by value and captures nothing, so they live
        // in its own frame across each suspension.
        auto request = [](veltatransfer::DirectoryContext ctx, veltatransfer::DirectoryConfig config, std::string method,
                          std::string url) -> Task<std::optional<http::Response>> {
            auto token = co_await veltatransfer::directory_identity_token(ctx, config);
            if (!token.ok()) co_return std::nullopt;
            const http::Client client = veltatransfer::directory_http_client(ctx);
            auto sent = co_await veltatransfer::directory_send(
                ctx, client, veltatransfer::directory_request(std::move(method), std::move(url), *token));
            if (!sent.ok()) co_return std::nullopt;
            co_return std::move(sent).value();
        };
        // The test thread blocks in get() until the coroutine ends, so the work has to run on the
        // runtime's threads and this must not be called from one of them.
        auto reply = asio::co_spawn(task_strand(rt.executor()),
                                    request(ctx, config, method,
                                            services.directory_base_url() + "/v1/pairing/" + pairing_id),
                                    asio::use_future)
                         .get();
        if (!reply) return {0, ""};
        return {reply->status, reply->body};
    }
    // A pending pairing of keys made here, as another device would register it.
    std::string inject(const std::string& id, EphPub eph) {
        // Writes into the model without a request, so a test can plant ids and keys of its own
        // choosing, malformed ones too. No profile keeps secrets for such a pairing.
        services.with_model([&](test::FakeServicesModel& m) {
            m.accounts[0].pending_pairings.push_back({id, std::move(eph), "2026-12-19T08:00:00Z"});
        });
        return id;
    }
};

EphPub eph_pub_of(const transfer::KemKeyPair& pair) {
    return {base64_encode(pair.public_keys.x25519), base64_encode(pair.public_keys.mlkem768)};
}

// The code as a person might type it off the other screen.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string blank_for_dash(std::string s) {
    std::replace(s.begin(), s.end(), '-', ' ');
    return s;
}
std::string misread(std::string s) {
    int n = 0;
    // Each 0 becomes the letter O, and the 1s become I, L and l in turn: "1010" turns into "IOLO".
    // The counter advances on a 1 alone, so a code with three of them covers all three letters.
    for (char& c : s) {
        if (c == '0') c = 'O';
        if (c == '1') c = "ILl"[n++ % 3];
    }
    return s;
}

TEST_F(KeyTransfer, TheTypedCodeSelectsThePairingAndTheEnvelopeOpensWithTheKeptSecrets) {
    const KeyTransferStart started = start();
    EXPECT_EQ(started.pairing_id, "pairing-1");
    // The shown code is two groups of five characters joined by a dash, which puts the dash at
    // index 5. Other tests cut and edit codes by these positions.
    ASSERT_EQ(started.code.size(), 11u);
    EXPECT_EQ(started.code[5], '-');
    // The secrets stay with the profile that started the pairing; the sender works from the public
    // keys alone.
    EXPECT_TRUE(receiver.state->key_transfer_secrets().contains(started.pairing_id));
    EXPECT_EQ(sender.state->key_transfer_secrets().size(), 0u);

    const auto listed = sender.read<std::vector<PendingTransfer>>("list_pending_transfers");
    ASSERT_EQ(listed.size(), 1u);
    // The sender computes the code from the listed public keys, and it has to equal the one on the
    // receiver's screen, since comparing them is how the user picks the pairing.
    EXPECT_EQ(listed[0], (PendingTransfer{"pairing-1", started.code, "2026-12-19T07:00:01Z"}));

    // Until a delivery arrives the pairing answers with a null envelope, which a poll has to read
    // as still waiting and not as an error.
    EXPECT_NE(poll("GET", started.pairing_id).second.find("\"sealed\":null"), std::string::npos);
    ASSERT_EQ(send(lower(started.code)), ok_reply("null"));
    const auto [status, body] = poll("GET", started.pairing_id);
    ASSERT_EQ(status, 200);
    auto state = json::parse(body);
    ASSERT_TRUE(state.ok()) << body;
    auto envelope = json::from_value<Envelope>(*state->find("sealed"));
    ASSERT_TRUE(envelope.ok()) << body;
    EXPECT_EQ(*envelope, *delivered_to(started.pairing_id));
    EXPECT_EQ(envelope->fingerprint, fingerprint);
    // Taking the secrets also removes them from the store, so the key pair is used from this local
    // value.
    auto secrets = receiver.state->key_transfer_secrets().take(started.pairing_id);
    ASSERT_TRUE(secrets);
    auto opened = transfer::open_key_transfer(*envelope, *secrets->key_pair());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(transfer::vltr_identity_fingerprint(*opened), fingerprint);
    EXPECT_EQ(opened->email, "alice@example.org");
    // The same seeds as the sender's stored identity.
    const auto held = sender.read<std::vector<VltrIdentityView>>("list_vltr_identities");
    ASSERT_EQ(held.size(), 1u);
    // Equal bundles and creation times show that the whole identity crossed over, not just a key
    // with the same fingerprint.
    EXPECT_EQ(transfer::vltr_public_bundle(*opened), held[0].bundle);
    EXPECT_EQ(opened->created_at, held[0].created_at);
    // Delivered once: the pairing left the pending list; the poll removes it.
    EXPECT_EQ(sender.answer("list_pending_transfers"), ok_reply("[]"));
    // A delivered pairing is no longer pending, so its code finds nothing and a second envelope
    // cannot replace the first.
    EXPECT_EQ(send(started.code), failed_reply("invalid: pairing code not found or expired"));
    EXPECT_EQ(poll("DELETE", started.pairing_id).first, 200);
    EXPECT_EQ(poll("GET", started.pairing_id).first, 404);
}

TEST_F(KeyTransfer, CodesTypedWithBlanksOrMisreadLettersSelectTheirPairing) {
    // A code with a 0 or a 1 in it, for the misread letters.
    KeyTransferStart with_digit;
    // The code starts out empty, so the loop runs at least once and stops at the first code with a
    // usable digit. Every earlier start stays pending, so the typed codes below have to pick
    // theirs out of a longer list.
    for (int i = 0; i < 40 && with_digit.code.find_first_of("01") == std::string::npos; ++i) with_digit = start();
    ASSERT_NE(with_digit.code.find_first_of("01"), std::string::npos);
    const KeyTransferStart blank = start();
    const KeyTransferStart bare = start();
    // The first typed code has lookalike letters for its digits, the second is lower case with a
    // blank for the dash. The third has no separator but blanks around it: "ABCDE-FGHJK" would be
    // typed as " ABCDEFGHJK ".
    const std::vector<std::pair<KeyTransferStart, std::string>> cases = {
        {with_digit, misread(with_digit.code)},
        {blank, blank_for_dash(lower(blank.code))},
        {bare, " " + blank_for_dash(bare.code).erase(5, 1) + " "},
    };
    for (const auto& [pairing, typed] : cases) {
        ASSERT_EQ(send(typed), ok_reply("null")) << typed;
        EXPECT_TRUE(delivered_to(pairing.pairing_id)) << typed;
        EXPECT_EQ(deliver_targets().back(), "/v1/pairing/" + pairing.pairing_id + "/deliver");
    }
}

TEST_F(KeyTransfer, NoMatchingCodeSendsNothingAfterTheListWasFetched) {
    const KeyTransferStart started = start();
    std::string other = started.code;
    // Changes the first character whatever it was: to Z, or to Y if it was already Z. The result
    // has the right shape and still differs from the pending code.
    other[0] = other[0] == 'Z' ? 'Y' : 'Z';
    // Nothing typed, separators alone, one wrong character and a code without its last character.
    // The first two must not match by being empty once the separators are gone, and the last must
    // not match as a prefix.
    for (const std::string& typed : {std::string(), std::string(" - "), other, started.code.substr(0, 10)}) {
        const auto before = directory().size();
        EXPECT_EQ(send(typed), failed_reply("invalid: pairing code not found or expired")) << typed;
        const auto seen = directory();
        ASSERT_GT(seen.size(), before);
        // The last request is the fetch of the list, so the code was compared with what the
        // directory holds and no delivery followed.
        EXPECT_EQ(seen.back().method + " " + seen.back().target, "GET /v1/pairing/pending") << typed;
    }
    EXPECT_TRUE(deliver_targets().empty());

    // An unknown fingerprint ends it before any request.
    const auto before = services.requests().size();
    // The added blank is part of the quoted fingerprint, hence the two blanks before "not found".
    EXPECT_EQ(send(started.code, fingerprint + " "), failed_reply("invalid: identity " + fingerprint + "  not found"));
    EXPECT_EQ(services.requests().size(), before);
}

TEST_F(KeyTransfer, TheFirstMatchingPairingWinsAndUndecodableOnesAreSkippedByTheSender) {
    const transfer::KemKeyPair keys = transfer::pqc_generate_kem_keys();
    const std::string code = transfer::pairing_code(keys.public_keys.x25519, keys.public_keys.mlkem768);
    // The character * is ASCII 42 and stands first, which is where the symbol and offset in the
    // expected error come from. This pairing is planted ahead of the others so that the sender has
    // to get past it.
    inject("broken", EphPub{"*AAA", "AAAA"});
    // Both pairings have the same keys and so the same code; the order of the list alone decides
    // between them.
    inject("first", eph_pub_of(keys));
    inject("second", eph_pub_of(keys));
    // The list shows the base64 error, as a whole.
    EXPECT_EQ(sender.answer("list_pending_transfers"), failed_reply("invalid base64: Invalid symbol 42, offset 0."));
    // One undecodable pairing fails the whole listing, yet sending skips it and still reaches the
    // match behind it.
    ASSERT_EQ(send(code), ok_reply("null"));
    EXPECT_EQ(deliver_targets(), std::vector<std::string>{"/v1/pairing/first/deliver"});
    EXPECT_FALSE(delivered_to("second"));
}

TEST_F(KeyTransfer, ThePairingIdGoesIntoTheDeliverPathAsOneSegment) {
    const transfer::KemKeyPair keys = transfer::pqc_generate_kem_keys();
    inject("../account/key-backup", eph_pub_of(keys));
    ASSERT_EQ(send(transfer::pairing_code(keys.public_keys.x25519, keys.public_keys.mlkem768)), ok_reply("null"));
    EXPECT_EQ(deliver_targets(), std::vector<std::string>{"/v1/pairing/..%2Faccount%2Fkey-backup/deliver"});
    EXPECT_TRUE(delivered_to("../account/key-backup"));
    for (const auto& r : services.requests(ServiceBase::Api)) EXPECT_EQ(r.target.find("key-backup"), std::string::npos);
}

TEST_F(KeyTransfer, DirectoryRefusalsOfADeliveryKeepTheirTexts) {
    const KeyTransferStart started = start();
    // An expired pairing stays in the pending list, so the code still matches and the refusal
    // comes from the delivery itself.
    services.with_model([&](test::FakeServicesModel& m) { m.accounts[0].expired_pairings = {started.pairing_id}; });
    EXPECT_EQ(send(started.code), failed_reply("pairing expired: restart the transfer"));
    services.with_model([&](test::FakeServicesModel& m) { m.accounts[0].expired_pairings.clear(); });
    services.misbehave(ServiceBase::Directory, "POST", "/v1/pairing/{}/deliver", test::error_reply(400, "invalid_envelope"));
    EXPECT_EQ(send(started.code), failed_reply("invalid pairing data"));
    ASSERT_EQ(send(started.code), ok_reply("null"));
    // Sealing to the keys of a pairing that lists a short X25519 key fails before sending.
    inject("short", EphPub{"AAAA", base64_encode(transfer::pqc_generate_kem_keys().public_keys.mlkem768)});
    // A code can be computed even from a key of the wrong size, so the pairing is listed; sealing
    // is the step that refuses it.
    const auto listed = sender.read<std::vector<PendingTransfer>>("list_pending_transfers");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(send(listed[0].code), failed_reply("invalid ephemeral X25519 key"));
    // The expired, the refused and the accepted delivery make three. The short key added none.
    EXPECT_EQ(deliver_targets().size(), 3u);
}

TEST_F(KeyTransfer, StartsKeepOneEntryEachAndAReplyWithoutATextIdKeepsNone) {
    const KeyTransferStart one = start();
    const KeyTransferStart two = start();
    EXPECT_NE(one.pairing_id, two.pairing_id);
    EXPECT_NE(one.code, two.code);
    EXPECT_EQ(receiver.state->key_transfer_secrets().size(), 2u);
    // The directory got the keys whose code was shown.
    const auto pending = services.with_model([](test::FakeServicesModel& m) { return m.accounts[0].pending_pairings; });
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(*transfer::pairing_code_from_b64(pending[1].eph_pub), two.code);

    // An id sent as a JSON number is treated as missing, just like the reply below that is an
    // array instead of an object.
    services.with_model([](test::FakeServicesModel& m) { m.numeric_pairing_ids = true; });
    EXPECT_EQ(receiver.answer("start_key_transfer"), failed_reply("pairing ID missing"));
    services.with_model([](test::FakeServicesModel& m) { m.numeric_pairing_ids = false; });
    services.misbehave(ServiceBase::Directory, "POST", "/v1/pairing", test::json_reply(201, "[\"pairing-9\"]"));
    EXPECT_EQ(receiver.answer("start_key_transfer"), failed_reply("pairing ID missing"));
    services.misbehave(ServiceBase::Directory, "POST", "/v1/pairing", test::error_reply(400, "invalid_eph_pub"));
    EXPECT_EQ(receiver.answer("start_key_transfer"), failed_reply("invalid pairing data"));
    // Three failed starts left nothing behind and did not disturb the two earlier entries: secrets
    // are kept only once the directory has given a usable id.
    EXPECT_EQ(receiver.state->key_transfer_secrets().size(), 2u);
    EXPECT_TRUE(receiver.state->key_transfer_secrets().contains(one.pairing_id));

    receiver.set("directory_session_token", "");
    EXPECT_EQ(receiver.answer("start_key_transfer"), failed_reply("not signed in to the Corvane directory"));
}

// The receiving device's poll. The account key is the sender's identity,
// and both addresses are verified.
struct KeyTransferPoll : KeyTransfer {
    KeyTransferPoll() {
        // The base constructor has already generated the sender's identity, so the list has an
        // entry to copy the signing key from. Setting it as the account's key is what lets the
        // receiving poll accept that identity.
        const auto held = sender.read<std::vector<VltrIdentityView>>("list_vltr_identities");
        services.with_model([&](test::FakeServicesModel& m) {
            m.accounts[0].key->ed25519 = held.at(0).bundle.signing.ed25519;
            m.accounts[0].addresses[1].verified = true;
        });
    }
    // Runs the program's own command, with its checks and its storing, where poll() only makes the
    // bare requests.
    Reply poll_command(const std::string& pairing_id) {
        return receiver.answer("poll_key_transfer", "{\"pairingId\":" + json_text(pairing_id) + "}");
    }
    std::vector<std::string> receiver_addresses() {
        std::vector<std::string> out;
        for (const auto& v : receiver.read<std::vector<VltrIdentityView>>("list_vltr_identities")) out.push_back(v.email);
        // Sorting frees the comparison from the order of storing. alice.work comes before alice@
        // because a dot sorts below @.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(KeyTransferPoll, TheAccountKeyArrivesUnderEveryVerifiedAddressAndThePairingIsForgotten) {
    const KeyTransferStart started = start();
    // Polling before the delivery answers null and keeps the secrets, so the receiver can repeat
    // it for as long as it waits.
    EXPECT_EQ(poll_command(started.pairing_id), ok_reply("null"));
    EXPECT_TRUE(receiver.state->key_transfer_secrets().contains(started.pairing_id));
    ASSERT_EQ(send(blank_for_dash(lower(started.code))), ok_reply("null"));

    const Reply received = poll_command(started.pairing_id);
    ASSERT_TRUE(received.ok) << received.json;
    auto view = json::from_text<VltrIdentityView>(received.json);
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view->fingerprint, fingerprint);
    // The envelope names one address, but the identity is stored once for each verified address of
    // the account.
    EXPECT_EQ(receiver_addresses(), (std::vector<std::string>{"alice.work@example.org", "alice@example.org"}));
    // The directory is told to drop the pairing as the last step, and the local secrets are gone
    // as well, so a finished transfer cannot be polled again.
    EXPECT_EQ(directory().back().method + " " + directory().back().target, "DELETE /v1/pairing/" + started.pairing_id);
    EXPECT_FALSE(receiver.state->key_transfer_secrets().contains(started.pairing_id));
}

TEST_F(KeyTransferPoll, AKeyTheAccountDoesNotKnowIsRejectedAndNothingIsStored) {
    // The sender really holds this identity, so the envelope is well formed and opens. It is
    // refused only because its key is not the account's.
    const std::string stranger =
        sender.read<VltrIdentityView>("generate_vltr_identity", R"({"email":"mallory@example.org"})").fingerprint;
    const KeyTransferStart started = start();
    ASSERT_EQ(send(started.code, stranger), ok_reply("null"));
    EXPECT_EQ(poll_command(started.pairing_id),
              failed_reply("invalid: received key unknown to the account — transfer rejected"));
    EXPECT_TRUE(receiver_addresses().empty());
    // The secrets went with the rejected envelope; the pairing is still delivered.
    EXPECT_EQ(poll_command(started.pairing_id),
              failed_reply("invalid: unknown pairing on this device (restart the transfer)"));
}

TEST_F(KeyTransferPoll, AnEnvelopeThatDoesNotOpenKeepsTheSecretsAndIdsStayOneSegment) {
    const KeyTransferStart started = start();
    ASSERT_EQ(send(started.code), ok_reply("null"));
    // Sealed to other keys than the ones this device kept.
    const transfer::KemKeyPair other = transfer::pqc_generate_kem_keys();
    // Swaps in the right identity sealed to another key pair, so opening fails before the account
    // check is reached. The secrets survive this failure, unlike after a rejected key, and a later
    // poll can try again.
    services.with_model([&](test::FakeServicesModel& m) {
        for (auto& d : m.accounts[0].deliveries)
            d.envelope = *transfer::seal_key_transfer(*transfer::find_vltr_identity(*sender.db(), fingerprint),
                                                      eph_pub_of(other));
    });
    EXPECT_FALSE(poll_command(started.pairing_id).ok);
    EXPECT_TRUE(receiver.state->key_transfer_secrets().contains(started.pairing_id));

    // The poll refuses ids it holds no secrets for, so an entry is planted to get as far as the
    // request. Unescaped, the dots and slashes would lead out of /v1/pairing.
    receiver.state->key_transfer_secrets().insert("x/../../v1/keys", transfer::PairingSecrets::of(other));
    EXPECT_FALSE(poll_command("x/../../v1/keys").ok);
    EXPECT_EQ(directory().back().target, "/v1/pairing/x%2F..%2F..%2Fv1%2Fkeys");
}

}  // namespace
}  // namespace velta::commands::testing
