#pragma once
// A real Postfix on loopback, started by tools/postfix-peer.sh with all of
// its state in a temporary directory, in front of the shared Dovecot:
// mail for the Dovecot users' domain is delivered into their INBOX over
// LMTP, sign-in goes through Dovecot's auth socket (PLAIN, LOGIN, XOAUTH2),
// and any other recipient of that domain is refused at RCPT with 550 5.1.1.
// The certificates are the test CA's (support/test_ca.h).
//
// shared() starts one per test binary, stopped at exit. Delivery is
// asynchronous: wait_for_messages() polls the mailbox until the mail is in.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records/account.h"
#include "support/dovecot_fixture.h"
#include "support/patience.h"

namespace velta::test {

struct PostfixOptions {
    // Also accept any recipient of refusing_domain() and hand it to
    // Dovecot's LMTP, which refuses it: Postfix writes a real bounce.
    bool refusing_domain = false;
};

class PostfixPeer {
public:
    static PostfixPeer& shared();
    // One per test binary with the refusing domain (use it instead of shared()).
    static PostfixPeer& shared_refusing();
    // Another instance in front of `mailstore`, which must outlive it.
    static std::unique_ptr<PostfixPeer> start(DovecotPeer& mailstore, PostfixOptions options = {});
    ~PostfixPeer();
    PostfixPeer(const PostfixPeer&) = delete;
    PostfixPeer& operator=(const PostfixPeer&) = delete;

    // Every port requires TLS before sign-in; all but implicit_tls_port
    // expect STARTTLS.
    std::uint16_t submission_port() const { return base_; }
    std::uint16_t implicit_tls_port() const { return static_cast<std::uint16_t>(base_ + 1); }
    std::uint16_t no_dsn_port() const { return static_cast<std::uint16_t>(base_ + 2); }
    std::uint16_t no_smtputf8_port() const { return static_cast<std::uint16_t>(base_ + 3); }  // nor 8BITMIME
    std::uint16_t self_signed_port() const { return static_cast<std::uint16_t>(base_ + 4); }
    std::uint16_t wrong_host_port() const { return static_cast<std::uint16_t>(base_ + 5); }
    // The name every certificate but the wrong host's is made for.
    static std::string host() { return "localhost"; }
    // The test CA that signed the certificates (PEM).
    std::string ca_pem() const;
    // The domain Postfix delivers into Dovecot.
    static std::string domain() { return "test.local"; }
    // Accepted at RCPT, refused at delivery (with PostfixOptions::refusing_domain).
    static std::string refusing_domain() { return "refusing.test"; }

    // A mailbox user Postfix accepts mail for and lets sign in.
    DovecotUser new_user(const std::string& prefix = "user");
    // An address of the domain that Postfix refuses.
    std::string unknown_address() const { return "nobody-here@" + domain(); }
    DovecotPeer& mailstore() { return mailstore_; }
    // An account of `user` reading through the mailstore's IMAPS port and
    // sending through the submission port (the test CA's certificates).
    Account account_for(const DovecotUser& user, std::string id) const;

    // Waits until `mailbox` holds at least `count` messages; their uids,
    // oldest first, or fewer when the time ran out.
    std::vector<std::uint32_t> wait_for_messages(const DovecotUser& user, std::size_t count,
                                                 const std::string& mailbox = "INBOX",
                                                 std::chrono::milliseconds limit = velta::test::kPatience);
    // A stored message as delivered (with the headers Postfix and Dovecot added).
    std::string fetch_raw(const DovecotUser& user, std::uint32_t uid, const std::string& mailbox = "INBOX");
    // Postfix's own log so far (for failure messages).
    std::string maillog() const;

private:
    explicit PostfixPeer(DovecotPeer& mailstore) : mailstore_(mailstore) {}

    DovecotPeer& mailstore_;
    std::string dir_;
    std::uint16_t base_ = 0;
    int port_lock_ = -1;
};

}  // namespace velta::test
