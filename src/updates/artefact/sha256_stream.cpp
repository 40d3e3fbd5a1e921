/*
 * Wraps an OpenSSL digest context for hashing in pieces, and uses it to hash a file through a 1
 * MiB buffer.
 */
#include "updates/artefact/sha256_stream.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

#include "core/sha256_hex.h"

namespace velta::updates {

struct Sha256Stream::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string Sha256Stream::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // An empty string, not a digest, stands for a failed finalisation.
    if (EVP_DigestFinal_ex(ctx_->md, digest, &n) != 1) return {};
    return lower_hex({digest, n});
}

std::optional<std::string> sha256_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256Stream sha;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and sets the fail bit, yet gcount() still gives its
    // bytes, so they are hashed before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sha.update({buffer.data(), static_cast<std::size_t>(in.gcount())});
    }
    // Reaching the end sets eof and fail but not bad, which is left for a real read error.
    if (in.bad()) return std::nullopt;
    return sha.finish();
}

}  // namespace velta::updates
