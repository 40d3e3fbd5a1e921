/*
 * Writes the text of a verification mail and submits such a text over SMTP with libcurl.
 * verification_mail only builds a string; submit_through_postfix hands it to curl, which pulls it
 * piece by piece through read_mail_chunk while a MailReader remembers the position.
 */
#include "support/verification_mail.h"

#include <curl/curl.h>

#include <cstring>

namespace velta::test {

namespace {

struct MailReader {
    const std::string& text;
    std::size_t at = 0;
};

std::size_t read_mail_chunk(char* out, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<MailReader*>(user);
    // Once the text is used up this is 0, which curl takes as the end of the mail.
    const std::size_t n = std::min(size * count, r->text.size() - r->at);
    std::memcpy(out, r->text.data() + r->at, n);
    r->at += n;
    return n;
}

std::string verification_mail_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // The time was broken down in UTC, hence the fixed offset. A `t` of 0 gives "Thu, 01 Jan 1970
    // 00:00:00 +0000" in the C locale.
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

}  // namespace

std::string verification_mail(const IssuedCode& issued, std::time_t date) {
    // "123456" becomes "123 456"; a code shorter than three characters makes substr throw.
    const std::string spaced = issued.code.substr(0, 3) + " " + issued.code.substr(3);
    std::string raw = "From: " + issued.sender.value_or("Corvane <verify@corvane.test>") + "\r\nTo: " + issued.email +
                      "\r\nSubject: Votre code Corvane : " + spaced + "\r\nDate: " + verification_mail_date(date) +
                      "\r\nMessage-ID: <verify-" + std::to_string(date) + "-" + issued.code + "@corvane.test>\r\n";
    if (issued.nonce) raw += "X-Corvane-Verify-Nonce: " + *issued.nonce + "\r\n";
    // The empty line ends the headers, so the optional nonce has to be added before this.
    raw += "X-Corvane-Code: " + issued.code + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    raw += "Bonjour,\r\n\r\nVotre code de vérification Corvane : " + spaced + "\r\nIl est valable 30 minutes.\r\n";
    return raw;
}

std::string submit_through_postfix(PostfixPeer& postfix, const DovecotUser& user, const std::string& raw) {
    CURL* easy = curl_easy_init();
    if (!easy) return "no curl handle";
    const std::string url = "smtp://" + PostfixPeer::host() + ":" + std::to_string(postfix.submission_port());
    const std::string ca = postfix.ca_pem();
    curl_blob ca_blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    const std::string from = "<" + user.name + ">";
    // curl keeps only a pointer to this list, so it is freed after the transfer.
    curl_slist* rcpt = curl_slist_append(nullptr, from.c_str());
    MailReader reader{raw};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    // Without STARTTLS the transfer fails instead of sending the password in clear.
    curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(easy, CURLOPT_USERNAME, user.name.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, user.password.c_str());
    curl_easy_setopt(easy, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &read_mail_chunk);
    curl_easy_setopt(easy, CURLOPT_READDATA, &reader);
    // Makes curl send a mail; without it, no message text would be read.
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    const CURLcode done = curl_easy_perform(easy);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(easy);
    return done == CURLE_OK ? std::string() : std::string("smtp: ") + curl_easy_strerror(done);
}

}  // namespace velta::test
