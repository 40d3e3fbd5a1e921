// The receiving device's one-time secrets by pairing id: kept until taken
// out, replaced under the same id, and able to open what was sealed to them.

#include <gtest/gtest.h>

#include <thread>

#include "core/base64.h"
#include "veltatransfer/pairing/pairing_seal.h"
#include "veltatransfer/pairing/pairing_secrets.h"

namespace velta::transfer {
namespace {

// The public halves in base64, the form in which pairing_seal expects its peer's keys.
EphPub eph_pub_of(const KemKeyPair& pair) {
    return {base64_encode(pair.public_keys.x25519), base64_encode(pair.public_keys.mlkem768)};
}

// Taking an entry removes it and hands its secrets to the caller, so an id can be used once unless
// the caller puts the entry back.
TEST(KeyTransferSecrets, KeptByIdUntilTakenAndOpenWhatWasSealed) {
    KeyTransferSecrets map;
    const KemKeyPair first = pqc_generate_kem_keys();
    const KemKeyPair second = pqc_generate_kem_keys();
    map.insert("p1", PairingSecrets::of(first));
    map.insert("p2", PairingSecrets::of(second));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.take("p3"));
    // Ids are compared exactly; "P1" does not find "p1".
    EXPECT_FALSE(map.take("P1"));

    auto taken = map.take("p1");
    ASSERT_TRUE(taken);
    EXPECT_FALSE(map.contains("p1"));
    // The key pair is rebuilt from the stored seeds on request, which can fail, hence the result
    // type.
    auto pair = taken->key_pair();
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->public_keys, first.public_keys);
    const std::vector<std::uint8_t> secret = {7, 8, 9};
    // Sealing uses the original public keys and opening the rebuilt pair, so this also proves the
    // private halves, which the comparison above does not touch.
    auto opened = pairing_open(*pairing_seal(secret, eph_pub_of(first)), *pair);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(std::equal(secret.begin(), secret.end(), opened->bytes().begin(), opened->bytes().end()));

    // Put back after a failed opening, then replaced under the same id.
    map.insert("p1", std::move(*taken));
    map.insert("p2", PairingSecrets::of(first));
    // p1 is back and p2 was replaced, not added a second time: still two entries.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.take("p2")->key_pair()->public_keys, first.public_keys);

    // Only the ML-KEM seed is short, 63 bytes for 64, so the refusal is due to its size.
    PairingSecrets cut;
    cut.mlkem_seed = SecretBytes(std::vector<std::uint8_t>(63, 1));
    cut.x25519_secret = SecretBytes(std::vector<std::uint8_t>(32, 1));
    EXPECT_FALSE(cut.key_pair().ok());
}

// The threads insert without a lock of their own, so the map has to do the locking.
TEST(KeyTransferSecrets, StartsFromManyThreadsKeepEveryEntry) {
    KeyTransferSecrets map;
    const KemKeyPair pair = pqc_generate_kem_keys();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Ids such as "3-49" are distinct across threads, so 4 times 50 inserts must leave 200
            // entries. t is captured by value because the loop goes on changing it.
            for (int i = 0; i < 50; ++i) map.insert(std::to_string(t) + "-" + std::to_string(i), PairingSecrets::of(pair));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(map.size(), 200u);
}

}  // namespace
}  // namespace velta::transfer
