#pragma once
// A byte buffer for key material: overwritten with zeros before its memory
// is released or reused.

#include <openssl/crypto.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace velta {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> b) : b_(std::move(b)) {}
    SecretBytes(const std::uint8_t* p, std::size_t n) : b_(p, p + n) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) { o.b_.clear(); }
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            wipe();
            b_ = std::move(o.b_);
            o.b_.clear();
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    std::span<const std::uint8_t> bytes() const { return b_; }
    // Hands the buffer over unwiped, for a large plaintext that is not key
    // material (a decrypted payload).
    std::vector<std::uint8_t> release() && { return std::exchange(b_, {}); }
    std::size_t size() const { return b_.size(); }
    bool empty() const { return b_.empty(); }
    void wipe() {
        if (!b_.empty()) OPENSSL_cleanse(b_.data(), b_.size());
        b_.clear();
    }

private:
    std::vector<std::uint8_t> b_;
};

}  // namespace velta
