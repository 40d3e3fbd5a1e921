/*
 * Keeps the bytes inline, so each copy is a separate secret with its own wipe at the end of its
 * life.
 */
#pragma once
// A fixed-size secret (seed, one-time key, shared value): overwritten with
// zeros when it is destroyed or replaced.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velta::transfer {

template <std::size_t N>
class SecretArray {
public:
    SecretArray() = default;
    explicit SecretArray(std::span<const std::uint8_t, N> bytes) { std::copy(bytes.begin(), bytes.end(), b_.begin()); }
    // Declaring the copy operations leaves no implicit move, so moving also copies and the source
    // keeps its bytes until its own destructor.
    SecretArray(const SecretArray& o) : b_(o.b_) {}
    SecretArray& operator=(const SecretArray& o) {
        b_ = o.b_;
        return *this;
    }
    // A plain memset on memory about to die may be optimised away; OPENSSL_cleanse is not.
    ~SecretArray() { OPENSSL_cleanse(b_.data(), N); }

    std::uint8_t* data() { return b_.data(); }
    const std::uint8_t* data() const { return b_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<std::uint8_t, N> span() { return b_; }
    std::span<const std::uint8_t, N> span() const { return b_; }
    std::uint8_t& operator[](std::size_t i) { return b_[i]; }
    std::uint8_t operator[](std::size_t i) const { return b_[i]; }
    // Takes the same time wherever the first difference lies.
    bool operator==(const SecretArray& o) const { return CRYPTO_memcmp(b_.data(), o.b_.data(), N) == 0; }

private:
    std::array<std::uint8_t, N> b_{};
};

}  // namespace velta::transfer
