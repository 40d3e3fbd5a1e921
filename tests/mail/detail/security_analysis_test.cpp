// The security summary of fetched mail through a scripted backend: which
// messages are looked at, S/MIME branches, PGP/MIME, signed parts below the
// top, Autocrypt headers.
#include "mail/detail/security_analysis.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "mail/detail/message_detail.h"
#include "mail/detail/scripted_backend.h"
#include "support/manual_clock.h"
#include "mail/security/cms/unsigned_content.h"

namespace velta::mail {
namespace {

// The DetailEnv from env() shares the backend but holds a plain pointer to the clock, so the Env
// must outlive it. The call counter carries over between analyses made with the same Env.
struct Env {
    std::shared_ptr<scripted::ScriptedBackend> backend = std::make_shared<scripted::ScriptedBackend>();
    velta::test::ManualClock clock;
    DetailEnv env() { return DetailEnv{backend, &clock}; }
};

// Gives a view and not a copy, so the string must stay alive while the view is used.
ByteView bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::string b64(std::string_view s) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The default sender differs from the From: a@x used in the raw mails. The sender is thus an input
// of its own, which matters for the Autocrypt cases.
SecurityAnalysis analyse(Env& e, const std::string& raw, std::optional<std::string> sender = "ann@x.example") {
    return analyze_message_security(e.env(), bytes(raw), sender);
}

TEST(SecurityAnalysis, OnlyMailThatMayCarrySecurityIsLookedAt) {
    Env e;
    // The phrase multipart/signed stands in the body of a text/plain mail, so finding those words
    // is not enough to yield a security summary.
    const auto plain = analyse(e, "From: a@x\r\nContent-Type: text/plain\r\n\r\nsee multipart/signed here\r\n");
    EXPECT_FALSE(plain.security);
    EXPECT_FALSE(plain.inner);
    // Leaves the outer boundary o open. The footer or the image appended below supplies the second
    // part and the closing delimiter, so the two variants differ just in the sibling of the signed
    // part. The mixed-case Multipart/Signed also requires a type match that ignores case.
    const std::string mixed = "From: a@x\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
                              "--o\r\nContent-Type: Multipart/Signed; protocol=\"application/pgp-signature\"; boundary=s\r\n\r\n"
                              "--s\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"
                              "--s\r\nContent-Type: application/pgp-signature\r\n\r\n"
                              "-----BEGIN PGP SIGNATURE-----\r\n\r\niQ==\r\n-----END PGP SIGNATURE-----\r\n--s--\r\n";
    const std::string footer = "--o\r\nContent-Type: text/plain\r\n\r\nList footer\r\n--o--\r\n";
    const std::string image = "--o\r\nContent-Type: image/png\r\n\r\nPNG\r\n--o--\r\n";

    // The signature covers one of two text parts, hence partial. The status is Unverifiable
    // because the backend's default verify answers with an error and verdict is unset.
    const auto with_footer = analyse(e, mixed + footer);
    ASSERT_TRUE(with_footer.security && with_footer.security->signature);
    EXPECT_TRUE(with_footer.security->signature->partial);
    EXPECT_EQ(with_footer.security->signature->status, SigStatus::Unverifiable);
    EXPECT_GT(e.backend->calls, 0);  // the verifier was asked

    // With an image as the sibling, the same signed part is expected to give no summary at all.
    const auto with_image = analyse(e, mixed + image);
    EXPECT_FALSE(with_image.security);

    // A signed part behind a long preamble with near misses is still found.
    const std::string preamble = std::string(300'001, 'Q') + " multipart/signe multipart-signed MULTIPART/SIGNEx ultipart/signed\r\n";
    // Finds the first outer delimiter, so the preamble lands between the blank line after the
    // headers and that delimiter. The preamble ends in CRLF, which keeps the delimiter at the
    // start of a line. Each near miss is off by one character, and the 300,001 filler bytes put
    // the real part far into the mail.
    const std::size_t first = mixed.find("--o");
    const auto far = analyse(e, mixed.substr(0, first) + preamble + mixed.substr(first) + footer);
    ASSERT_TRUE(far.security && far.security->signature);
    EXPECT_TRUE(far.security->signature->partial);
}

TEST(SecurityAnalysis, SmimeBranches) {
    // Has no blank line at its end: the loop adds the Content-Type line, and the CRLF that opens
    // body closes the header block. The payload "DER" travels as "REVS", which lets the callback
    // below tell decoded from raw bytes.
    const std::string head = "From: a@x\r\nContent-Transfer-Encoding: base64\r\n";
    const std::string body = "\r\n" + b64("DER") + "\r\n";
    // The last three flags are the expected outcome. Recipients from the backend mean encryption,
    // NotApplicable leads on to signature verification, NoContent gives nothing, and plain bytes
    // give inner content without a signature. In the signed-data case the recipients {"never"} are
    // bait: had they been asked for, encryption would show up.
    struct Case {
        const char* what;
        std::string content_type;
        std::optional<std::vector<std::string>> enveloped;
        UnsignedContent unsigned_content;
        bool encryption, signature, inner;
    } cases[] = {
        {"enveloped without smime-type", "application/pkcs7-mime; name=smime.p7m", std::vector<std::string>{"CN=Ann · 01"},
         NotApplicable{}, true, false, false},
        {"signed data without smime-type", "application/x-pkcs7-mime", std::nullopt, NotApplicable{}, false, true, true},
        {"smime-type signed-data is not asked for recipients", "application/pkcs7-mime; smime-type=Signed-Data",
         std::vector<std::string>{"never"}, NotApplicable{}, false, true, true},
        {"compressed data", "application/pkcs7-mime; smime-type=compressed-data", std::nullopt, NoContent{}, false,
         false, false},
        {"signed data without signers", "application/pkcs7-mime", std::nullopt,
         std::vector<std::uint8_t>{'h', 'i'}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env e;
        e.backend->enveloped = c.enveloped;
        // The EXPECT inside runs just when the analysis gets as far as asking for unsigned
        // content, so the enveloped case does not depend on it.
        e.backend->unsigned_content = [&](ByteView der) {
            EXPECT_EQ(std::string(der.begin(), der.end()), "DER");  // transfer-decoded first
            return c.unsigned_content;
        };
        // A failed check that still carries content. The signed cases expect both a signature and
        // inner, so a bad signature must not make the mail's content disappear.
        e.backend->smime = [](ByteView) {
            SmimeVerification v;
            v.check.status = SigStatus::Invalid;
            v.check.reason = Reason::BadSignature;
            v.content = std::vector<std::uint8_t>{'x'};
            return v;
        };
        const auto a = analyse(e, head + "Content-Type: " + c.content_type + "\r\n" + body);
        // Tests the summary before its member, so a mail without any summary counts as false
        // instead of dereferencing an empty optional.
        EXPECT_EQ(a.security && a.security->encryption, c.encryption);
        EXPECT_EQ(a.security && a.security->signature, c.signature);
        EXPECT_EQ(a.inner.has_value(), c.inner);
        if (c.encryption) {
            EXPECT_EQ(a.security->encryption->scheme, Scheme::Smime);
            EXPECT_EQ(a.security->encryption->recipients, *c.enveloped);
            EXPECT_TRUE(a.security->encryption->can_decrypt);
        }
    }
}

TEST(SecurityAnalysis, PgpMimeEncryption) {
    Env e;
    // Type and protocol are enough to report encryption, with the protocol compared regardless of
    // case. Without a boundary no payload part can be split off, so the recipient list stays
    // empty.
    const auto no_boundary =
        analyse(e, "From: a@x\r\nContent-Type: multipart/encrypted; protocol=\"Application/PGP-Encrypted\"\r\n\r\nx\r\n");
    ASSERT_TRUE(no_boundary.security && no_boundary.security->encryption);
    EXPECT_EQ(no_boundary.security->encryption->scheme, Scheme::Openpgp);
    EXPECT_TRUE(no_boundary.security->encryption->recipients.empty());
    EXPECT_FALSE(no_boundary.security->encryption->inline_);

    // A session-key packet (tag 1, v3) for key 0102030405060708 and one for the anonymous all-zero id.
    std::string packets;
    // Both ids must be exactly 8 bytes. The second is built by count because a literal would end
    // at its first zero byte.
    for (const std::string& id : {std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), std::string(8, '\0')}) {
        // Version byte 3, the 8-byte key id, one algorithm byte and 4 filler bytes make 14 bytes.
        const std::string body = std::string("\x03", 1) + id + "\x01" + std::string(4, 'k');
        // 0xC1 is the new packet format (0xC0) with tag 1. The 14-byte body fits a one-byte
        // length, since values below 192 need no more, so each packet takes 16 bytes and the two
        // together 32.
        packets += std::string("\xC1", 1) + static_cast<char>(body.size()) + body;
    }
    const std::string armoured = "-----BEGIN PGP MESSAGE-----\r\n\r\n" + b64(packets) + "\r\n-----END PGP MESSAGE-----\r\n";
    const std::string raw = "From: a@x\r\nContent-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
                            "boundary=e\r\n\r\n--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
                            "--e\r\nContent-Type: application/octet-stream\r\n\r\n" + armoured + "--e--\r\n";
    const auto a = analyse(e, raw);
    ASSERT_TRUE(a.security && a.security->encryption);
    // The key id comes back as 16 hex digits. The all-zero id names no key, so it must not appear
    // as a recipient.
    EXPECT_EQ(a.security->encryption->recipients, std::vector<std::string>{"0102030405060708"});

    // The detail points at the attachment carrying the payload.
    auto d = message_detail_from_raw(e.env(), 1, "INBOX", raw, false, false);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(d->security && d->security->encryption);
    EXPECT_TRUE(d->security->encryption->payload_attachment);

    // The structure is still multipart/encrypted, but the protocol parameter names another format,
    // and that alone must rule the mail out.
    const auto other_protocol = analyse(
        e, "From: a@x\r\nContent-Type: multipart/encrypted; protocol=\"application/pgp-signature\"; boundary=e\r\n\r\n"
           "--e\r\nContent-Type: text/plain\r\n\r\nx\r\n--e--\r\n");
    EXPECT_FALSE(other_protocol.security);
}

// Goes through message_detail_from_raw and not analyse, since the armoured block sits in the
// displayed text and not in a MIME structure. inline_ is what separates this result from the
// PGP/MIME one above.
TEST(SecurityAnalysis, InlinePgpBlockInTheTextBody) {
    Env e;
    auto d = message_detail_from_raw(e.env(), 1, "INBOX",
                                     "From: a@x\r\nContent-Type: text/plain\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n\r\n"
                                     "wV4D\r\n-----END PGP MESSAGE-----\r\n",
                                     false, false);
    ASSERT_TRUE(d.ok());
    ASSERT_TRUE(d->security && d->security->encryption);
    EXPECT_TRUE(d->security->encryption->inline_);
    EXPECT_EQ(d->security->encryption->scheme, Scheme::Openpgp);
}

TEST(SecurityAnalysis, AutocryptHeaders) {
    // Valid base64 but no OpenPGP key: the cases show that decodable data is enough to be
    // accepted. The 16 bytes encode to 24 characters ending in "==", so the parser must not cut
    // the value at a later equals sign.
    const std::string key = b64("not really a key");
    // A header counts when its address matches the sender after case and surrounding blanks are
    // evened out. An unknown attribute voids it unless the name starts with an underscore. Two
    // matching headers cancel each other even when identical, as there is no rule for picking one.
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::optional<std::string> sender;
        bool found;
        bool prefer = false;
    } cases[] = {
        {"one header", {"addr=ann@x.example; keydata=" + key}, "ann@x.example", true},
        {"address differs in case only", {"addr=Ann@X.example; prefer-encrypt=Mutual; keydata=" + key},
         " ANN@x.example", true, true},
        {"folded key data", {"addr=ann@x.example; keydata=" + key.substr(0, 4) + "\r\n " + key.substr(4)},
         "ann@x.example", true},
        {"underscore attribute", {"addr=ann@x.example; _extra=1; keydata=" + key}, "ann@x.example", true},
        {"unknown critical attribute", {"addr=ann@x.example; colour=red; keydata=" + key}, "ann@x.example", false},
        {"two candidates", {"addr=ann@x.example; keydata=" + key, "addr=ann@x.example; keydata=" + key},
         "ann@x.example", false},
        {"another address", {"addr=eve@x.example; keydata=" + key}, "ann@x.example", false},
        {"undecodable key", {"addr=ann@x.example; keydata=!!!"}, "ann@x.example", false},
        {"no sender", {"addr=ann@x.example; keydata=" + key}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env e;
        std::string raw = "From: a@x\r\n";
        // One header line per entry, so the case with two candidates really sends two Autocrypt
        // headers. The folded entry brings its own CRLF and space.
        for (const auto& h : c.headers) raw += "Autocrypt: " + h + "\r\n";
        raw += "Content-Type: text/plain\r\n\r\nhi\r\n";
        const auto a = analyse(e, raw, c.sender);
        // An ASSERT, because the lines below dereference autocrypt when a header was expected.
        ASSERT_EQ(a.security && a.security->autocrypt, c.found);
        if (!c.found) continue;
        EXPECT_EQ(a.security->autocrypt->addr, "ann@x.example");
        EXPECT_EQ(a.security->autocrypt->keydata, key);
        EXPECT_EQ(a.security->autocrypt->prefer_encrypt, c.prefer);
        EXPECT_FALSE(a.security->autocrypt->fingerprint);
    }
}

}  // namespace
}  // namespace velta::mail
