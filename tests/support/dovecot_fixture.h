#pragma once
// A real Dovecot on loopback, started by tools/dovecot-peer.sh with all of
// its state in a temporary directory: implicit-TLS and STARTTLS IMAP, POP3
// with STLS and implicit TLS, LMTP, passwd-file users (one fresh user per
// test), Maildir with Sent, Drafts, Trash, Junk and Archive, and XOAUTH2
// through the oauth2 passdb against a fake introspection endpoint.
//
// shared() starts one per test binary (stopped at exit); start() another
// with its own configuration. Delivery and state read-back go through
// doveadm and LMTP, never through our clients.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_oauth_issuer.h"

namespace velta::test {

struct DovecotOptions {
    std::string capability;        // announced after sign-in; empty: Dovecot's own
    std::string leaf = "localhost";  // localhost, other-name, self-signed, expired
    bool rawlog = false;           // keep each user's IMAP traffic
    // False: Dovecot's usual extensions announced without UIDPLUS (and
    // QRESYNC, which presumes it), for clients that must not expunge then.
    bool uidplus = true;
    // The introspection member the oauth2 passdb takes the user from
    // ("email" as the providers' introspection documents it).
    std::string username_attribute = "username";
    // False: no Archive mailbox until a client creates one.
    bool archive = true;
    // More mailboxes, each created with its special use: {"Old", "\\Archive"}.
    std::vector<std::pair<std::string, std::string>> special_use = {};
};

struct DovecotUser {
    std::string name;  // also the address
    std::string password;
};

class DovecotPeer {
public:
    static DovecotPeer& shared();
    static std::unique_ptr<DovecotPeer> start(DovecotOptions options = {});
    ~DovecotPeer();
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    std::uint16_t imap_port() const { return port("IMAP_PORT"); }     // plain, offers STARTTLS
    std::uint16_t imaps_port() const { return port("IMAPS_PORT"); }   // TLS from the first byte
    std::uint16_t pop3_port() const { return port("POP3_PORT"); }     // plain, offers STLS
    std::uint16_t pop3s_port() const { return port("POP3S_PORT"); }
    std::uint16_t lmtp_port() const { return port("LMTP_PORT"); }
    std::string lmtp_socket() const { return env_.at("LMTP_SOCKET"); }
    // Dovecot's SASL for a Postfix in front of it (smtpd_sasl_type = dovecot).
    std::string auth_socket() const { return env_.at("AUTH_SOCKET"); }
    const std::string& dir() const { return dir_; }

    // The per-run CA (PEM) and any of its leaves' certificates by name.
    std::string ca_pem() const;
    std::string cert_pem(const std::string& leaf) const;
    // Serves another leaf to connections from now on.
    void set_leaf(const std::string& leaf);

    // A new user with a password of its own.
    DovecotUser new_user(const std::string& prefix = "user");
    // An access token the introspection endpoint accepts for `user`.
    std::string grant_token(const DovecotUser& user);
    FakeOAuthIssuer& introspection() { return *introspection_; }

    // Delivery: doveadm save into a mailbox, or LMTP to the inbox.
    void save(const DovecotUser& user, const std::string& mailbox, const std::string& raw,
              const std::vector<std::string>& flags = {});
    void lmtp_deliver(const DovecotUser& user, const std::string& raw);
    void create_mailbox(const DovecotUser& user, const std::string& name);

    // Read-back. status: doveadm mailbox status fields (messages, unseen, ...).
    std::map<std::string, std::string> mailbox_status(const DovecotUser& user,
                                                      const std::string& mailbox);
    std::vector<std::uint32_t> search_uids(const DovecotUser& user, const std::string& mailbox,
                                           const std::string& query = "all");
    std::string flags_of(const DovecotUser& user, const std::string& mailbox, std::uint32_t uid);
    // The raw output of `doveadm -c CONF args...` (failing the test on error).
    std::string doveadm(const std::vector<std::string>& args, const std::string& input = {});
    // What the rawlog kept of the user's commands (rawlog option).
    std::string rawlog_input(const DovecotUser& user) const;

private:
    DovecotPeer() = default;
    std::uint16_t port(const char* key) const;

    std::string dir_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<FakeOAuthIssuer> introspection_;
    int next_user_ = 0;
};

}  // namespace velta::test
