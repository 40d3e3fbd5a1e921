#pragma once
// The numbered, encrypted frames of a paired bridge session: AES-256-GCM
// under one key per direction, the 9-byte header (type 0x10 and the
// big-endian counter) as associated data, the sender's tag and the counter
// as nonce. Each direction moves forward only and re-keys itself every
// 10,000 frames; a replaced key is wiped and never used again.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bridge/bridge_pairing.h"
#include "json/value.h"
#include "veltatransfer/pqc/secret_array.h"

namespace velta::bridge {

inline constexpr std::uint8_t kFrameType = 0x10;
inline constexpr std::size_t kFrameHeaderSize = 9;
inline constexpr std::size_t kFrameTagSize = 16;
inline constexpr std::uint64_t kFramesPerKey = 10'000;

class BridgeDirection {
public:
    BridgeDirection(std::span<const std::uint8_t, 32> key, std::uint8_t tag);
    BridgeDirection(BridgeDirection&&) noexcept = default;
    BridgeDirection& operator=(BridgeDirection&&) noexcept = default;

    std::uint64_t counter() const { return counter_; }
    std::uint64_t rekeys() const { return rekeys_; }
    std::uint8_t tag() const { return tag_; }

    // Re-keys until the key is the one of frame `c`.
    void rekey_for(std::uint64_t c);
    void wipe();

private:
    friend class BridgeCipher;
    struct CtxFree {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };
    void load_key();

    transfer::SecretArray<32> key_;
    std::uint64_t rekeys_ = 0;
    std::uint64_t counter_ = 0;
    std::uint8_t tag_ = 0;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_;  // keyed with key_
};

class BridgeCipher {
public:
    BridgeCipher(std::span<const std::uint8_t, 32> send_key, std::uint8_t send_tag,
                 std::span<const std::uint8_t, 32> receive_key, std::uint8_t receive_tag);
    // The host's cipher: sends host-to-web with 'H', receives web-to-host with 'W'.
    static BridgeCipher for_host(const BridgePairing& pairing);
    // The web client's mirror, for tests and tools.
    static BridgeCipher for_web(const BridgePairing& pairing);

    // Compact JSON sealed as the next frame of the sending direction.
    std::vector<std::uint8_t> seal(const json::Value& message);
    std::vector<std::uint8_t> seal_bytes(std::span<const std::uint8_t> plaintext);
    // The message of the next frame of the receiving direction, or the error text.
    std::variant<json::Value, std::string> open(std::span<const std::uint8_t> frame);
    std::variant<std::vector<std::uint8_t>, std::string> open_bytes(std::span<const std::uint8_t> frame);

    const BridgeDirection& sending() const { return send_; }
    const BridgeDirection& receiving() const { return receive_; }
    // Tests move a direction to a far counter without sealing every frame.
    void skip_sending_to(std::uint64_t counter) { send_.counter_ = counter; }
    void skip_receiving_to(std::uint64_t counter) { receive_.counter_ = counter; }

    void wipe();

private:
    BridgeDirection send_;
    BridgeDirection receive_;
};

}  // namespace velta::bridge
