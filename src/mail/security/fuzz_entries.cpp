/*
 * Feeds raw bytes to the security parsers and aborts when a checked view points outside the input.
 * Inputs are passed on without copying, so the pointers of returned views can be compared with the
 * input's own range. DER elements are walked recursively, since nested content comes back as views
 * too. Rejected input doesn't abort; it just ends or skips that part of the entry.
 */
#include "mail/security/fuzz_entries.h"

#include <cstdlib>
#include <span>

#include "mail/security/cms/content_info.h"
#include "mail/security/cms/unsigned_content.h"
#include "mail/security/cms/signed_data.h"
#include "mail/security/der/der_element.h"
#include "mail/security/pgp/armour.h"
#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/pgp/packets.h"
#include "mail/security/pkcs12/pkcs12_import.h"
#include "mail/security/x509/parsed_certificate.h"

namespace velta::mail::fuzz {

namespace {

ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// A view handed out by a reader lies inside what it read.
void inside(ByteView whole, ByteView part) {
    // An empty view may carry a null or unrelated pointer, so its position says nothing.
    if (part.empty()) return;
    if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}
void inside(std::string_view whole, std::string_view part) { inside(bytes_of(whole), bytes_of(part)); }

// Every element of a run, and those inside constructed ones, to the bound.
void walk(ByteView whole, ByteView run, unsigned depth) {
    // At most 256 siblings are visited in one run; later ones are left unread.
    for (int n = 0; n < 256 && !run.empty(); ++n) {
        auto e = der_read_element(run);
        // A consumed count beyond the run would make subspan undefined, and a count of 0 would
        // read the same element again.
        if (!e || e->consumed == 0 || e->consumed > run.size()) return;
        inside(whole, e->content);
        inside(whole, e->raw);
        // Bit 0x20 marks a constructed encoding, whose content is itself a run of elements. whole
        // stays the outermost input, so nested views are checked against that.
        if ((e->tag & 0x20) && depth < kDerMaxDepth) walk(whole, e->content, depth + 1);
        run = run.subspan(e->consumed);
    }
}

}  // namespace

void der(std::string_view bytes) {
    const ByteView whole = bytes_of(bytes);
    walk(whole, whole, 0);
    // The walk doesn't reach this function, so the first element is tried here whatever its tag.
    if (auto e = der_read_element(whole)) (void)der_octet_string_bytes(*e);
}

void x509(std::string_view bytes) {
    const ByteView whole = bytes_of(bytes);
    auto c = der_parse_certificate(whole);
    if (!c) return;
    // These fields must stay slices of the input; one that held its own storage would trip the
    // abort.
    for (ByteView v : {c->der, c->serial, c->issuer_der, c->public_key, c->spki_der}) inside(whole, v);
    if (c->subject_key_id) inside(whole, *c->subject_key_id);
}

void cms(std::string_view bytes) {
    const ByteView whole = bytes_of(bytes);
    if (auto ci = cms_parse_content_info(whole)) inside(whole, ci->content.raw);
    if (auto sd = cms_parse_signed_data(whole))
        for (ByteView cert : sd->certificates) inside(whole, cert);
    (void)cms_enveloped_recipients(whole);
    (void)cms_unsigned_content(whole);
}

void pkcs8(std::string_view bytes) { (void)pkcs8_key_modulus(bytes_of(bytes)); }

void pkcs12(std::string_view bytes) { (void)pkcs12_import(bytes_of(bytes), "password"); }

void pgp_packets(std::string_view bytes) {
    const ByteView whole = bytes_of(bytes);
    const auto packets = pgp_list_packets(whole);
    for (const auto& p : packets) {
        inside(whole, p.body);
        (void)pgp_key_fingerprint(p.body);
    }
    (void)pgp_recipient_key_ids(packets);
}

void pgp_dearmor(std::string_view bytes) {
    // Qualified because the plain name would find this function instead.
    if (auto data = mail::pgp_dearmor(bytes_of(bytes))) (void)pgp_list_packets(*data);
}

void gpg_status(std::string_view bytes) {
    for (const auto& line : gpg_status_lines(bytes))
        for (std::string_view field : line) inside(bytes, field);
    for (std::string_view line : text_lines(bytes)) inside(bytes, line);
    (void)decryption_succeeded(bytes);
    (void)signer_fingerprint(bytes);
}

void gpg_colons(std::string_view bytes) {
    // text_lines hands out views, so a line and the fields cut from it are both tested against the
    // full listing.
    for (std::string_view line : text_lines(bytes)) {
        inside(bytes, line);
        for (std::string_view field : colon_fields(line)) {
            inside(bytes, field);
            (void)gpg_colon_unescape(field);
        }
    }
    (void)listing_fingerprints(bytes);
    (void)choose_key_from_listing(bytes, "alice@example.org", false);
    if (auto email = uid_email(bytes)) (void)uid_display_name(bytes);
}

}  // namespace velta::mail::fuzz
