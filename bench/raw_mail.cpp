/*
 * Turns records of the mail corpus into complete raw messages with headers, MIME structure and
 * transfer encodings. The index modulo 20 picks the shape, so a run of consecutive indexes gives a
 * fixed mix of charsets, nested multiparts, attachments and embedded messages. Text is first
 * converted to the target charset, then transfer-encoded, and finally joined to a header block
 * that the chosen shape completes. Random attachment bytes come from a generator seeded with the
 * index, so they do not depend on which messages were built before.
 */
#include "raw_mail.h"

#include <iconv.h>

#include <random>
#include <span>
#include <stdexcept>

#include "../tests/mail/mime/tnef_builder.h"
#include "core/base64.h"

namespace velta::bench {
namespace {

// UTF-8 text in another charset; characters it lacks become '?'.
std::string encode_to(const char* charset, const std::string& utf8) {
    // TRANSLIT lets iconv try a near equivalent first, so the '?' below is left for what still
    // fails. There is no final flushing call, which is fine for the charsets used here; one with
    // shift states, such as ISO-2022-JP, would need it.
    iconv_t cd = iconv_open((std::string(charset) + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot write this charset");
    // Four output bytes per input byte plus 16 is ample, which matters because the loop takes a
    // failure to mean an unconvertible sequence and not a full buffer.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* o = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0) {
        // iconv moves the pointers and counters past what it has converted, even when it fails. A
        // result other than -1 means the whole input is done.
        if (iconv(cd, &in, &in_left, &o, &out_left) != static_cast<std::size_t>(-1)) break;
        // An unconvertible sequence: write '?' and step over one UTF-8 character.
        *o++ = '?';
        --out_left;
        // Steps at least one byte, so the loop always advances, then skips continuation bytes of
        // the form 10xxxxxx. For the euro sign, E2 82 AC, it passes E2, then 82 and AC, and stops
        // at the next character.
        do {
            ++in;
            --in_left;
        } while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
    iconv_close(cd);
    // out_left is the unused room: 10 input bytes give a buffer of 56, and with 46 left the result
    // is cut to 10.
    out.resize(out.size() - out_left);
    return out;
}

// Breaks base64 into lines of 76 characters, the MIME limit; 114 bytes become 152 characters, so
// two full lines. The last line ends with CRLF too, so callers can put a boundary straight after
// it. Empty input gives an empty string.
std::string b64_lines(std::string_view bytes) {
    const std::string flat = base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::string out;
    out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
    for (std::size_t at = 0; at < flat.size(); at += 76) out.append(flat, at, 76).append("\r\n");
    return out;
}

std::string qp(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            out += "\r\n";
            col = 0;
            continue;
        }
        std::string piece;
        // A space stays as it is only when something follows it on the line. At the end of a line
        // or of the text it becomes =20, because mail transport may strip trailing blanks.
        if ((c >= 33 && c <= 126 && c != '=') || (c == ' ' && i + 1 < bytes.size() && bytes[i + 1] != '\n'))
            piece = static_cast<char>(c);
        else
            piece = {'=', hex[c >> 4], hex[c & 15]};
        // Content stops at 75 columns so that the soft break's '=' still fits in the limit of 76.
        // An escape is placed as one piece and never split: at column 74, "=3D" would reach 77 and
        // moves to the next line.
        if (col + piece.size() > 75) {
            out += "=\r\n";
            col = 0;
        }
        out += piece;
        col += piece.size();
    }
    return out;
}

// The bytes must already be in the named charset; nothing is converted here. A kind other than 'B'
// gives the Q form.
std::string encoded_word(const char* charset, char kind, const std::string& bytes) {
    if (kind == 'B') {
        std::string b = b64_lines(bytes);
        // An encoded word may not contain line breaks, so those added by b64_lines are taken out
        // again.
        std::erase(b, '\r');
        std::erase(b, '\n');
        return "=?" + std::string(charset) + "?B?" + b + "?=";
    }
    std::string q;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        // The underscore stands for a space in the Q form, so a real underscore has to be escaped:
        // "a_b c" becomes "a=5Fb_c".
        if (c == ' ') q += '_';
        else if (c >= 33 && c <= 126 && c != '=' && c != '?' && c != '_') q += static_cast<char>(c);
        else q += {'=', hex[c >> 4], hex[c & 15]};
    }
    return "=?" + std::string(charset) + "?Q?" + q + "?=";
}

// LF text with CRLF line ends, for 8bit bodies.
std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string flowed(const std::string& text) {
    std::string out;
    std::size_t col = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Counts bytes, not characters, and includes the space itself, so the first space that can
        // end a line is its 67th byte.
        ++col;
        if (text[i] == '\n') col = 0;
        else if (text[i] == ' ' && col > 66) {
            out += "\r\n";  // the space before the break marks a soft line
            col = 0;
        }
    }
    return crlf(out);
}

// Each 32-bit draw fills four bytes, lowest first, so the result does not depend on the machine's
// byte order. A remainder of one to three bytes stays zero: for n = 5,003 the last three.
std::string random_bytes(std::mt19937& rng, std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const std::uint32_t v = rng();
        out[i] = static_cast<char>(v);
        out[i + 1] = static_cast<char>(v >> 8);
        out[i + 2] = static_cast<char>(v >> 16);
        out[i + 3] = static_cast<char>(v >> 24);
    }
    return out;
}

const char* const kRussian = "Отчёт за квартал готов, цифры в приложении. ";
const char* const kJapanese = "四半期の報告書を添付します。よろしくお願いします。";


// Leaves the header block open. extra, or the text appended by the caller, must bring the content
// headers and the blank line. subject_field is inserted as given, so any encoding has to be done
// before.
std::string head(const CorpusMail& m, const std::string& subject_field, const std::string& extra) {
    return "From: " + m.from_name + " <" + m.from_addr + ">\r\nTo: Reader <reader@bench.example>\r\nSubject: " +
           subject_field + "\r\nMessage-ID: " + m.message_id + "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0100\r\n"
           "MIME-Version: 1.0\r\n" + extra;
}

std::string text_of(const CorpusMail& m) {
    if (m.body_text) return *m.body_text;
    return m.subject + "\n\n" + m.from_name;
}

// The fallbacks chain: a record with neither body yields its subject and sender name inside a
// paragraph.
std::string html_of(const CorpusMail& m) {
    if (m.body_html) return *m.body_html;
    return "<html><body><p>" + text_of(m) + "</p></body></html>";
}

// Starts with its own Content-Type header, so it can follow an open header block or a part
// delimiter. Plain text comes first because multipart/alternative lists the preferred form last.
// When nested, the boundary must differ from the enclosing one, as "alt" does inside "mix".
std::string alternative(const CorpusMail& m, const std::string& boundary) {
    return "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           qp(text_of(m)) + "\r\n--" + boundary +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64_lines(html_of(m)) +
           "--" + boundary + "--\r\n";
}

}  // namespace

std::string corpus_raw_mail(const MailCorpus& corpus, std::uint32_t i) {
    const CorpusMail m = corpus.mail(i);
    // Unsigned arithmetic, so large indexes wrap round harmlessly; index 1 gives the seed 40,510.
    std::mt19937 rng(i * 40503u + 7);
    const std::string utf8_subject = encoded_word("UTF-8", 'B', m.subject);
    switch (i % 20) {
        case 6:
        case 7: {
            const char* cs = i % 20 == 6 ? "ISO-8859-1" : "ISO-8859-15";
            // Conversion has to come before quoted-printable: é is then the single byte E9 and is
            // written =E9, where UTF-8 would give =C3=A9.
            const std::string body = encode_to(cs, text_of(m));
            return head(m, encoded_word(cs, 'Q', encode_to(cs, m.subject)),
                        "Content-Type: text/plain; charset=" + std::string(cs) +
                            "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n") + qp(body) + "\r\n";
        }
        case 8:
        case 9: {
            const char* cs = i % 20 == 8 ? "windows-1252" : "windows-1251";
            // The Russian sentence goes only into the windows-1251 mails; windows-1252 has no
            // Cyrillic letters.
            const std::string text = (i % 20 == 9 ? std::string(kRussian) : std::string()) + text_of(m);
            return head(m, encoded_word(cs, 'Q', encode_to(cs, m.subject)),
                        "Content-Type: text/plain; charset=" + std::string(cs) + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n") +
                   crlf(encode_to(cs, text)) + "\r\n";
        }
        case 10:
        case 11: {
            const bool russian = i % 20 == 10;
            const char* cs = russian ? "KOI8-R" : "Shift_JIS";
            const std::string native = russian ? kRussian : kJapanese;
            // The length is counted in UTF-8 bytes before conversion. The Japanese sentence has
            // 75, so eight copies reach 600 exactly, which become 400 bytes in Shift_JIS.
            std::string text;
            while (text.size() < 600) text += native;
            return head(m, encoded_word(cs, 'B', encode_to(cs, native)),
                        "Content-Type: text/plain; charset=" + std::string(cs) + "\r\nContent-Transfer-Encoding: base64\r\n\r\n") +
                   b64_lines(encode_to(cs, text + "\n" + text_of(m)));
        }
        case 12:
        case 13:
            return head(m, utf8_subject,
                        "Content-Type: text/plain; charset=utf-8; format=flowed\r\nContent-Transfer-Encoding: 8bit\r\n\r\n") +
                   flowed(text_of(m)) + "\r\n";
        case 14:
        case 15: {
            // The size, 5,000 to 39,999 bytes, is drawn before the content, as arguments are
            // evaluated before the call runs.
            const std::string image = random_bytes(rng, 5'000 + rng() % 35'000);
            const std::string cid = "img" + std::to_string(i) + "@bench.example";
            return head(m, utf8_subject, "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n") +
                   "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                   qp(html_of(m) + "<img src=\"cid:" + cid + "\">") + "\r\n--rel\r\nContent-Type: image/png\r\n"
                   "Content-Transfer-Encoding: base64\r\nContent-ID: <" + cid + ">\r\nContent-Disposition: inline; "
                   "filename=\"logo.png\"\r\n\r\n" + b64_lines(image) + "--rel--\r\n";
        }
        case 16:
        case 17: {
            // Mostly tens of kilobytes, now and then a few megabytes.
            const std::size_t size = rng() % 10 == 0 ? 1'000'000 + rng() % 2'000'000 : 20'000 + rng() % 180'000;
            const std::string file = random_bytes(rng, size);
            // The attachment is named twice, in two encodings and with different names: an encoded
            // word without an accent, and a percent-encoded filename* ending in "é.pdf". The
            // result shows which of them a parser prefers.
            return head(m, utf8_subject, "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n") +
                   alternative(m, "alt") + "\r\n--mix\r\nContent-Type: application/pdf; name=\"" +
                   encoded_word("UTF-8", 'Q', "Bilan trimestriel.pdf") + "\"\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename*=UTF-8''Bilan%20trimestriel%C3%A9.pdf\r\n\r\n" +
                   b64_lines(file) + "--mix--\r\n";
        }
        case 18: {
            const CorpusMail inner = corpus.mail(i + 1);
            return head(m, utf8_subject, "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n") +
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n" + crlf(text_of(m)) +
                   "\r\n--outer\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" +
                   head(inner, encoded_word("UTF-8", 'B', inner.subject), "") + alternative(inner, "inner") +
                   "\r\n--outer--\r\n";
        }
        case 19: {
            // Splits the case evenly: indexes 19 and 59 become digests, 39 and 79 carry a TNEF
            // attachment.
            if (i % 40 == 19) {
                std::string digest = head(m, utf8_subject, "Content-Type: multipart/digest; boundary=\"dig\"\r\n\r\n");
                for (std::uint32_t k = 1; k <= 3; ++k) {
                    const CorpusMail e = corpus.mail(i + k);
                    // The empty line right after the delimiter means the part has no headers. In a
                    // digest such a part counts as message/rfc822, so the next mail's headers can
                    // follow directly.
                    digest += "--dig\r\n\r\n" + head(e, e.subject, "Content-Type: text/plain; charset=utf-8\r\n\r\n") +
                              crlf(text_of(e)) + "\r\n";
                }
                return digest + "--dig--\r\n";
            }
            const std::string tnef = mail::testing::TnefBuilder().file("report.xlsx", random_bytes(rng, 20'000)).bytes();
            return head(m, utf8_subject, "Content-Type: multipart/mixed; boundary=\"tn\"\r\n\r\n--tn\r\n") +
                   "Content-Type: text/plain; charset=utf-8\r\n\r\n" + crlf(text_of(m)) +
                   "\r\n--tn\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: "
                   "base64\r\nContent-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n" + b64_lines(tnef) +
                   "--tn--\r\n";
        }
        // Remainders 0 to 5, six mails in twenty, are ordinary text and HTML alternatives.
        default:
            return head(m, utf8_subject, "") + alternative(m, "alt" + std::to_string(i));
    }
}

}  // namespace velta::bench
