#include "mail/security/cms/smime_enveloped_message.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/security/base64_line_writer.h"
#include "mail/security/crlf_canonical_reader.h"

namespace velta::mail {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sized to stay in cache while the digest or the cipher reads it.
constexpr std::size_t kStreamChunk = 64 * 1024;

ByteView text_view(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// One stretch of the content, put in CR LF form on the way when it needs it.
struct ContentPiece {
    ByteView bytes;
    std::size_t size = 0;  // once canonical, when `canonicalize`
    bool canonicalize = false;
    bool after_cr = false;  // the stretch before it ends with CR
};

ContentPiece raw_piece(ByteView b) { return {b, b.size(), false, false}; }

// The pieces of one range, canonical as that range is as a whole.
std::vector<ContentPiece> canonical_pieces(std::span<const ByteView> range) {
    std::vector<ContentPiece> out;
    bool after_cr = false;
    for (const ByteView b : range) {
        const std::size_t n = crlf_canonical_size(b, after_cr);
        out.push_back({b, n, n != b.size(), after_cr});
        if (!b.empty()) after_cr = b.back() == '\r';
    }
    return out;
}

std::size_t total_size(std::span<const ContentPiece> pieces) {
    std::size_t n = 0;
    for (const auto& p : pieces) n += p.size;
    return n;
}

// Hands `run` the content in order: pieces already in their final form as
// they lie, the others canonicalised through `staging`, which is wiped after.
void for_each_run(std::span<const ContentPiece> pieces, std::span<std::uint8_t> staging,
                  const std::function<void(ByteView)>& run) {
    for (const auto& p : pieces) {
        if (!p.canonicalize) {
            if (!p.bytes.empty()) run(p.bytes);
            continue;
        }
        CrlfCanonicalReader reader(p.bytes, p.after_cr);
        while (const std::size_t n = reader.read(staging)) run(staging.first(n));
    }
    OPENSSL_cleanse(staging.data(), staging.size());
}

struct DigestCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::optional<Bytes> sha256_of(std::span<const ContentPiece> pieces, std::span<std::uint8_t> staging) {
    std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    bool ok = true;
    for_each_run(pieces, staging, [&](ByteView b) { ok = ok && EVP_DigestUpdate(ctx.get(), b.data(), b.size()) == 1; });
    Bytes digest(SHA256_DIGEST_LENGTH);
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) return std::nullopt;
    return digest;
}

// AES-256-CBC of the content, each enciphered chunk base64-encoded as it
// comes. The content must be exactly `frame`'s size: the output was sized
// for that, and anything more is refused before it is written.
bool encipher_into(const EnvelopedFrame& frame, std::span<const ContentPiece> pieces, std::size_t content_size,
                   std::span<std::uint8_t> staging, Base64LineWriter& out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, frame.key.bytes().data(), frame.iv.bytes().data()) != 1)
        return false;
    std::uint8_t cipher[kStreamChunk + 16];
    std::size_t fed = 0;
    std::size_t made = 0;
    bool ok = true;
    for_each_run(pieces, staging, [&](ByteView b) {
        for (std::size_t at = 0; ok && at < b.size(); at += kStreamChunk) {
            const std::size_t n = std::min(kStreamChunk, b.size() - at);
            fed += n;
            int len = 0;
            ok = fed <= content_size &&
                 EVP_EncryptUpdate(ctx.get(), cipher, &len, b.data() + at, static_cast<int>(n)) == 1;
            if (ok) {
                out.write(ByteView(cipher, static_cast<std::size_t>(len)));
                made += static_cast<std::size_t>(len);
            }
        }
    });
    int len = 0;
    ok = ok && fed == content_size && EVP_EncryptFinal_ex(ctx.get(), cipher, &len) == 1;
    if (ok) {
        out.write(ByteView(cipher, static_cast<std::size_t>(len)));
        made += static_cast<std::size_t>(len);
    }
    OPENSSL_cleanse(cipher, sizeof cipher);
    return ok && made == frame.ciphertext_size;
}

}  // namespace

SmimeBuilt<std::vector<std::uint8_t>> smime_enveloped_message(std::string_view headers,
                                                              std::span<const ByteView> entity,
                                                              std::span<const std::vector<std::uint8_t>> certificates,
                                                              const storage::SmimeIdentity* signer, std::int64_t now) {
    auto staging_memory = std::make_unique<std::uint8_t[]>(kStreamChunk);
    const std::span<std::uint8_t> staging(staging_memory.get(), kStreamChunk);

    std::vector<ContentPiece> content;
    std::string head;
    std::string tail;
    if (signer) {
        // Signed: the content is the multipart/signed part around the CR LF
        // entity, whose digest is taken over that same form.
        const std::vector<ContentPiece> signed_entity = canonical_pieces(entity);
        auto digest = sha256_of(signed_entity, staging);
        if (!digest) return SmimeWrapError::UnusableSigningKey;
        auto cms = cms_build_signed_data_for_digest(*digest, *signer, now);
        if (auto* e = std::get_if<SmimeWrapError>(&cms)) return *e;
        auto hex = random_boundary_hex();
        if (!hex) return SmimeWrapError::NoRandomness;
        const std::string b = "----corvane-signe-" + *hex;
        head = smime_signed_head(b);
        tail = smime_signed_tail(b, std::get<Bytes>(cms));
        content.push_back(raw_piece(text_view(head)));
        content.insert(content.end(), signed_entity.begin(), signed_entity.end());
        content.push_back(raw_piece(text_view(tail)));
    } else {
        // Unsigned, the entity goes in with its own line ends.
        for (const ByteView b : entity) content.push_back(raw_piece(b));
    }

    const std::size_t content_size = total_size(content);
    auto built = cms_enveloped_frame(content_size, certificates);
    if (auto* e = std::get_if<SmimeWrapError>(&built)) return *e;
    const EnvelopedFrame& frame = std::get<EnvelopedFrame>(built);

    Bytes out(headers.size() + base64_mime_lines_size(frame.der_prefix.size() + frame.ciphertext_size));
    std::memcpy(out.data(), headers.data(), headers.size());
    Base64LineWriter lines(out.data() + headers.size());
    lines.write(frame.der_prefix);
    if (!encipher_into(frame, content, content_size, staging, lines)) return SmimeWrapError::UnusableRecipient;
    if (lines.finish() != out.data() + out.size()) return SmimeWrapError::UnusableRecipient;
    return out;
}

}  // namespace velta::mail
