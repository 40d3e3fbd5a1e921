#pragma once
// A scripted IMAP server on 127.0.0.1, in plain text or with a test leaf
// (TLS from the first byte). It follows a script of expected commands and
// canned answers on the test's own loop, records every line it receives
// and can fall silent, close, or switch to TLS after STARTTLS. The loop may
// be a runtime's pool: the script and the records are locked, the
// connection is served on a strand of its own, and the destructor ends the
// serving before it returns. Answers are
// raw text: "$TAG" stands for the tag of the command being answered, and
// lines are sent exactly as given (CRLF added unless the step says raw).
// untagged() turns it into a plain line server for protocols without tags
// (POP3): each whole line is matched and an unexpected one gets "-ERR".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/async.h"
#include "support/test_certs.h"

namespace velta::test {

class FakeImapServer {
public:
    enum class Mode { Plain, Tls };
    // Close: the TCP connection ends without TLS's close alert.
    // CloseInsideRecord: the step's last piece goes out as TLS records of
    // which only the first half reaches the wire, then the same close.
    // Hold: nothing more is sent, while every line the client still sends
    // is recorded until it ends the connection (client_closed()).
    enum class After { Nothing, Silence, Close, StartTls, CloseInsideRecord, Hold };

    struct Step {
        std::string expect;              // prefix of the line after its tag ("" for an untagged line)
        std::vector<std::string> reply;  // lines ("$TAG" replaced)
        After after = After::Nothing;
        bool raw = false;                // reply lines sent without CRLF
    };

    FakeImapServer(Executor ex, Mode mode, const KeyPair& leaf = test_certs().localhost);
    ~FakeImapServer();

    std::uint16_t port() const;
    // Sent as soon as a client connects (TLS mode: after the handshake).
    FakeImapServer& greeting(std::string line);
    FakeImapServer& on(std::string expect, std::vector<std::string> reply, After after = After::Nothing);
    // A step put before every other (the sign-in of a script built first).
    FakeImapServer& first(std::string expect, std::vector<std::string> reply);
    FakeImapServer& on_raw(std::string expect, std::string bytes, After after = After::Nothing);
    // TLS mode: `whole` as sent by on_raw, then `cut` cut off inside its
    // record (After::CloseInsideRecord).
    FakeImapServer& on_cut(std::string expect, std::string whole, std::string cut);
    // Silent from the greeting on (nothing sent, nothing answered).
    FakeImapServer& silent();
    // No greeting (in TLS mode, after the handshake): the connection is
    // held as After::Hold holds it. A plain server held so holds a TLS
    // client's handshake.
    FakeImapServer& hold_greeting();
    FakeImapServer& untagged();
    // TLS mode: every client is asked for a certificate and refused without
    // one (see tls_server_context.h). Before the first client connects.
    FakeImapServer& ask_for_client_certificate(int max_version);

    // Every line received (literal data included in its command's line);
    // copies, as the server may be adding to them.
    std::vector<std::string> received() const;
    std::string received_text() const;
    // Steps not yet reached, and lines that matched no step.
    std::size_t steps_left() const;
    std::vector<std::string> unexpected() const;
    bool connected() const;
    // Holding a connection (hold_greeting() or After::Hold), and the
    // client's end of one that was held.
    bool holding() const;
    bool client_closed() const;
    // After a connection ends, the next one is served with the rest of the
    // script (one client at a time), as for commands that open a session
    // per server step.
    FakeImapServer& accept_many();
    std::size_t connections() const;

    struct State;  // shared with the serving coroutine

private:
    std::shared_ptr<State> st_;
};

// A standard greeting and capability line sets for scripts.
inline constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready";

}  // namespace velta::test
