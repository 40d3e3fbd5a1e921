// Whether a listed mail arrived encrypted, from its body structure and the
// first bytes of its first MIME section (BODY[1]).
#include "mail/imap/encryption_mark.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace velta::imap {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// A plain part has no children and no disposition. Leaving out the encoding keeps it nullopt,
// which stands for a part that names no transfer encoding, as in the authenticated enveloped and
// certificates rows.
BodyStructure part(std::string type, std::string subtype, Params params = {},
                   std::optional<std::string> encoding = std::nullopt) {
    BodyStructure b;
    b.type = std::move(type);
    b.subtype = std::move(subtype);
    b.params = std::move(params);
    b.encoding = std::move(encoding);
    return b;
}

// Goes through part(), so the encoding stays nullopt. The order of the children carries meaning in
// the table: an encrypted child counts when it comes first and not when it follows a text part.
BodyStructure multipart(std::string subtype, Params params, std::vector<BodyStructure> parts) {
    BodyStructure b = part("multipart", std::move(subtype), std::move(params));
    b.parts = std::move(parts);
    return b;
}

// Takes the structure by value, so a shared constant such as enveloped stays without a disposition
// and can be used both ways. In a multipart/mixed the attachment disposition turns the result from
// true to false, while as the whole body it changes nothing.
BodyStructure disposed(BodyStructure b, std::string disposition) {
    b.disposition = std::move(disposition);
    return b;
}

// The length comes from the list and not from a terminator, so the bytes arrive in the string
// exactly as listed.
std::string bytes(std::initializer_list<std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// The start of a ContentInfo: BER with an indefinite length, then DER with a
// two-byte length, each followed by a little of its content.
const std::string kEnvelopedBer =
    bytes({0x30, 0x80, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03, 0xA0, 0x80, 0x30, 0x80});
const std::string kSignedDer =
    bytes({0x30, 0x82, 0x05, 0x10, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02, 0xA0, 0x82});
const std::string kAuthEnvelopedDer = bytes({0x30, 0x81, 0x90, 0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                             0x01, 0x09, 0x10, 0x01, 0x17, 0xA0, 0x81});

// The cast lets the encoder read the string's characters as bytes without a copy. The result is
// what BODY[1] would hold for a part sent in base64.
std::string b64(const std::string& raw) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

// The structure decides wherever it can, and the bytes are a fallback for a part without
// smime-type. The opaque signed row shows the precedence: its head is an enveloped one, yet the
// signed-data parameter keeps the answer false. Missing, cut or undecodable bytes also give false,
// so doubt never sets the mark.
TEST(EncryptionMark, FromTheStructure) {
    const BodyStructure text = part("text", "plain", {{"charset", "utf-8"}});
    const BodyStructure enveloped = part("application", "pkcs7-mime",
                                         {{"smime-type", "enveloped-data"}, {"name", "smime.p7m"}}, "base64");
    // With no smime-type the answer hangs on the head alone. This one tree gives true with the
    // enveloped bytes and false with the signed ones, with no bytes, with text that is not base64,
    // and with a head cut to 9 bytes. Nine bytes make 12 base64 characters without padding, so
    // that row tests short content and not broken encoding.
    const BodyStructure untyped_p7m = part("application", "x-pkcs7-mime", {{"name", "smime.p7m"}}, "base64");
    // The protocol parameter is what counts here: the row with another protocol has the same
    // multipart/encrypted type and wants false.
    const BodyStructure pgp_encrypted = multipart(
        "encrypted", {{"protocol", "application/pgp-encrypted"}, {"boundary", "b"}},
        {part("application", "pgp-encrypted"), part("application", "octet-stream", {{"name", "encrypted.asc"}})});
    struct Case {
        const char* what;
        BodyStructure tree;
        // nullopt means the bytes were not fetched, which is a different input from bytes that
        // turn out unusable.
        std::optional<std::string> head;
        bool want;
    } cases[] = {
        {"enveloped S/MIME as the whole body", disposed(enveloped, "attachment"), std::nullopt, true},
        {"its older type name, the parameter in capitals",
         part("application", "X-PKCS7-MIME", {{"SMIME-TYPE", "Enveloped-Data"}}, "base64"), std::nullopt, true},
        {"authenticated enveloped data", part("application", "pkcs7-mime", {{"smime-type", "authEnveloped-data"}}),
         std::nullopt, true},
        {"opaque signed S/MIME", part("application", "pkcs7-mime", {{"smime-type", "signed-data"}}, "base64"),
         b64(kEnvelopedBer), false},
        {"certificates only", part("application", "pkcs7-mime", {{"smime-type", "certs-only"}}), std::nullopt, false},
        {"clear-signed S/MIME",
         multipart("signed", {{"protocol", "application/pkcs7-signature"}},
                   {text, disposed(part("application", "pkcs7-signature"), "attachment")}),
         std::nullopt, false},
        {"OpenPGP/MIME encrypted", pgp_encrypted, "Version: 1\r\n", true},
        {"a multipart/encrypted of another protocol",
         multipart("encrypted", {{"protocol", "application/other"}}, {text}), std::nullopt, false},
        {"an ordinary mail with a .p7m file",
         multipart("mixed", {{"boundary", "b"}}, {text, disposed(enveloped, "attachment")}), std::nullopt, false},
        {"a .p7m file sent first", multipart("mixed", {}, {disposed(enveloped, "attachment"), text}), b64(kEnvelopedBer),
         false},
        {"the envelope first, a list's footer after it", multipart("mixed", {}, {enveloped, text}), std::nullopt, true},
        {"OpenPGP/MIME first, a footer after it", multipart("mixed", {}, {pgp_encrypted, text}), std::nullopt, true},
        {"an envelope inside a forwarded part", multipart("mixed", {}, {text, multipart("mixed", {}, {enveloped})}),
         std::nullopt, false},
        {"no smime-type: the content type says enveloped", untyped_p7m, b64(kEnvelopedBer), true},
        {"no smime-type: authenticated enveloped, in binary",
         part("application", "pkcs7-mime", {}, "binary"), kAuthEnvelopedDer, true},
        {"no smime-type: the content type says signed", untyped_p7m, b64(kSignedDer), false},
        {"no smime-type and no bytes", untyped_p7m, std::nullopt, false},
        {"no smime-type, the bytes cut inside the type", untyped_p7m, b64(kEnvelopedBer.substr(0, 9)), false},
        {"no smime-type, not base64", untyped_p7m, "@@@@", false},
        {"plain text", text, "Hello", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table owns a string while the function takes an optional view, hence the conversion
        // by hand. The view points into c.head, which outlives the call.
        EXPECT_EQ(structure_arrived_encrypted(c.tree, c.head ? std::optional<std::string_view>(*c.head) : std::nullopt),
                  c.want);
    }
}

}  // namespace
}  // namespace velta::imap
