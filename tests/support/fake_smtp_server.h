#pragma once
// A scripted SMTP server: it reads the client's lines (and DATA) and answers
// from its script. The same logic runs behind an in-memory wire for the
// dialogue tests and behind a loopback socket with TLS for the TLS ones.
// Every line and every message body is recorded.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::test {

struct FakeSmtpScript {
    std::string greeting = "220 fake.test ESMTP";
    // EHLO keyword lines (after the server's name line) before and after TLS.
    std::vector<std::string> ehlo_plain = {"STARTTLS", "8BITMIME", "SMTPUTF8", "AUTH PLAIN LOGIN XOAUTH2", "DSN"};
    std::optional<std::vector<std::string>> ehlo_tls;  // default: ehlo_plain without STARTTLS
    // Lines of the third and later EHLO on one connection (default: ehlo_tls).
    std::optional<std::vector<std::string>> ehlo_again;
    std::string starttls_reply = "220 2.0.0 Ready to start TLS";
    // Sent right after the STARTTLS reply, before the handshake.
    std::string after_starttls_injection;
    // 334 challenges the server asks before its final AUTH reply.
    int auth_challenges = -1;  // -1: as the mechanism needs
    std::string auth_reply = "235 2.7.0 Authentication successful";
    std::string mail_reply = "250 2.1.0 Ok";
    std::map<std::string, std::string> rcpt_replies;  // address -> reply line; else 250
    std::string data_reply = "354 End data with <CR><LF>.<CR><LF>";
    std::string final_reply = "250 2.0.0 Ok: queued";
    std::string noop_reply = "250 2.0.0 Ok";
    bool close_after_final = false;  // closes before QUIT can be answered
    bool silent = false;             // accepts and never answers
};

class FakeSmtpServer {
public:
    explicit FakeSmtpServer(FakeSmtpScript script) : script_(std::move(script)) {}

    // One connection's conversation state.
    class Session {
    public:
        explicit Session(FakeSmtpServer& server) : server_(server) {}
        // What the server sends first.
        std::string open();
        // Bytes from the client; the answer bytes.
        std::string receive(std::string_view bytes);
        bool closed() const { return closed_; }
        // True once STARTTLS was answered and the handshake is due.
        bool tls_due() const { return tls_due_; }
        void tls_done() {
            tls_due_ = false;
            tls_ = true;
        }
        bool tls() const { return tls_; }

    private:
        std::string answer_line(const std::string& line);
        std::string ehlo_reply();

        FakeSmtpServer& server_;
        std::string buf_;
        bool in_data_ = false;
        std::string data_;
        bool closed_ = false;
        bool tls_due_ = false;
        bool tls_ = false;
        int ehlo_count_ = 0;
        int auth_left_ = -1;  // >= 0 while a sign-in runs
    };

    std::unique_ptr<Session> session() {
        std::lock_guard lock(mu_);
        ++connections_;
        return std::make_unique<Session>(*this);
    }

    const FakeSmtpScript& script() const { return script_; }
    void set_script(FakeSmtpScript s) {
        std::lock_guard lock(mu_);
        script_ = std::move(s);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }
    int connections() const {
        std::lock_guard lock(mu_);
        return connections_;
    }
    int count(std::string_view prefix) const;

private:
    friend class Session;
    mutable std::mutex mu_;
    FakeSmtpScript script_;
    std::vector<std::string> lines_;
    std::vector<std::string> messages_;  // DATA as received (dot-stuffed, with the final dot line)
    int connections_ = 0;
};

}  // namespace velta::test
