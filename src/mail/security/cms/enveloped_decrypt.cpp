/*
 * Opens S/MIME enveloped mail with one of the user's identities. The message is parsed into an
 * Envelope of views, a recipient is matched to an identity, that identity's private key recovers
 * the content key, and the content is decrypted by CBC or GCM. Missing MIME headers are then put
 * in front of the plaintext and the text goes to the normal mail parser. Each stage returns its
 * own failure kind, so the order of the checks decides what the user is told. The message bytes
 * must stay alive throughout, since most of the parsed data points into them.
 */
#include "mail/security/cms/enveloped_decrypt.h"

#include <algorithm>
#include <string>

#include "mail/detail/decrypt.h"
#include "mail/security/certificate_lists.h"
#include "mail/security/cms/content_cipher.h"
#include "mail/security/cms/content_info.h"
#include "mail/security/cms/encrypted_content.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/mime/ensure_mime_headers.h"

namespace velta::mail {

namespace {

using Failure = SmimeDecryptFailure;

// Room before the plaintext for the From line (besides the sender) and the
// line ends a rewritten header may add; a header that needs more is copied.
constexpr std::size_t kHeaderRoom = 256;

// The form of std::equal with both ends also compares the lengths, so a prefix does not match.
bool same_bytes(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Move this, do not copy it: `encrypted_content` may point into `joined_content`. Moving a vector
// keeps its heap buffer, whereas a copy would still point into the buffer of the original.
struct Envelope {
    bool authenticated = false;
    std::vector<KeyTransRecipient> key_trans;
    std::vector<std::string> other_kinds;  // names of recipients we cannot use, in message order
    std::string cipher_oid;
    std::optional<DerElement> cipher_parameters;
    // A view into the message for the usual primitive encoding; the joined
    // pieces of a constructed one are held in `joined_content`.
    ByteView encrypted_content;
    std::vector<std::uint8_t> joined_content;
    // Tag and length are included because the additional authenticated data is built from the
    // whole element.
    std::optional<ByteView> auth_attrs;  // the whole [1] element
    ByteView mac;
};

// Any missing or misplaced field gives none, which read_envelope turns into a malformed message.
std::optional<KeyTransRecipient> read_key_trans(const DerElement& info) {
    ByteView c = info.content;
    if (!der_expect(c, 0x02)) return std::nullopt;
    auto rid = der_next(c);
    if (rid.step != DerStep::Element) return std::nullopt;
    KeyTransRecipient r;
    if (rid.element.tag == 0x80) {
        // The issuer is not set on this path; cms_find_recipient takes that as the sign to compare
        // key identifiers.
        r.serial_or_key_id = rid.element.content;
    } else if (rid.element.tag == 0x30) {
        ByteView ias = rid.element.content;
        auto issuer = der_expect(ias, 0x30);
        auto serial = issuer ? der_expect(ias, 0x02) : std::nullopt;
        if (!serial) return std::nullopt;
        // The whole issuer element is kept, header included, to be compared byte for byte with the
        // certificate's issuer.
        r.issuer = issuer->raw;
        r.serial_or_key_id = serial->content;
    } else {
        return std::nullopt;
    }
    auto alg = der_expect(c, 0x30);
    auto key = alg ? der_expect(c, 0x04) : std::nullopt;
    if (!key) return std::nullopt;
    r.key_encryption_algorithm = *alg;
    r.encrypted_key = key->content;
    return r;
}

std::string other_kind_name(std::uint8_t tag) {
    switch (tag) {
        case 0xA1: return "ECDH (KeyAgreeRecipientInfo)";
        case 0xA2: return "KEKRecipientInfo";
        case 0xA3: return "PasswordRecipientInfo";
        default: return "OtherRecipientInfo";
    }
}

// Reads the fields in their fixed order, each call moving the view forward. Unlike
// cms_enveloped_recipients it is strict: one damaged recipient rejects the message, even if
// another one would match.
std::variant<Envelope, Failure> read_envelope(ByteView message) {
    auto info = cms_parse_content_info(message);
    if (!info) return Failure::malformed();
    Envelope env;
    if (info->content_type == kOidAuthEnvelopedData)
        env.authenticated = true;
    else if (info->content_type != kOidEnvelopedData)
        return Failure::malformed();

    ByteView outer = info->content.content;
    auto body = der_expect(outer, 0x30);
    if (!body) return Failure::malformed();
    ByteView c = body->content;
    if (!der_expect(c, 0x02)) return Failure::malformed();
    // The optional originator information is stepped over; nothing in it is used.
    if (!c.empty() && c[0] == 0xA0) {
        if (der_next(c).step != DerStep::Element) return Failure::malformed();
    }
    auto recipients = der_expect(c, 0x31);
    if (!recipients) return Failure::malformed();
    auto content_info = der_expect(c, 0x30);
    if (!content_info) return Failure::malformed();
    // Only the authenticated form has attributes and a tag, and they follow the encrypted content.
    if (env.authenticated) {
        auto attrs = der_optional(c, 0xA1);
        if (attrs.presence == DerPresence::Error) return Failure::malformed();
        if (attrs.presence == DerPresence::Present) env.auth_attrs = attrs.element.raw;
        auto mac = der_expect(c, 0x04);
        if (!mac) return Failure::malformed();
        env.mac = mac->content;
    }

    ByteView r = recipients->content;
    for (;;) {
        auto next = der_next(r);
        if (next.step == DerStep::End) break;
        if (next.step == DerStep::Malformed) return Failure::malformed();
        if (next.element.tag == 0x30) {
            auto kt = read_key_trans(next.element);
            if (!kt) return Failure::malformed();
            env.key_trans.push_back(*kt);
        } else {
            // Kept by name so that the final error can say which kind of recipient the message
            // used.
            env.other_kinds.push_back(other_kind_name(next.element.tag));
        }
    }

    ByteView eci = content_info->content;
    if (!der_expect(eci, 0x06)) return Failure::malformed();
    auto alg = der_expect(eci, 0x30);
    if (!alg) return Failure::malformed();
    // CMS allows the content to be absent, but then there is nothing to decrypt, so the end of the
    // data counts as malformed here.
    auto encrypted = der_next(eci);
    if (encrypted.step != DerStep::Element) return Failure::malformed();
    if (encrypted.element.tag == 0x80) {
        env.encrypted_content = encrypted.element.content;
    } else {
        auto bytes = der_implicit_octets(encrypted.element);
        if (!bytes) return Failure::malformed();
        env.joined_content = std::move(*bytes);
        env.encrypted_content = ByteView(env.joined_content);
    }

    ByteView a = alg->content;
    auto oid = der_expect(a, 0x06);
    if (!oid) return Failure::malformed();
    env.cipher_oid = der_oid_to_string(oid->content);
    // Missing parameters are not an error yet; smime_decrypt_enveloped refuses them after the key
    // has been recovered.
    auto params = der_next(a);
    if (params.step == DerStep::Malformed) return Failure::malformed();
    if (params.step == DerStep::Element) env.cipher_parameters = params.element;
    return env;
}

// Lengths are in bytes. CBC identifiers give none, so a CBC cipher inside AuthEnvelopedData is
// reported as unsupported.
std::optional<std::size_t> gcm_key_length(std::string_view oid) {
    if (oid == "2.16.840.1.101.3.4.1.6") return 16;
    if (oid == "2.16.840.1.101.3.4.1.26") return 24;
    if (oid == "2.16.840.1.101.3.4.1.46") return 32;
    return std::nullopt;
}

// Only a signature whose mathematics held says the CBC content was not
// changed; the trust reasons below concern the signer, not the bytes.
bool cbc_integrity(const std::optional<SignatureCheck>& check) {
    // No signature, or one that covers only part of the mail, says nothing about the content as a
    // whole.
    if (!check || check->partial) return false;
    switch (check->status) {
        case SigStatus::Verified: return true;
        case SigStatus::Invalid: return false;
        case SigStatus::Unverifiable: break;
    }
    // A reason not listed counts as no proof, so a newly added one yields false until it is put
    // here.
    switch (check->reason) {
        case Reason::UnknownIssuer:
        case Reason::UntrustedCert:
        case Reason::Expired:
        case Reason::Revoked:
        case Reason::AddressMismatch:
        case Reason::UntrustedKey: return true;
        default: return false;
    }
}

}  // namespace

// The message's recipient order wins over the identity order. With recipients A and B, and
// identities B at 0 and A at 1, the result is A with position 1. It holds a pointer into
// `recipients`, which must outlive it.
std::optional<RecipientMatch> cms_find_recipient(
    std::span<const KeyTransRecipient> recipients,
    std::span<const std::pair<std::size_t, ParsedCertificate>> certificates,
    std::span<const storage::SmimeIdentity> identities) {
    for (const auto& r : recipients) {
        for (const auto& [position, cert] : certificates) {
            // The position indexes `identities`, not `certificates`, since certificates that did
            // not parse are missing from the latter.
            if (position >= identities.size()) continue;
            const bool match = r.issuer ? same_bytes(*r.issuer, cert.issuer_der) &&
                                              same_bytes(r.serial_or_key_id, cert.serial)
                                        : cert.subject_key_id && same_bytes(*cert.subject_key_id, r.serial_or_key_id);
            if (match) return RecipientMatch{&r, position};
        }
    }
    return std::nullopt;
}

// The attributes are sent with the tag [1] but authenticated as a SET OF, so the first byte goes
// from A1 to 31 while length and content stay the same. With the tag as sent, the GCM check would
// fail.
std::vector<std::uint8_t> cms_auth_attrs_aad(ByteView raw_auth_attrs) {
    std::vector<std::uint8_t> out(raw_auth_attrs.begin(), raw_auth_attrs.end());
    if (!out.empty()) out[0] = 0x31;
    return out;
}

std::variant<DecryptedMail, SmimeDecryptFailure> smime_decrypt_enveloped(
    const DetailEnv& env, ByteView message, std::span<const storage::SmimeIdentity> identities,
    std::string_view sender) {
    // Tested before the message is read, so a user without identities gets this answer even for a
    // damaged message.
    if (identities.empty()) return Failure{SmimeDecryptError::NoCertificate, std::nullopt};
    auto read = read_envelope(message);
    if (auto* f = std::get_if<Failure>(&read)) return *f;
    Envelope& e = std::get<Envelope>(read);

    // The cipher is checked before any private key is used, and the length found here is what the
    // key transport is asked for.
    const std::optional<std::size_t> key_length =
        e.authenticated ? gcm_key_length(e.cipher_oid) : cms_cbc_key_length(e.cipher_oid);
    if (!key_length) return Failure::unsupported(cms_algorithm_display_name(e.cipher_oid));

    const auto certificates = parse_identity_certificates(identities);
    const auto match = cms_find_recipient(e.key_trans, certificates, identities);
    if (!match) {
        // A message with just a key agreement recipient reports "ECDH (KeyAgreeRecipientInfo)" as
        // unsupported. If there is at least one key transport recipient, or no recipient at all,
        // the answer is that the user is not a recipient.
        if (!e.key_trans.empty() || e.other_kinds.empty())
            return Failure{SmimeDecryptError::NotRecipient, std::nullopt};
        return Failure::unsupported(e.other_kinds.front());
    }

    auto key = cms_key_transport_decrypt(identities[match->identity].key_pkcs8.bytes(), *match->recipient,
                                         *key_length);
    if (auto* f = std::get_if<Failure>(&key)) return *f;
    const SecretBytes& cek = std::get<SecretBytes>(key);
    if (!e.cipher_parameters) return Failure::malformed();

    // Decrypted behind room for the From line and the kept headers, which
    // then take the place of the entity's own: the content is not copied.
    const std::size_t room = kHeaderRoom + sender.size();
    WipedBuffer plaintext;
    if (e.authenticated) {
        auto params = cms_gcm_parameters(*e.cipher_parameters);
        if (auto* f = std::get_if<Failure>(&params)) return *f;
        const auto& gcm = std::get<GcmParameters>(params);
        // Without attributes the additional data is empty, and the GCM routine skips that step.
        const std::vector<std::uint8_t> aad =
            e.auth_attrs ? cms_auth_attrs_aad(*e.auth_attrs) : std::vector<std::uint8_t>{};
        if (auto f = cms_gcm_decrypt_into(cek.bytes(), gcm.nonce, gcm.tag_length, e.encrypted_content, e.mac, aad,
                                          room, plaintext))
            return *f;
    } else {
        // For CBC the parameters are just the IV as an OCTET STRING; its length is checked by the
        // decryption.
        if (e.cipher_parameters->tag != 0x04) return Failure::malformed();
        if (!cms_cbc_decrypt_into(e.cipher_oid, cek.bytes(), e.cipher_parameters->content, e.encrypted_content, room,
                                  plaintext))
            return Failure::failed();
    }

    // Declared outside the branch because `text` may point into it until the mail has been parsed.
    SecretBytes copied;  // only when the headers did not fit the room
    std::string_view text;
    // The value is the offset in the buffer at which the finished text starts, so the unused part
    // of the room is left out.
    if (auto at = ensure_mime_headers_in_place(plaintext.bytes(), room, sender)) {
        text = std::string_view(reinterpret_cast<const char*>(plaintext.view().data()) + *at, plaintext.size() - *at);
    } else {
        // The copy has to be made before the wipe, which frees the bytes it is read from.
        copied = ensure_mime_headers(plaintext.view().subspan(room), sender, false);
        plaintext.wipe();
        text = std::string_view(reinterpret_cast<const char*>(copied.bytes().data()), copied.size());
    }
    auto mail = decrypted_detail_from_raw(env, text);
    if (!mail) return Failure{SmimeDecryptError::Malformed, mail.error().inner()};
    // GCM has already verified its tag by now. CBC gives no such proof, so there the signature
    // found inside the decrypted mail decides.
    mail->integrity = e.authenticated || cbc_integrity(mail->signature);
    return std::move(*mail);
}

}  // namespace velta::mail
