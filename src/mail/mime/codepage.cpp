/*
 * Turns a Windows code page number into a function that decodes bytes to UTF-8. The number becomes
 * a label, the label an encoding name, and the returned function keeps its own copy of that name.
 */
#include "mail/mime/codepage.h"

#include "mail/mime/charset.h"
#include "text/utf8_lossy.h"
#include "mail/security/latin1.h"

namespace velta::mail {
namespace {

std::string label_for(std::uint32_t cp) {
    if (cp == 874) return "windows-874";
    if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
    if (cp == 932) return "shift_jis";
    if (cp == 936) return "gbk";
    if (cp == 949) return "euc-kr";
    if (cp == 950) return "big5";
    if (cp == 20866) return "koi8-r";
    // For example, 28592 gives "iso-8859-2".
    if (cp >= 28591 && cp <= 28599) return "iso-8859-" + std::to_string(cp - 28590);
    return "windows-1252";
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) { return utf8_lossy(bytes); }
std::string decode_latin1(std::string_view bytes) { return latin1_to_utf8(bytes); }

TextDecoder codepage_decoder(std::uint32_t cp) {
    if (cp == 65001) return decode_utf8_lossy;
    std::string encoding(encoding_for_label(label_for(cp)).value_or("windows-1252"));
    // This trial call shows whether the encoding has a decoder at all; if not, windows-1252 and
    // then decode_latin1 take its place.
    if (!decode_with_encoding(encoding, "")) encoding = "windows-1252";
    if (!decode_with_encoding(encoding, "")) return decode_latin1;
    return [encoding](std::string_view bytes) {
        return decode_with_encoding(encoding, bytes).value_or(std::string());
    };
}

}  // namespace velta::mail
