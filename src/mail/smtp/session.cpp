#include "mail/smtp/session.h"

#include <array>

#include "mail/smtp/client_error.h"
#include "mail/smtp/parameters.h"

namespace velta::mail {

std::vector<std::string_view> auth_mechanisms_for(const LoginSecret& secret) {
    if (secret.is_access_token()) return {"XOAUTH2"};
    return {"PLAIN", "LOGIN"};
}

Task<Result<>> SmtpSession::send(std::string_view bytes) {
    if (closed_) co_return SmtpClientError::shutdown().to_app_error();
    auto r = co_await wire_->write_all(bytes);
    if (!r.ok()) broken_ = true;
    co_return r;
}

Task<Result<SmtpReply>> SmtpSession::read_reply() {
    std::array<char, 4096> buf{};
    while (true) {
        if (auto ready = reader_.next()) {
            if (!ready->ok()) broken_ = true;
            co_return std::move(*ready);
        }
        if (closed_) co_return SmtpClientError::shutdown().to_app_error();
        auto n = co_await wire_->read_some(buf);
        if (!n.ok()) {
            broken_ = true;
            co_return std::move(n).error();
        }
        if (*n == 0) {
            broken_ = true;
            co_return SmtpClientError::response(std::string(smtp_text::kIncomplete)).to_app_error();
        }
        reader_.feed(std::string_view(buf.data(), *n));
    }
}

Task<Result<SmtpReply>> SmtpSession::command(std::string_view line) {
    auto sent = co_await send(line);
    if (!sent.ok()) co_return std::move(sent).error();
    co_return co_await read_reply();
}

Task<Result<SmtpReply>> SmtpSession::expect_positive(std::string_view line) {
    auto reply = co_await command(line);
    if (!reply.ok()) co_return reply;
    if (!reply->positive()) co_return SmtpClientError::refused(*reply).to_app_error();
    co_return reply;
}

Task<Result<>> SmtpSession::read_greeting() {
    auto reply = co_await read_reply();
    if (!reply.ok()) co_return std::move(reply).error();
    if (!reply->positive()) co_return SmtpClientError::refused(*reply).to_app_error();
    co_return ok();
}

Task<Result<SmtpReply>> SmtpSession::ehlo() {
    auto reply = co_await expect_positive(kEhloLine);
    if (reply.ok()) ext_ = parse_ehlo_extensions(reply->lines);
    co_return reply;
}

Task<Result<>> SmtpSession::starttls() {
    auto reply = co_await expect_positive("STARTTLS\r\n");
    if (!reply.ok()) co_return std::move(reply).error();
    // Bytes sent before the handshake must not be read as if protected.
    reader_.discard_pending();
    auto tls = co_await wire_->start_tls();
    if (!tls.ok()) {
        broken_ = true;
        co_return tls;
    }
    ext_ = {};
    co_return ok();
}

Task<Result<>> SmtpSession::authenticate(std::string_view user, const LoginSecret& secret,
                                         const std::vector<std::string_view>& mechanisms) {
    std::string_view chosen;
    for (auto m : mechanisms)
        if (ext_.offers_auth(m)) {
            chosen = m;
            break;
        }
    if (chosen.empty()) co_return SmtpClientError::client(std::string(smtp_text::kNoMechanism)).to_app_error();

    std::string first;
    std::vector<std::string> answers;
    if (chosen == "PLAIN") {
        first = "AUTH PLAIN " + sasl_plain_response(user, secret.text()) + "\r\n";
    } else if (chosen == "LOGIN") {
        first = "AUTH LOGIN\r\n";
        answers = {base64_text(user), base64_text(secret.text())};
    } else {
        first = "AUTH XOAUTH2 " + sasl_xoauth2_response(user, secret.text()) + "\r\n";
    }
    auto wipe = [&] {
        std::fill(first.begin(), first.end(), '\0');
        for (auto& a : answers) std::fill(a.begin(), a.end(), '\0');
    };
    auto reply = co_await command(first);
    std::size_t answered = 0;
    while (reply.ok() && reply->code == 334) {
        if (answered == static_cast<std::size_t>(kMaxAuthChallenges)) {
            wipe();
            co_return SmtpClientError::response(std::string(smtp_text::kTooManyChallenges)).to_app_error();
        }
        // Past the prepared answers (a refused XOAUTH2 sends its error as a
        // challenge) an empty line asks for the final reply.
        std::string line = (answered < answers.size() ? answers[answered] : std::string()) + "\r\n";
        ++answered;
        reply = co_await command(line);
        std::fill(line.begin(), line.end(), '\0');
    }
    wipe();
    if (!reply.ok()) co_return std::move(reply).error();
    if (!reply->positive()) {
        // A 4xx (454 and the like) leaves the credentials unjudged.
        co_return SmtpClientError::refused(*reply).to_app_error().with_sign_in_refusal(
            SignInRefusal{std::to_string(reply->code), reply->transient()});
    }
    co_await wire_->keep_trust();
    co_return ok();
}

Task<Result<SmtpReply>> SmtpSession::mail_transaction(const SmtpEnvelope& envelope, std::string_view raw,
                                                      const std::vector<std::string>& mail_params,
                                                      const std::vector<std::string>& rcpt_params) {
    auto mail = co_await expect_positive(mail_from_line(envelope.sender.value_or(""), mail_params));
    if (!mail.ok()) co_return mail;
    for (const auto& r : envelope.recipients) {
        auto rcpt = co_await expect_positive(rcpt_to_line(r, rcpt_params));
        if (!rcpt.ok()) co_return rcpt;
    }
    auto data = co_await expect_positive("DATA\r\n");
    if (!data.ok()) co_return data;
    auto sent = co_await send(dot_stuffed_data(raw));
    if (!sent.ok()) co_return std::move(sent).error();
    auto final_reply = co_await read_reply();
    if (!final_reply.ok()) co_return final_reply;
    if (!final_reply->positive()) co_return SmtpClientError::refused(*final_reply).to_app_error();
    co_return final_reply;
}

Task<Result<bool>> SmtpSession::noop() {
    auto reply = co_await command("NOOP\r\n");
    if (!reply.ok()) co_return std::move(reply).error();
    co_return reply->positive();
}

Task<void> SmtpSession::quit_and_close() {
    if (!closed_ && !broken_) {
        auto sent = co_await wire_->write_all("QUIT\r\n");
        if (sent.ok()) (void)co_await read_reply();
    }
    close();
}

void SmtpSession::close() {
    if (closed_) return;
    closed_ = true;
    wire_->close();
}

}  // namespace velta::mail
