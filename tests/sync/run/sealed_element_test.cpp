// The sync keys and the sealed element text: two devices holding one
// identity derive one key id and the same element ids; the sealed text
// opens only under its keys, and every malformed text gets its own refusal.

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "support/manual_clock.h"
#include "sync/run/sealed_element.h"
#include "sync/run/sync_keys.h"
#include "veltatransfer/transfer_vectors.h"

namespace velta::sync {
namespace {

// A view without a copy, so the text must outlive the call that uses it.
std::span<const std::uint8_t> sealed_bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Members are initialised in the order declared: the clock comes first because generate needs it,
// and copy reads the finished identity.
struct TwoDevices {
    test::ManualClock clock;
    transfer::VltrIdentity identity = transfer::VltrIdentity::generate("alice@example.org", clock);
    // The second device rebuilt the identity from its seeds, as a backup does.
    transfer::VltrIdentity copy = transfer::VltrIdentity::from_seeds(
        identity.email, identity.created_at, identity.x25519_secret.span(), identity.mlkem_seed.span(),
        identity.ed25519_seed.span(), identity.mldsa_seed.span());
    transfer::VltrIdentity other = transfer::VltrIdentity::generate("bob@example.org", clock);
};

TEST(SyncKeys, SameIdentitySameKeysAndIds) {
    TwoDevices d;
    const SyncKeys a = derive_sync_keys(d.identity);
    const SyncKeys b = derive_sync_keys(d.copy);
    const SyncKeys c = derive_sync_keys(d.other);
    EXPECT_EQ(a.key_id, b.key_id);
    // The key id alone would not prove it, since a device also needs the same encryption key to
    // read an element and the same identifier key to find it.
    EXPECT_TRUE(a.encryption_key == b.encryption_key && a.identifier_key == b.identifier_key);
    EXPECT_NE(a.key_id, c.key_id);
    EXPECT_EQ(a.key_id.size(), 16u);
    EXPECT_EQ(a.key_id.find_first_not_of("0123456789abcdef"), std::string::npos);

    const std::string id = sync_element_id(a, "prefs", "main");
    EXPECT_EQ(id, sync_element_id(b, "prefs", "main"));
    EXPECT_TRUE(is_b64url_id22(id)) << id;
    // A single trailing space gives another id, so ids are taken over the exact text with no
    // trimming.
    EXPECT_NE(id, sync_element_id(a, "prefs", "main "));
    EXPECT_NE(id, sync_element_id(c, "prefs", "main"));
    // Collection and id count only as joined text: both pairs read a/b/c and so share one id.
    EXPECT_EQ(sync_element_id(a, "a/b", "c"), sync_element_id(a, "a", "b/c"));
    // In turn: empty, one character short, one too long, a plus sign from the standard alphabet,
    // and padding.
    for (std::string_view bad : {"", "AAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAA+A",
                                 "AAAAAAAAAAAAAAAAAAAA=="})
        EXPECT_FALSE(is_b64url_id22(bad)) << bad;
}

TEST(SyncKeys, SealedTextOpensUnderItsKeysOnly) {
    // The refusals below are compared word for word, so the language is fixed for the test.
    const UiLanguage saved = ui_language();
    set_ui_language(UiLanguage::English);
    TwoDevices d;
    const SyncKeys a = derive_sync_keys(d.identity);
    const SyncKeys b = derive_sync_keys(d.copy);
    const SyncKeys c = derive_sync_keys(d.other);
    auto sealed = sync_seal_element(a, sealed_bytes_of(R"({"collection":"prefs"})"));
    ASSERT_TRUE(sealed.ok());
    // The sealed text has four parts separated by dots: format, key id, nonce and body. The key id
    // is readable without any key.
    EXPECT_EQ(sealed->rfind("v1." + a.key_id + ".", 0), 0u);
    auto opened = sync_open_element(b, *sealed);
    ASSERT_TRUE(opened.ok() && opened->has_value());
    EXPECT_EQ(std::string((*opened)->bytes().begin(), (*opened)->bytes().end()), R"({"collection":"prefs"})");
    auto elsewhere = sync_open_element(c, *sealed);
    ASSERT_TRUE(elsewhere.ok());
    // An element sealed under another key id is an answer without a value, which a run can count
    // and pass over, not an error.
    EXPECT_FALSE(elsewhere->has_value());

    auto empty = sync_seal_element(a, {});
    ASSERT_TRUE(empty.ok());
    // With no plaintext the body is just the 16-byte GCM tag, which takes 22 base64url characters
    // without padding.
    EXPECT_EQ(empty->substr(empty->rfind('.') + 1).size(), 22u);

    const std::string k = a.key_id;
    // Twelve bytes encode to exactly 16 characters, so the "=" appended below stands at offset 16,
    // as its message says.
    const std::string nonce = base64url_nopad_encode(std::vector<std::uint8_t>(12, 7));
    const std::string body = sealed->substr(sealed->rfind('.') + 1);
    // The body's first symbol carries six whole bits; the last may carry padding
    // bits the strict decoder refuses before anything is decrypted.
    std::string flipped = *sealed;
    char& first = flipped[sealed->rfind('.') + 1];
    // Swapping between A and B always changes the symbol and keeps the text decodable, so the
    // refusal has to come from decryption.
    first = first == 'A' ? 'B' : 'A';
    SyncKeys same_id = derive_sync_keys(d.other);
    same_id.key_id = a.key_id;  // another key that claims the same id
    // Each text breaks one rule, and the messages show the order of the checks: v2 with an empty
    // nonce is refused for its format, not its nonce. Symbols 61 and 43 are the ASCII codes of "="
    // and "+". Nonces of 11 and 13 bytes frame the only accepted length, 12.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"v1." + k + "." + nonce, "parse: unreadable sync blob"},
        {"v1." + k + "." + nonce + "." + body + ".x", "parse: unreadable sync blob"},
        {"V1." + k + "." + nonce + "." + body, "parse: unknown sync format: V1"},
        {"v2." + k + ".." + body, "parse: unknown sync format: v2"},
        {"v1." + k + "." + nonce + "=." + body, "parse: sync blob: Invalid symbol 61, offset 16."},
        {"v1." + k + ".AAAAAAAAAAAAAAA+." + body, "parse: sync blob: Invalid symbol 43, offset 15."},
        {"v1." + k + "." + base64url_nopad_encode(std::vector<std::uint8_t>(11, 1)) + "." + body,
         "parse: invalid sync nonce"},
        {"v1." + k + "." + base64url_nopad_encode(std::vector<std::uint8_t>(13, 1)) + "." + body,
         "parse: invalid sync nonce"},
        {"v1." + k + "." + nonce + ".A", "parse: sync blob: Invalid input length: 1"},
        {flipped, "AES-GCM decryption failed (tampered data or wrong key)"},
    };
    for (const auto& [text, message] : refused) {
        auto r = sync_open_element(a, text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text(), message) << text;
    }
    // The matching key id gets past the first comparison, so the wrong encryption key shows up as
    // a failure instead of an empty answer.
    auto impostor = sync_open_element(same_id, *sealed);
    ASSERT_FALSE(impostor.ok());
    // Another key id is decided before anything is decoded.
    auto other_key = sync_open_element(a, "v1.0000000000000000.not base64!.=");
    ASSERT_TRUE(other_key.ok());
    EXPECT_FALSE(other_key->has_value());

    // A text without dots fails at the first check; the messages come back in the order French,
    // English, German.
    const auto texts = transfer_test::in_each_language([&] { return sync_open_element(a, "x").error().text(); });
    EXPECT_EQ(texts, (std::vector<std::string>{"parse: blob de synchro illisible", "parse: unreadable sync blob",
                                               "parse: unlesbarer Synchronisierungs-Blob"}));
    set_ui_language(saved);
}

}  // namespace
}  // namespace velta::sync
