/*
 * Encrypts strings with AES-256-GCM under a random key kept in the credential store or, when the
 * store gives none, in a private key file. Sealing writes a mark, the key's letter, a nonce, the
 * cipher text and the tag; opening reads the letter to pick the key and yields nothing if the tag
 * does not match. Only sealing may create a key. Both directions share the cached keys, which are
 * loaded on first use and wiped when the object goes.
 */
#include "platform/user_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/private_files.h"
#include "core/random.h"

namespace velta::platform {

namespace fs = std::filesystem;

namespace {

// Sealed content starts with a mark, so plain content written before
// protection existed is told apart. "CVP2" is followed by the name of the
// key that sealed it (bound to the content): the reader opens it with that
// key whichever one answers today. "CVP1" content names none.
constexpr std::string_view kMagicV1 = "CVP1";
constexpr std::string_view kMagicV2 = "CVP2";
// These letters are written into sealed content as its fifth byte, so changing one makes existing
// content unopenable.
constexpr char kStoreKeyName = 'S';
constexpr char kFileKeyName = 'F';
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::size_t kKey = 32;

using Key = std::array<std::uint8_t, kKey>;

// High nibble first, in lower case: 0xAF becomes "af", and a 32-byte key becomes 64 characters,
// the only form `from_hex` accepts.
std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<Key> from_hex(std::string_view hex) {
    // The length must match exactly: 64 digits followed by a newline are refused too.
    if (hex.size() != kKey * 2) return std::nullopt;
    Key key{};
    for (std::size_t i = 0; i < kKey; ++i) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "1f" gives hi 1 and lo 15, so 1 * 16 + 15 = 31.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty string, which
// `from_hex` then refuses.
std::optional<std::string> read_file(const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string s;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Returns cipher text followed by the tag, without the nonce, which the caller has to store. `aad`
// is authenticated but not encrypted or included in the result, so opening needs the same bytes
// again.
std::optional<std::string> seal(const Key& key, std::span<const std::uint8_t> nonce, std::string_view aad,
                                std::string_view plain) {
    std::vector<std::uint8_t> cipher(plain.size() + 16);
    std::array<std::uint8_t, kTag> tag{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    // Each later step runs only while `good` holds, so a failed allocation or step skips the rest
    // and still reaches the free, which accepts null.
    bool good = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1;
    if (good && !aad.empty())
        good = EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                 static_cast<int>(aad.size())) == 1;
    good = good && EVP_EncryptUpdate(ctx, cipher.data(), &len, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                     static_cast<int>(plain.size())) == 1;
    // `len` now counts the text alone, since this update overwrote the count left by the one for
    // `aad`.
    total = len;
    good = good && EVP_EncryptFinal_ex(ctx, cipher.data() + total, &len) == 1;
    total += len;
    // The tag exists only after the final call, so it is fetched last.
    good = good && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag.data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!good) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(cipher.data()), static_cast<std::size_t>(total));
    out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return out;
}

// `body` is nonce, cipher text and tag.
std::optional<std::string> open_sealed(const Key& key, std::string_view aad, std::string_view body) {
    // Exactly 28 bytes is valid and holds an empty text; anything shorter would make `length` wrap
    // around.
    if (body.size() < kNonce + kTag) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(body.data());
    const std::size_t length = body.size() - kNonce - kTag;
    std::string plain(length + 16, '\0');
    std::array<std::uint8_t, kTag> tag{};
    // In a 38-byte body the text is 10 bytes long, so the tag starts at offset 12 + 10 = 22.
    std::copy(p + kNonce + length, p + kNonce + length + kTag, tag.begin());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, total = 0;
    auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
    bool good = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), p) == 1;
    if (good && !aad.empty())
        good = EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const std::uint8_t*>(aad.data()),
                                 static_cast<int>(aad.size())) == 1;
    good = good && EVP_DecryptUpdate(ctx, out, &len, p + kNonce, static_cast<int>(length)) == 1;
    total = len;
    // The expected tag must be set before the final call, which compares it; until that succeeds
    // the decrypted bytes are unverified.
    good = good && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
           EVP_DecryptFinal_ex(ctx, out + total, &len) == 1;
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    if (!good) {
        // Unverified text is wiped and never handed to the caller.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    plain.resize(static_cast<std::size_t>(total));
    return plain;
}

class AesGcmProtection final : public UserProtection {
public:
    AesGcmProtection(std::shared_ptr<CredentialStore> store, fs::path key_file, RandomFill random)
        : store_(std::move(store)), key_file_(std::move(key_file)), random_(std::move(random)) {}
    ~AesGcmProtection() override {
        // A plain overwrite just before destruction could be optimised away; OPENSSL_cleanse is
        // not.
        if (store_key_) OPENSSL_cleanse(store_key_->data(), store_key_->size());
        if (file_key_) OPENSSL_cleanse(file_key_->data(), file_key_->size());
    }

    // Under the store's key whenever the store answers, so content once
    // sealed under the key file moves to the store at its next write.
    Result<std::string> protect(std::string_view plain) override {
        char name = kStoreKeyName;
        auto key = store_key(true);
        // Any failure of the store's key, including a failed write of a new one, leads to the key
        // file.
        if (!key.ok()) {
            name = kFileKeyName;
            key = file_key(true);
        }
        if (!key.ok()) return std::move(key).error();
        std::array<std::uint8_t, kNonce> nonce{};
        // Fresh for every call: repeating a nonce under one key breaks GCM's secrecy and its
        // authentication.
        VELTA_TRY(random_(nonce));
        std::string out(kMagicV2);
        out.push_back(name);
        // Copied before the nonce is added, so it holds just the mark and the letter, such as
        // "CVP2S". A 10-byte text ends up as 5 + 12 + 10 + 16 = 43 bytes.
        const std::string aad = out;
        out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
        auto sealed = seal(key.value(), nonce, aad, plain);
        if (!sealed) return AppError::message("protection failed");
        return out + *sealed;
    }

    // Keys are looked up without creating one, as a new key could not open existing content.
    // Unmarked content, an unknown letter, a missing key and a failed tag check all give nullopt.
    std::optional<std::string> unprotect(std::string_view sealed) override {
        if (sealed.starts_with(kMagicV2) && sealed.size() > kMagicV2.size()) {
            const std::string_view aad = sealed.substr(0, kMagicV2.size() + 1);
            const char name = aad.back();
            if (name != kStoreKeyName && name != kFileKeyName) return std::nullopt;
            auto key = name == kStoreKeyName ? store_key(false) : file_key(false);
            if (!key.ok()) return std::nullopt;
            // The letter is part of `aad`, so changing it in the content makes the tag check fail
            // even if that key exists.
            return open_sealed(key.value(), aad, sealed.substr(aad.size()));
        }
        if (!sealed.starts_with(kMagicV1)) return std::nullopt;
        // Written before content named its key: either may have sealed it.
        const std::string_view body = sealed.substr(kMagicV1.size());
        // A wrong key shows up as a failed tag check, so trying the store's key first is harmless
        // and the file's key gets its turn.
        if (auto key = store_key(false); key.ok())
            if (auto plain = open_sealed(key.value(), {}, body)) return plain;
        if (auto key = file_key(false); key.ok()) return open_sealed(key.value(), {}, body);
        return std::nullopt;
    }

private:
    // Each key is kept once found; the store is asked again while it has
    // not answered, so a keyring that comes back during the run is used.
    // The store's calls are D-Bus calls: made outside `mutex_`, one at a
    // time under `store_turn_` (so two first writers agree on one key),
    // which only callers on the blocking pool reach.
    Result<Key> store_key(bool create) {
        if (auto kept = kept_store_key()) return *kept;
        if (!store_) return AppError::secret_store("no credential store");
        std::lock_guard turn(store_turn_);
        // Another caller may have found or created the key while this one waited for its turn.
        if (auto kept = kept_store_key()) return *kept;
        auto got = store_->get(kCredentialService, kProtectionKeyUser);
        if (!got.ok()) return std::move(got).error();
        if (got.value()) {
            if (auto k = from_hex(*got.value())) return keep_store_key(*k);
        }
        if (!create) return AppError::not_found("no protection key");
        Key fresh{};
        VELTA_TRY(random_(fresh));
        // Saved before it is kept: if the write fails, nothing gets sealed under a key that the
        // store does not hold.
        VELTA_TRY(write_secret(*store_, kProtectionKeyUser, to_hex(fresh)));
        return keep_store_key(fresh);
    }

    // Holds `mutex_` just for the copy, so it can be called with or without `store_turn_`, but not
    // from code already holding `mutex_`.
    std::optional<Key> kept_store_key() {
        std::lock_guard lock(mutex_);
        return store_key_;
    }

    Key keep_store_key(const Key& key) {
        std::lock_guard lock(mutex_);
        store_key_ = key;
        return key;
    }

    // Never removed: content sealed under it may still be on disk.
    Result<Key> file_key(bool create) {
        // Held through reading and writing the file, so two first callers in this process cannot
        // create different keys.
        std::lock_guard lock(mutex_);
        if (file_key_) return *file_key_;
        if (auto text = read_file(key_file_)) {
            if (auto k = from_hex(*text)) return *(file_key_ = k);
        }
        if (!create) return AppError::not_found("no protection key");
        VELTA_TRY(ensure_private_dir(key_file_.parent_path()));
        Key fresh{};
        VELTA_TRY(random_(fresh));
        // The file gets its private rights before the key is written; opening with "wb" then
        // empties it but keeps those rights.
        VELTA_TRY(ensure_private_file(key_file_));
        FILE* f = std::fopen(key_file_.c_str(), "wb");
        if (!f) return AppError::io("cannot write the protection key");
        const auto hex = to_hex(fresh);
        const bool wrote = std::fwrite(hex.data(), 1, hex.size(), f) == hex.size();
        // Buffered bytes may reach the disk only at fclose, so its result counts as well. The key
        // is kept only after both succeed.
        if (std::fclose(f) != 0 || !wrote) return AppError::io("cannot write the protection key");
        return *(file_key_ = fresh);
    }

    std::shared_ptr<CredentialStore> store_;
    fs::path key_file_;
    RandomFill random_;
    // Taken before `mutex_` when both are needed; the reverse order could deadlock.
    std::mutex store_turn_;
    std::mutex mutex_;  // the kept keys and the key file
    std::optional<Key> store_key_;
    std::optional<Key> file_key_;
};

}  // namespace

// `store` may be null, in which case the key file serves alone. An empty `random` is replaced by
// `fill_random`.
std::shared_ptr<UserProtection> make_user_protection(std::shared_ptr<CredentialStore> store, fs::path fallback_key_file,
                                                     RandomFill random) {
    if (!random) random = [](std::span<std::uint8_t> out) { return fill_random(out); };
    return std::make_shared<AesGcmProtection>(std::move(store), std::move(fallback_key_file), std::move(random));
}

}  // namespace velta::platform
