/*
 * Seals and opens the frames of a session with OpenSSL's AES-256-GCM. A BridgeCipher pairs two
 * independent BridgeDirection states, one for sending and one for receiving, each with its own
 * key, counter and OpenSSL context. Both paths take a counter, bring the key forward to it with
 * rekey_for, build the nonce and run the context, so the two ends stay in step only while frames
 * arrive complete and in order. Sealing failures throw; opening failures come back as text.
 */
#include "bridge/frame_cipher.h"

#include <stdexcept>

#include "json/parse.h"
#include "json/writer.h"

namespace velta::bridge {

namespace {

void put_counter(std::uint8_t* out, std::uint64_t c) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(c & 0xff);
        c >>= 8;
    }
}

std::uint64_t read_counter(const std::uint8_t* in) {
    std::uint64_t c = 0;
    for (int i = 0; i < 8; ++i) c = (c << 8) | in[i];
    return c;
}

// Byte 0 is the tag, bytes 1 to 3 stay zero and the eight counter bytes fill 4 to 11, so a counter
// used once gives a nonce used once under a key.
std::array<std::uint8_t, 12> frame_nonce(std::uint8_t tag, const std::uint8_t* counter_bytes) {
    std::array<std::uint8_t, 12> nonce{};
    nonce[0] = tag;
    std::copy(counter_bytes, counter_bytes + 8, nonce.begin() + 4);
    return nonce;
}

}  // namespace

BridgeDirection::BridgeDirection(std::span<const std::uint8_t, 32> key, std::uint8_t tag)
    : key_(key), tag_(tag), ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
    load_key();
}

// The -1 leaves the context's direction open, so the same code serves sealing and opening, which
// choose it with their own Init call. The nonce length goes in after the cipher is chosen and
// before any nonce is set.
void BridgeDirection::load_key() {
    // The key schedule once per key; each frame then only sets its nonce.
    if (EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, -1) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, key_.data(), nullptr, -1) != 1)
        throw std::runtime_error("AES-256-GCM key");
}

// Each key is derived from the one before, so keys cannot be skipped: from a fresh state, c =
// 25,000 gives 25,000 / 10,000 = 2 and two rounds run. Frame 9,999 still uses the first key, frame
// 10,000 the second. A smaller c changes nothing.
void BridgeDirection::rekey_for(std::uint64_t c) {
    bool changed = false;
    while (rekeys_ < c / kFramesPerKey) {
        transfer::SecretArray<32> next;
        bridge_hkdf(key_.span(), std::nullopt, "rekey", next.span());
        key_ = next;  // the old key is overwritten; `next` is wiped on release
        ++rekeys_;
        changed = true;
    }
    if (changed) load_key();
}

void BridgeDirection::wipe() {
    key_ = transfer::SecretArray<32>();
    if (ctx_) EVP_CIPHER_CTX_reset(ctx_.get());
}

BridgeCipher::BridgeCipher(std::span<const std::uint8_t, 32> send_key, std::uint8_t send_tag,
                           std::span<const std::uint8_t, 32> receive_key, std::uint8_t receive_tag)
    : send_(send_key, send_tag), receive_(receive_key, receive_tag) {}

BridgeCipher BridgeCipher::for_host(const BridgePairing& pairing) {
    return BridgeCipher(pairing.host_to_web_key.span(), 'H', pairing.web_to_host_key.span(), 'W');
}

BridgeCipher BridgeCipher::for_web(const BridgePairing& pairing) {
    return BridgeCipher(pairing.web_to_host_key.span(), 'W', pairing.host_to_web_key.span(), 'H');
}

std::vector<std::uint8_t> BridgeCipher::seal(const json::Value& message) {
    const std::string text = json::to_text(message);
    return seal_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::vector<std::uint8_t> BridgeCipher::seal_bytes(std::span<const std::uint8_t> plaintext) {
    // The number is spent before anything can fail, so a throw below never leads to a second frame
    // under the same nonce.
    const std::uint64_t c = send_.counter_++;
    std::vector<std::uint8_t> frame(kFrameHeaderSize + plaintext.size() + kFrameTagSize);
    frame[0] = kFrameType;
    put_counter(frame.data() + 1, c);
    send_.rekey_for(c);
    const auto nonce = frame_nonce(send_.tag_, frame.data() + 1);
    EVP_CIPHER_CTX* ctx = send_.ctx_.get();
    int n = 0;
    // Header first, with no output buffer, which makes it authenticated but not encrypted; the tag
    // can be read only after Final.
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &n, frame.data(), kFrameHeaderSize) != 1 ||
        (!plaintext.empty() &&
         EVP_EncryptUpdate(ctx, frame.data() + kFrameHeaderSize, &n, plaintext.data(),
                           static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx, frame.data() + kFrameHeaderSize + plaintext.size(), &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kFrameTagSize,
                            frame.data() + kFrameHeaderSize + plaintext.size()) != 1)
        throw std::runtime_error("AES-256-GCM seal");
    return frame;
}

std::variant<std::vector<std::uint8_t>, std::string> BridgeCipher::open_bytes(std::span<const std::uint8_t> frame) {
    if (frame.size() <= kFrameHeaderSize + kFrameTagSize - 1 || frame[0] != kFrameType)
        return std::string("trame inattendue");
    const std::uint64_t c = read_counter(frame.data() + 1);
    if (c != receive_.counter_) return std::string("trame manquante ou rejouée");
    // The tag is not checked yet, but c equals the expected counter, so a forged frame cannot push
    // the key further than the genuine one would.
    receive_.rekey_for(c);
    const auto nonce = frame_nonce(receive_.tag_, frame.data() + 1);
    const std::size_t text_size = frame.size() - kFrameHeaderSize - kFrameTagSize;
    std::vector<std::uint8_t> plain(text_size + 1);  // never empty: Final writes past the text
    std::array<std::uint8_t, kFrameTagSize> tag{};
    std::copy(frame.end() - kFrameTagSize, frame.end(), tag.begin());
    EVP_CIPHER_CTX* ctx = receive_.ctx_.get();
    int n = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &n, frame.data(), kFrameHeaderSize) == 1 &&
        (text_size == 0 || EVP_DecryptUpdate(ctx, plain.data(), &n, frame.data() + kFrameHeaderSize,
                                             static_cast<int>(text_size)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kFrameTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain.data() + text_size, &n) == 1;
    if (!ok) return std::string("trame altérée");
    // Reached only after Final has accepted the tag: a rejected frame leaves the counter alone,
    // and its decrypted bytes are dropped.
    ++receive_.counter_;
    plain.resize(text_size);
    return plain;
}

std::variant<json::Value, std::string> BridgeCipher::open(std::span<const std::uint8_t> frame) {
    auto plain = open_bytes(frame);
    if (auto* err = std::get_if<std::string>(&plain)) return std::move(*err);
    const auto& bytes = std::get<std::vector<std::uint8_t>>(plain);
    auto parsed = json::parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // The frame was authentic, so its number is already used up even though the text is not JSON.
    if (!parsed.ok()) return std::string("message illisible");
    return std::move(parsed).value();
}

void BridgeCipher::wipe() {
    send_.wipe();
    receive_.wipe();
}

}  // namespace velta::bridge
