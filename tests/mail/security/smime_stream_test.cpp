// The outgoing S/MIME path reads the entity in pieces, canonicalises and
// enciphers it chunk by chunk and base64-encodes as it goes. Each stage is
// held against the whole-buffer form it replaces, at the sizes where a chunk,
// cipher block or base64 line ends, and the whole message is opened by
// OpenSSL and compared byte for byte with the copying chain's result.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/base64.h"
#include "mail/security/base64_line_writer.h"
#include "mail/security/base64_mime_lines.h"
#include "mail/security/cms/smime_build.h"
#include "mail/security/cms/smime_enveloped_message.h"
#include "mail/security/crlf_canonical_reader.h"
#include "mail/security/crlf_canonicalize.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using B = std::vector<std::uint8_t>;
using corvane_test::OpensslFixtures;

B bytes(std::string_view s) { return B(s.begin(), s.end()); }

// Deterministic text dense in bare LFs, CR LFs and lone CRs.
B mixed_text(std::size_t n, std::uint32_t seed) {
    // Five of the nine characters are CR or LF, so line ends of every kind meet often. The
    // literal's closing NUL is left out by the minus one below.
    static constexpr char kChars[] = "ab \n\r\nx\n\r";
    B out(n);
    for (auto& c : out) {
        // Unsigned arithmetic wraps, which is well defined, so a seed gives the same text on every
        // platform. The character is picked from the upper bits because the low bits of such a
        // generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<std::uint8_t>(kChars[(seed >> 16) % (sizeof kChars - 1)]);
    }
    return out;
}

B read_all(CrlfCanonicalReader reader, std::size_t piece) {
    B out;
    // The piece size must not be 0: a read into an empty buffer could only give 0, which the loop
    // takes for the end of the input.
    B buf(piece);
    while (const std::size_t n = reader.read(buf)) out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

TEST(CrlfCanonicalStream, AnyReadSizeAndAnySplitGiveTheWholeForm) {
    std::vector<B> inputs = {{}, bytes("\n"), bytes("\r\n"), bytes("\r"), bytes("\n\n"), bytes("a\nb"),
                             bytes("\r\r\n\n\r"), bytes("no line end")};
    // The hand-written inputs cover single cases; these four of 300 bytes bring combinations
    // nobody thought of.
    for (std::uint32_t seed = 1; seed <= 4; ++seed) inputs.push_back(mixed_text(300, seed));
    for (const B& in : inputs) {
        const B whole = crlf_canonicalize(in);
        EXPECT_EQ(crlf_canonical_size(in), whole.size());
        // At read size 1 an added CR and its LF can never leave in the same read, so the reader
        // has to remember between calls that the LF is still due.
        for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u, 4096u})
            EXPECT_EQ(read_all(CrlfCanonicalReader(in), piece), whole) << "read size " << piece;
        // Split anywhere, the second half knowing whether the first ended in CR.
        for (std::size_t at = 0; at <= in.size(); ++at) {
            const ByteView first(in.data(), at);
            const ByteView second(in.data() + at, in.size() - at);
            // Take "\r\n" split at 1: the second half is a lone LF. Knowing about the CR, the
            // reader leaves it as it is; without the flag it would add another and the joined text
            // would be "\r\r\n".
            const bool after_cr = at > 0 && in[at - 1] == '\r';
            B joined = read_all(CrlfCanonicalReader(first), 5);
            // The two halves are read with different sizes, 5 and 3, so their read boundaries do
            // not line up.
            const B rest = read_all(CrlfCanonicalReader(second, after_cr), 3);
            joined.insert(joined.end(), rest.begin(), rest.end());
            ASSERT_EQ(joined, whole) << "split at " << at;
            // The sizes of the parts must add up exactly, so that a length can be worked out piece
            // by piece before anything is read.
            ASSERT_EQ(crlf_canonical_size(first) + crlf_canonical_size(second, after_cr), whole.size());
        }
    }
}

TEST(Base64LineStream, AnyChunkingGivesTheWholeLines) {
    // Around the ends of a group (3 bytes) and of a line (57 bytes).
    for (const std::size_t n : {0u, 1u, 2u, 3u, 4u, 55u, 56u, 57u, 58u, 59u, 113u, 114u, 115u, 170u, 171u, 172u, 1000u}) {
        // The seed depends on the length, so a shorter input is not simply the beginning of a
        // longer one.
        const B in = mixed_text(n, static_cast<std::uint32_t>(n) + 7);
        const std::string whole = base64_mime_lines(in);
        ASSERT_EQ(base64_mime_lines_size(n), whole.size()) << n;
        for (const std::size_t chunk : {1u, 2u, 4u, 56u, 57u, 1000u}) {
            // The eight spare bytes hold a character that is neither base64 nor a line end, so a
            // write past the computed size shows and a small one stays inside the buffer.
            B out(whole.size() + 8, '#');
            Base64LineWriter w(out.data());
            // Pieces of 1, 2 or 4 bytes end in the middle of a 3-byte group, and 56 stops one byte
            // before a full line, so the writer has to carry the rest over. For length 0 write is
            // not called and finish alone must give the empty form.
            for (std::size_t at = 0; at < n; at += chunk) w.write(ByteView(in).subspan(at, std::min(chunk, n - at)));
            // Gives the position after the last byte written, with any open group completed.
            const std::uint8_t* end = w.finish();
            EXPECT_EQ(static_cast<std::size_t>(end - out.data()), whole.size()) << n << " by " << chunk;
            EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(whole.size())), whole)
                << n << " by " << chunk;
            EXPECT_EQ(out[whole.size()], '#') << "wrote past its size: " << n << " by " << chunk;
        }
    }
}

// Owns both OpenSSL handles. The one instance is the static in alice(), handed out by reference,
// so each handle is freed once.
struct Recipient {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    Recipient() {
        const auto& fx = OpensslFixtures::get();
        FILE* f = std::fopen((fx.dir() + "/alice.pem").c_str(), "r");
        cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        f = std::fopen((fx.dir() + "/alice.key").c_str(), "r");
        key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    ~Recipient() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

const Recipient& alice() {
    static const Recipient r;
    return r;
}

// The same key pair as alice(), but in the stored form: DER certificate and PKCS#8 key. The signer
// of the messages is thus also their recipient.
storage::SmimeIdentity alice_identity() {
    const auto& fx = OpensslFixtures::get();
    storage::SmimeIdentity id;
    id.cert = fx.bytes("alice.der");
    const B k = fx.bytes("alice.p8");
    id.key_pkcs8 = SecretBytes(k.data(), k.size());
    return id;
}

constexpr std::string_view kHeaders = "Subject: s\r\nContent-Type: application/pkcs7-mime\r\n\r\n";
// Ends after the header line without the blank line. The signed test adds that as a piece of its
// own.
constexpr std::string_view kEntityHeader = "Content-Type: text/plain\r\n";

// Checks the layout around the base64 and gives back what OpenSSL decrypts.
std::string open_message(const B& message) {
    const std::string text(message.begin(), message.end());
    EXPECT_EQ(text.rfind(kHeaders, 0), 0u);
    const std::string lines = text.substr(kHeaders.size());
    // Taking out the line ends also loses where they stood, so the decoded bytes are encoded again
    // further down and compared with the lines as sent.
    std::string b64;
    for (char c : lines)
        if (c != '\r' && c != '\n') b64 += c;
    const auto der = base64_decode(b64);
    // gtest's ASSERT macros need a function returning void. A marker text goes back instead and
    // fails the caller's comparison.
    if (!der) return "not base64";
    EXPECT_EQ(base64_mime_lines(*der), lines);
    // d2i moves this pointer past what it has read. It must end exactly at the end of the buffer,
    // which shows that the outer length is right.
    const unsigned char* p = der->data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der->size()));
    EXPECT_EQ(p, der->data() + der->size()) << "bytes after the structure";
    BIO* out = BIO_new(BIO_s_mem());
    std::string plain = "not decrypted";
    if (cms && CMS_decrypt(cms, alice().key, alice().cert, nullptr, out, CMS_BINARY) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        // Copied before the BIO is freed, as data points into the BIO's own memory.
        plain.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return plain;
}

std::vector<B> bodies() {
    // The 48 short lengths also pair each remainder of a 16-byte block with each remainder of a
    // 3-byte group, since 48 is a multiple of both.
    std::vector<B> out;
    // Every remainder of a cipher block and of a base64 group.
    for (std::size_t n = 0; n < 48; ++n) out.push_back(mixed_text(n, static_cast<std::uint32_t>(n) + 1));
    // A bare LF whose CR ends one read of the canonical form and the LF the
    // next; a run past several cipher chunks with no LF to add; dense mix.
    B edge(65535, 'a');
    // In canonical form the added CR becomes byte 65536 and the LF the first byte after 64 KiB.
    edge.push_back('\n');
    edge.insert(edge.end(), {'z', '\n'});
    out.push_back(edge);
    // Grows to 33334 lines of 6 bytes, 200004 bytes in all, and is already canonical.
    B crlf;
    while (crlf.size() < 200'000) crlf.insert(crlf.end(), {'l', 'i', 'n', 'e', '\r', '\n'});
    out.push_back(crlf);
    out.push_back(mixed_text(3 * 65536 + 5, 99));
    return out;
}

TEST(SmimeEnvelopedStream, SignedMessageEqualsTheCopyingChain) {
    const auto signer = alice_identity();
    const std::vector<B> certs = {signer.cert};
    for (const B& body : bodies()) {
        // Three separate views, where the comparison below uses one joined buffer. How the entity
        // is cut must not show in the message.
        const ByteView entity[] = {
            ByteView(reinterpret_cast<const std::uint8_t*>(kEntityHeader.data()), kEntityHeader.size()),
            ByteView(reinterpret_cast<const std::uint8_t*>("\r\n"), 2), body};
        // The signing time is fixed because it goes into the signed attributes. The reference
        // signature below uses the same value, and any difference would change its bytes.
        auto built = smime_enveloped_message(kHeaders, entity, certs, &signer, 1'700'000'000);
        ASSERT_TRUE(std::holds_alternative<B>(built)) << body.size();
        const std::string plain = open_message(std::get<B>(built));

        B whole = bytes(std::string(kEntityHeader) + "\r\n");
        whole.insert(whole.end(), body.begin(), body.end());
        const B canonical = crlf_canonicalize(whole);
        // The boundary is chosen inside the call, so it is read back from the decrypted text. The
        // search text is 10 characters long, which puts at on the first character of the value.
        const auto at = plain.find("boundary=\"") + 10;
        const std::string boundary = plain.substr(at, plain.find('"', at) - at);
        // The reference is put together the long way: the whole entity canonicalised in one
        // buffer, signed, and set between head and tail.
        const std::string expected = smime_signed_head(boundary) + std::string(canonical.begin(), canonical.end()) +
                                     smime_signed_tail(boundary, std::get<B>(cms_build_signed_data(
                                                                     canonical, signer, 1'700'000'000)));
        ASSERT_EQ(plain.size(), expected.size()) << body.size();
        // Compared as a bool, so that a failure prints the body size instead of two texts of some
        // 200 KB.
        ASSERT_TRUE(plain == expected) << body.size();
    }
}

TEST(SmimeEnvelopedStream, UnsignedEntityGoesInAsItLies) {
    const std::vector<B> certs = {OpensslFixtures::get().bytes("alice.der")};
    for (const B& body : bodies()) {
        // Cut after "Content-Ty", in the middle of a word: pieces need not end at a line.
        const ByteView entity[] = {ByteView(reinterpret_cast<const std::uint8_t*>(kEntityHeader.data()), 10),
                                   ByteView(reinterpret_cast<const std::uint8_t*>(kEntityHeader.data()) + 10,
                                            kEntityHeader.size() - 10),
                                   body};
        auto built = smime_enveloped_message(kHeaders, entity, certs, nullptr, 0);
        ASSERT_TRUE(std::holds_alternative<B>(built)) << body.size();
        // The body is compared untouched. Bare LFs stay bare here, as canonicalising belongs to
        // the signed path.
        const std::string expected = std::string(kEntityHeader) + std::string(body.begin(), body.end());
        ASSERT_TRUE(open_message(std::get<B>(built)) == expected) << body.size();
    }
}

TEST(SmimeEnvelopedStream, RefusalsComeBeforeAnyOutput) {
    const ByteView entity[] = {ByteView(reinterpret_cast<const std::uint8_t*>(kEntityHeader.data()), kEntityHeader.size())};
    const std::vector<B> none;
    // std::get throws if a message was built after all, so a missing refusal fails the test too.
    EXPECT_EQ(std::get<SmimeWrapError>(smime_enveloped_message(kHeaders, entity, none, nullptr, 0)),
              SmimeWrapError::NoRecipient);
    const auto& fx = OpensslFixtures::get();
    // The first certificate is usable, the second is not. The whole message is refused rather than
    // sent without the second recipient.
    const std::vector<B> with_ec = {fx.bytes("alice.der"), fx.bytes("p256.der")};
    EXPECT_EQ(std::get<SmimeWrapError>(smime_enveloped_message(kHeaders, entity, with_ec, nullptr, 0)),
              SmimeWrapError::UnusableRecipient);
    // Alice's certificate with a key that does not belong to it. The recipient list is good in
    // this case, so the refusal can only be about the signer.
    storage::SmimeIdentity mismatched = alice_identity();
    const B ec_key = fx.bytes("p256.p8");
    mismatched.key_pkcs8 = SecretBytes(ec_key.data(), ec_key.size());
    const std::vector<B> alice_only = {fx.bytes("alice.der")};
    EXPECT_EQ(std::get<SmimeWrapError>(smime_enveloped_message(kHeaders, entity, alice_only, &mismatched, 0)),
              SmimeWrapError::UnusableSigningKey);
}

}  // namespace
}  // namespace velta::mail
