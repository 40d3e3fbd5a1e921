/*
 * Checks minisign signatures over data in memory or over a file. The release entry points first
 * decode the base64 wrapping of signature and key; verify_with then parses both texts, matches
 * their key ids and runs two Ed25519 checks, one over the content and one over the trusted
 * comment. The content arrives through two callbacks, one in pieces and one whole, and the
 * signature's algorithm decides which is used. Results are inverted from the usual sense: nullopt
 * means the signature holds, a string says why it does not.
 */
#include "updates/artefact/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <variant>
#include <vector>

#include "core/base64.h"

namespace velta::updates {

namespace {

constexpr std::string_view kBadEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kBadAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "The signature verification failed";
// The trailing space belongs to the prefix; without it the comment would keep a leading space and
// its signature would fail.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// `sig` covers the content, or its digest when `prehashed` is set; `global` covers `sig` followed
// by the trusted comment.
struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 64> sig{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global{};
};

std::string_view minisign_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Blank lines are dropped, but the others lose just their line ending: the trusted comment is
// signed byte for byte, so its trailing spaces must survive.
std::vector<std::string_view> minisign_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // On a last line without a newline, nl is npos and substr takes the rest.
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!minisign_trim(line).empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<PublicKey> read_public_key(std::string_view text) {
    auto lines = minisign_lines(text);
    // The file form starts with an untrusted comment; the bare key line is accepted too.
    if (!lines.empty() && lines.front().rfind("untrusted comment:", 0) == 0) lines.erase(lines.begin());
    if (lines.empty()) return std::nullopt;
    auto bytes = base64_decode(minisign_trim(lines.front()));
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The key is marked "Ed" even when it
    // checks prehashed "ED" signatures.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    PublicKey k;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, k.id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), k.key.begin());
    return k;
}

// The signature, or the text of why it does not read.
std::variant<Signature, std::string_view> read_signature(std::string_view text) {
    auto lines = minisign_lines(text);
    // Four non-blank lines are needed: untrusted comment, signature, trusted comment, global
    // signature. Lines after the fourth are ignored.
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) return kBadEncoding;
    auto bytes = base64_decode(minisign_trim(lines[1]));
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    if (!bytes || bytes->size() != 74) return kBadEncoding;
    Signature s;
    if ((*bytes)[0] != 'E') return kBadAlgorithm;
    // "ED" marks a signature over the BLAKE2b-512 digest of the content, "Ed" one over the content
    // itself.
    if ((*bytes)[1] == 'D') s.prehashed = true;
    else if ((*bytes)[1] != 'd') return kBadAlgorithm;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, s.id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), s.sig.begin());
    if (lines[2].rfind(kTrustedPrefix, 0) != 0) return kBadEncoding;
    s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = base64_decode(minisign_trim(lines[3]));
    if (!global || global->size() != 64) return kBadEncoding;
    std::copy(global->begin(), global->end(), s.global.begin());
    return s;
}

// `sig` must point to 64 bytes. A failure inside OpenSSL gives false, just like a signature that
// does not match.
bool ed25519_verify(const PublicKey& k, const std::uint8_t* sig, const void* data, std::size_t size) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, k.key.data(), k.key.size());
    if (!pkey) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing, and OpenSSL offers it in one call
    // only, with no updates; that is why legacy signatures need the whole content at once. The
    // comparison with 1 matters, as errors can be negative and would otherwise count as true.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, sig, 64, static_cast<const unsigned char*>(data), size) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

// Feeds the signed content to `feed` piece by piece; false when it cannot be read.
using ContentFeed = std::function<bool(const std::function<void(const void*, std::size_t)>&)>;
// Hands the whole signed content at once (legacy signatures need it).
using ContentWhole = std::function<bool(const std::function<bool(const void*, std::size_t)>&)>;

// Problems in the key are reported before those in the signature, and an unreadable key gives the
// same encoding text as an unreadable signature.
std::optional<std::string> verify_with(std::string_view signature_text, std::string_view pubkey_text,
                                       const ContentFeed& feed, const ContentWhole& whole) {
    auto key = read_public_key(pubkey_text);
    if (!key) return std::string(kBadEncoding);
    auto read = read_signature(signature_text);
    if (auto* why = std::get_if<std::string_view>(&read)) return std::string(*why);
    const Signature& sig = std::get<Signature>(read);
    // The id is just a label that gives a clearer message for the wrong key; the proof is in the
    // two Ed25519 checks below.
    if (sig.id != key->id) return std::string(kOtherKey);
    bool good = false;
    if (sig.prehashed) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        unsigned char digest[64];
        unsigned int n = 0;
        bool hashed = md && EVP_DigestInit_ex(md, EVP_blake2b512(), nullptr) == 1 &&
                      feed([md](const void* p, std::size_t len) { EVP_DigestUpdate(md, p, len); }) &&
                      EVP_DigestFinal_ex(md, digest, &n) == 1 && n == 64;
        EVP_MD_CTX_free(md);
        if (!hashed) return std::string(kFailed);
        good = ed25519_verify(*key, sig.sig.data(), digest, sizeof digest);
    } else {
        good = whole([&](const void* p, std::size_t len) { return ed25519_verify(*key, sig.sig.data(), p, len); });
    }
    if (!good) return std::string(kFailed);
    // Rebuilds the message of the global signature: the 64 raw signature bytes, then the comment
    // without its prefix. A comment of "v2" makes 66 bytes. This ties the comment to this very
    // signature, so neither can be exchanged alone.
    std::string global(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
    global += sig.trusted_comment;
    if (!ed25519_verify(*key, sig.global.data(), global.data(), global.size())) return std::string(kFailed);
    return std::nullopt;
}

// Returns the signature first and the key second. Both are plain strings, so the compiler would
// not notice if a caller swapped them.
std::optional<std::pair<std::string, std::string>> decoded_pair(std::string_view signature_b64,
                                                                std::string_view pubkey_b64) {
    auto key = base64_to_text(pubkey_b64);
    auto sig = key ? base64_to_text(signature_b64) : std::nullopt;
    if (!key || !sig) return std::nullopt;
    return std::make_pair(std::move(*sig), std::move(*key));
}

}  // namespace

std::optional<std::string> base64_to_text(std::string_view text) {
    auto bytes = base64_decode(minisign_trim(text));
    if (!bytes) return std::nullopt;
    std::string out(bytes->begin(), bytes->end());
    // Valid UTF-8 only.
    for (std::size_t i = 0; i < out.size();) {
        const auto c = static_cast<unsigned char>(out[i]);
        // The lead byte gives the length of the sequence, and 0 marks a byte that cannot start
        // one. For "é", C3 A9: C3 >> 5 is 6, so n is 2, and A9 >> 6 is 2, as a continuation byte
        // must be.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test comes first, so a sequence cut off at the end is rejected before the
        // loop below could read past it.
        if (n == 0 || i + n > out.size()) return std::nullopt;
        for (std::size_t j = 1; j < n; ++j)
            if ((static_cast<unsigned char>(out[i + j]) >> 6) != 2) return std::nullopt;
        i += n;
    }
    return out;
}

// Takes the minisign texts themselves, already freed of the outer base64 that the release
// functions expect.
std::optional<std::string> verify_minisign_texts(std::string_view data, std::string_view signature_text,
                                                 std::string_view pubkey_text) {
    return verify_with(
        signature_text, pubkey_text,
        [data](const auto& sink) {
            sink(data.data(), data.size());
            return true;
        },
        [data](const auto& use) { return use(data.data(), data.size()); });
}

std::optional<std::string> verify_release_signature(std::string_view data, std::string_view signature_b64,
                                                    std::string_view pubkey_b64) {
    auto texts = decoded_pair(signature_b64, pubkey_b64);
    if (!texts) return std::string("base64 illisible");
    return verify_minisign_texts(data, texts->first, texts->second);
}

// Same verdicts as verify_release_signature, but a prehashed file is read through one buffer, so
// its size does not weigh on memory.
std::optional<std::string> verify_release_signature_file(const std::filesystem::path& path,
                                                         std::string_view signature_b64,
                                                         std::string_view pubkey_b64) {
    auto texts = decoded_pair(signature_b64, pubkey_b64);
    if (!texts) return std::string("base64 illisible");
    auto feed = [&path](const std::function<void(const void*, std::size_t)>& sink) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::vector<char> buffer(1 << 20);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last read is usually short and sets the fail state, so gcount gives the real
            // length: a file of 2.5 MiB goes out as 1, 1 and 0.5 MiB. An empty file hands over 0
            // bytes.
            sink(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
        // Reaching the end sets eof and fail but not bad, so just a real read error counts as
        // failure.
        return !in.bad();
    };
    auto whole = [&path](const std::function<bool(const void*, std::size_t)>& use) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        const auto size = static_cast<std::size_t>(st.st_size);
        // mmap rejects a length of zero, so empty content is handed over directly and still gets
        // its signature checked.
        if (size == 0) {
            ::close(fd);
            return use("", 0);
        }
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return false;
        // The mapping outlives the closed descriptor and must stay in place until `use` returns,
        // since the check reads straight from it.
        bool ok = use(map, size);
        ::munmap(map, size);
        return ok;
    };
    return verify_with(texts->first, texts->second, feed, whole);
}

}  // namespace velta::updates
