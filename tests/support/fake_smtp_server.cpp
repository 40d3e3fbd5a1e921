/*
 * Runs the server side of an SMTP dialogue without doing any I/O. The carrier sends what open()
 * returns, then passes client bytes to receive() and sends back its answer. After each call it
 * checks closed() and tls_due(); when a handshake is due it performs it and calls tls_done()
 * before feeding more bytes. Sessions share the server's script and add to its recorded lines and
 * messages.
 */
#include "support/fake_smtp_server.h"

namespace velta::test {

namespace {
std::string upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}
std::string crlf(std::string_view line) { return std::string(line) + "\r\n"; }
}  // namespace

// Compares at the start of the line and with case, as the client sent it: "MAIL" does not count
// "mail from:". Lines sent during a sign-in count too.
int FakeSmtpServer::count(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_)
        if (l.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::string FakeSmtpServer::Session::open() {
    if (server_.script_.silent) return {};
    return crlf(server_.script_.greeting);
}

std::string FakeSmtpServer::Session::ehlo_reply() {
    const auto& s = server_.script_;
    // STARTTLS sets this count back to 0, so after it ehlo_again applies from the third EHLO
    // inside TLS.
    ++ehlo_count_;
    std::vector<std::string> words;
    if (!tls_) {
        words = s.ehlo_plain;
    } else if (ehlo_count_ > 2 && s.ehlo_again) {
        words = *s.ehlo_again;
    } else if (s.ehlo_tls) {
        words = *s.ehlo_tls;
    } else {
        for (const auto& w : s.ehlo_plain)
            if (upper(w) != "STARTTLS") words.push_back(w);
    }
    if (tls_ && ehlo_count_ > 2 && !s.ehlo_again && s.ehlo_tls) words = *s.ehlo_tls;
    std::string out = words.empty() ? "250 fake.test\r\n" : "250-fake.test\r\n";
    // A hyphen after 250 announces more lines and a space marks the last. Two words A and B give
    // "250-fake.test", "250-A", "250 B".
    for (std::size_t i = 0; i < words.size(); ++i)
        out += (i + 1 == words.size() ? "250 " : "250-") + words[i] + "\r\n";
    return out;
}

std::string FakeSmtpServer::Session::answer_line(const std::string& line) {
    const auto& s = server_.script_;
    std::string verb = upper(line.substr(0, line.find(' ')));
    // Tested before the verb because a line here is sign-in data, even if it reads like a command.
    // LOGIN needs 2: AUTH gets 334 and leaves 1, the next line gets 334 and leaves 0, and the one
    // after gets auth_reply.
    if (auth_left_ >= 0) {
        if (auth_left_ == 0) {
            auth_left_ = -1;
            return crlf(s.auth_reply);
        }
        --auth_left_;
        return "334 \r\n";
    }
    if (verb == "EHLO") return ehlo_reply();
    if (verb == "STARTTLS") {
        tls_due_ = true;
        ehlo_count_ = 0;
        // The injected text gets no line ending of its own, so the script must include it.
        return crlf(s.starttls_reply) + s.after_starttls_injection;
    }
    if (verb == "AUTH") {
        std::string rest = line.size() > 5 ? line.substr(5) : "";
        std::string mech = upper(rest.substr(0, rest.find(' ')));
        bool initial = rest.find(' ') != std::string::npos;
        int needed = s.auth_challenges >= 0 ? s.auth_challenges : (mech == "LOGIN" ? 2 : initial ? 0 : 1);
        if (needed == 0) return crlf(s.auth_reply);
        auth_left_ = needed - 1;
        return "334 \r\n";
    }
    if (verb == "MAIL") return crlf(s.mail_reply);
    if (verb == "RCPT") {
        auto lt = line.find('<');
        auto gt = line.find('>');
        std::string addr = lt != std::string::npos && gt != std::string::npos ? line.substr(lt + 1, gt - lt - 1) : "";
        auto it = s.rcpt_replies.find(addr);
        return crlf(it != s.rcpt_replies.end() ? it->second : "250 2.1.5 Ok");
    }
    if (verb == "DATA") {
        // With any other reply the client's next bytes are still read as commands.
        if (s.data_reply.rfind("354", 0) == 0) in_data_ = true;
        return crlf(s.data_reply);
    }
    if (verb == "NOOP") return crlf(s.noop_reply);
    if (verb == "RSET") return "250 2.0.0 Ok\r\n";
    if (verb == "QUIT") {
        closed_ = true;
        return "221 2.0.0 Bye\r\n";
    }
    return "502 5.5.2 Error: command not recognized\r\n";
}

std::string FakeSmtpServer::Session::receive(std::string_view bytes) {
    if (closed_) return {};
    buf_.append(bytes);
    std::string out;
    while (!closed_) {
        if (in_data_) {
            // Gathered across calls, so an end mark split between two of them is still found.
            data_ += buf_;
            buf_.clear();
            std::size_t cut = std::string::npos;
            // The line break before the dot was already taken with the DATA line, so the general
            // search would miss this case.
            if (data_.rfind(".\r\n", 0) == 0) {
                cut = 3;  // an empty message
            } else if (auto end = data_.find("\r\n.\r\n"); end != std::string::npos) {
                // Keeps the dot line in the message. For "Hi" and its end mark, end is 2 and cut
                // is 7; bytes after that, such as a pipelined QUIT, go back to buf_.
                cut = end + 5;
            }
            if (cut == std::string::npos) break;
            buf_ = data_.substr(cut);
            data_.resize(cut);
            {
                std::lock_guard lock(server_.mu_);
                server_.messages_.push_back(data_);
            }
            data_.clear();
            in_data_ = false;
            out += crlf(server_.script_.final_reply);
            if (server_.script_.close_after_final) {
                closed_ = true;
                break;
            }
            continue;
        }
        auto eol = buf_.find("\r\n");
        if (eol == std::string::npos) break;
        std::string line = buf_.substr(0, eol);
        buf_.erase(0, eol + 2);
        {
            std::lock_guard lock(server_.mu_);
            server_.lines_.push_back(line);
        }
        // A silent server still records what it hears.
        if (server_.script_.silent) continue;
        out += answer_line(line);
        if (tls_due_) break;  // the rest belongs to the handshake
    }
    return out;
}

}  // namespace velta::test
