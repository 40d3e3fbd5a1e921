/*
 * Fills in a message's encryption record from its attachments or its text body. An existing record
 * gets its payload index by scheme and is returned without looking at the body. Otherwise an
 * armoured OpenPGP message in the body creates a new record, with recipients taken from its
 * packets.
 */
#include "mail/security/encryption_detection.h"

#include <string>

#include "mail/security/pgp/armour.h"
#include "mail/security/pgp/packets.h"
#include "mail/security/pgp/gpg_text.h"

namespace velta::mail {

namespace {

constexpr std::string_view kBegin = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view kEnd = "-----END PGP MESSAGE-----";

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "type/subtype" in lower case, without parameters or white space.
std::string media_type(std::string_view ct) {
    std::string_view s = ct.substr(0, ct.find(';'));
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return lower(out);
}

// Returns the position in atts of the first match; entries without a content type are skipped but
// still counted.
std::optional<std::uint64_t> openpgp_payload(const std::vector<AttachmentView>& atts) {
    for (std::size_t i = 0; i < atts.size(); ++i) {
        if (!atts[i].content_type) continue;
        const std::string t = media_type(*atts[i].content_type);
        // The subtype is left open, so "application/octet-stream" passes and the armour header
        // decides.
        if (t.substr(0, t.find('/')) != "application") continue;
        // The header must lie wholly within the first 200 bytes, so large attachments aren't
        // converted in full; min keeps short ones in range.
        const ByteView head = atts[i].contents.first(std::min<std::size_t>(200, atts[i].contents.size()));
        if (gpg_text(head).find(kBegin) != std::string::npos) return i;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> smime_payload(const std::vector<AttachmentView>& atts) {
    for (std::size_t i = 0; i < atts.size(); ++i) {
        if (!atts[i].content_type) continue;
        const std::string t = media_type(*atts[i].content_type);
        if (t == "application/pkcs7-mime" || t == "application/x-pkcs7-mime") return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MailSecurity> security_detect_encryption(std::optional<MailSecurity> security,
                                                       const std::vector<AttachmentView>& attachments,
                                                       const std::optional<std::string_view>& text_body) {
    if (security && security->encryption) {
        Encryption& e = *security->encryption;
        // Overwrites the index even when nothing matches, leaving it empty; an inline OpenPGP
        // record is left as it is.
        if (e.scheme == Scheme::Openpgp && !e.inline_) e.payload_attachment = openpgp_payload(attachments);
        else if (e.scheme == Scheme::Smime) e.payload_attachment = smime_payload(attachments);
        return security;
    }
    if (text_body && text_body->find(kBegin) != std::string_view::npos &&
        text_body->find(kEnd) != std::string_view::npos) {
        Encryption e;
        e.scheme = Scheme::Openpgp;
        const ByteView raw(reinterpret_cast<const std::uint8_t*>(text_body->data()), text_body->size());
        // If the armour can't be decoded, the record is still made, without recipients filled in.
        if (auto binary = pgp_dearmor(raw)) e.recipients = pgp_recipient_key_ids(pgp_list_packets(*binary));
        e.can_decrypt = true;
        e.inline_ = true;
        // A security record that merely lacked encryption keeps its other fields.
        if (!security) security = MailSecurity{};
        security->encryption = std::move(e);
    }
    return security;
}

}  // namespace velta::mail
