#pragma once
// The corpus's mails written as real RFC 5322 messages (CRLF): alternative
// bodies in quoted-printable and base64, encoded-word headers in UTF-8,
// ISO-8859-x, windows-125x, KOI8-R and Shift_JIS, format=flowed, inline
// images with a Content-ID, larger attachments, enclosed mails, a few
// digests and winmail.dat containers, with a realistic spread of sizes.
// The same index always gives the same bytes.

#include <cstdint>
#include <string>

#include "mail_corpus.h"

namespace velta::bench {

std::string corpus_raw_mail(const MailCorpus& corpus, std::uint32_t i);

}  // namespace velta::bench
