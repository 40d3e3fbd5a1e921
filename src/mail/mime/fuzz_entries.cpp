/*
 * Feeds arbitrary bytes to the mail decoders and discards the results, so a run shows only whether
 * they return. The entries that start with parse_message do nothing further when it gives no
 * message.
 */
#include "mail/mime/fuzz_entries.h"

#include "mail/mime/charset.h"
#include "mail/mime/compressed_rtf.h"
#include "mail/mime/digest.h"
#include "mail/mime/encoded_words.h"
#include "mail/mime/flowed.h"
#include "mail/mime/mail_meta.h"
#include "mail/mime/message_content.h"
#include "mail/mime/rtf_text.h"
#include "mail/mime/tnef.h"
#include "mail/mime/transfer_encoding.h"
#include "mail/security/b64_lenient.h"

namespace velta::mail::fuzz {

void parse_and_extract(std::string_view bytes) {
    if (auto m = parse_message(bytes)) {
        (void)extract_message_contents(*m, false);
        (void)extract_message_contents(*m, true);
    }
}

void encoded_words(std::string_view bytes) { (void)decode_header_text(bytes); }

void transfer_decoding(std::string_view bytes) {
    (void)decode_quoted_printable(bytes);
    (void)b64_decode_lenient(bytes);
}

void charsets(std::string_view bytes) {
    // The first byte picks the label, the rest is the text.
    static constexpr std::string_view kLabels[] = {"utf-8", "utf-16le", "utf-16be", "gb18030", "big5",
                                                   "shift_jis", "euc-jp", "iso-2022-jp", "euc-kr",
                                                   "windows-1252", "koi8-u", "x-user-defined"};
    // Needed before bytes[0] is read, since an empty view has no first byte.
    if (bytes.empty()) return;
    // The remainder keeps the index inside the table: byte 0x41 is 65, and 65 % 12 is 5, which
    // selects shift_jis.
    const auto label = kLabels[static_cast<unsigned char>(bytes[0]) % std::size(kLabels)];
    (void)decode_charset(label, bytes.substr(1));
}

void flowed(std::string_view bytes) {
    (void)flowed_decode(bytes, false);
    (void)flowed_decode(bytes, true);
    (void)flowed_encode(bytes);
}

void rtf(std::string_view bytes) {
    // The input is tried both as compressed and as plain RTF, so a sample that does not decompress
    // still exercises rtf_to_text.
    if (auto r = decompress_rtf(bytes)) (void)rtf_to_text(*r);
    (void)rtf_to_text(bytes);
}

void tnef(std::string_view bytes) {
    (void)tnef_decode(bytes, 0);
    (void)mapi_properties(bytes);
}

void digest(std::string_view bytes) {
    // Up to 64 leading bytes double as the preamble; substr stops at the end of shorter input.
    if (auto m = parse_message(bytes)) (void)render_digest(std::string(bytes.substr(0, 64)), {digest_entry(*m)});
}

void metadata(std::string_view bytes) {
    if (auto m = parse_message(bytes)) (void)extract_mail_meta(*m);
}

}  // namespace velta::mail::fuzz
