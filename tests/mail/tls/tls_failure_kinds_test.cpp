// The same TLS failure told by the same kind on every side, and shown in the
// library's words in every language: IMAP, SMTP and POP3, TLS from the first
// byte and after STARTTLS, TLS 1.2 and 1.3, against a real OpenSSL server on
// loopback that fails each connection one way.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/task_strand.h"
#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/pop3/pop3_session.h"
#include "mail/smtp/tls_wire.h"
#include "mail/smtp/transport.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/tls_handshake.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/name_lookups.h"
#include "support/test_certs.h"
#include "support/tls_server_context.h"

namespace velta::mail::tls_failure_kinds {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// The client protocol under test. It selects the server's plain-text opening, the client's connect
// call and the expected wording.
enum class Side { Imap, Smtp, Pop3 };
// How the connection is made to fail. The two certificate refusals come from the client; the
// client-certificate alert and the reset come from the server; for the time-out the server just
// stays silent.
enum class Fault { ClientCertificate, RefusedCertificate, ChangedCertificate, Reset, TimeOut };

const char* side_name(Side s) { return s == Side::Imap ? "IMAP" : s == Side::Smtp ? "SMTP" : "POP3"; }
const char* fault_name(Fault f) {
    switch (f) {
        case Fault::ClientCertificate: return "client-certificate alert";
        case Fault::RefusedCertificate: return "refused certificate";
        case Fault::ChangedCertificate: return "changed certificate";
        case Fault::Reset: return "reset";
        case Fault::TimeOut: return "time-out";
    }
    return "";
}

// A server that speaks its side's plain greeting and STARTTLS when asked,
// then fails every connection by `fault`. Failed streams are kept open, so
// an alert is read as the alert and never as a reset.
struct FailingServer {
    test::IoLoop& loop;
    Side side;
    bool implicit;
    Fault fault;
    // Port 0 lets the system choose a free port. The acceptor listens as soon as it is built, so
    // port() is valid and a client can connect before serve() has run. It is initialised from
    // loop, which therefore has to be declared above it.
    tcp::acceptor acceptor{loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::unique_ptr<asio::ssl::context> ctx;
    // Holds sockets and TLS streams alike, whatever their type. Each stream refers to a socket
    // stored here before it, and neither is released before the server is destroyed.
    std::vector<std::shared_ptr<void>> kept;
    // Set by answer() for the time-out fault, and read by Client::fail to know when the clock may
    // move.
    bool hello_seen = false;

    FailingServer(test::IoLoop& l, Side s, bool imp, Fault f, int version) : loop(l), side(s), implicit(imp), fault(f) {
        const auto& certs = test::test_certs();
        // For the client-certificate, reset and time-out faults the server has the certificate for
        // localhost, so that the client's own check does not fail first and hide the fault being
        // tested.
        ctx = test::tls_server_context(f == Fault::RefusedCertificate   ? certs.self_signed
                                       : f == Fault::ChangedCertificate ? certs.self_signed2
                                                                        : certs.localhost);
        // Only the upper bound is set here, which is enough to keep a 1.2 row from negotiating
        // 1.3.
        SSL_CTX_set_max_proto_version(ctx->native_handle(), version);
        if (f == Fault::ClientCertificate) test::ask_for_client_certificate(*ctx, version);
        // The task is detached and works on this object's members, so the loop should be turned
        // only while the server exists.
        asio::co_spawn(task_strand(loop.io.get_executor()), serve(), asio::detached);
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    Task<void> serve() {
        for (;;) {
            boost::system::error_code ec;
            // redirect_error puts a failure into ec instead of throwing, so a failed accept ends
            // the task quietly.
            tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // answer() takes the socket by reference and is suspended many times, so the socket
            // lives on the heap and kept holds it.
            auto held = std::make_shared<tcp::socket>(std::move(s));
            kept.push_back(held);
            asio::co_spawn(acceptor.get_executor(), answer(*held), asio::detached);
        }
    }

    // The text is taken by value because the write suspends: the copy in the coroutine's frame
    // stays valid until the write is done. A write error is dropped, as the test judges what the
    // client reports.
    Task<void> say(tcp::socket& s, std::string text) {
        boost::system::error_code ec;
        co_await asio::async_write(s, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    }
    // Returns one line with its CRLF, or an empty string when the read fails. A read can bring in
    // more than one line; the surplus stays in buf, so the same buffer has to be passed for the
    // whole dialogue.
    Task<std::string> hear(tcp::socket& s, std::string& buf) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n", asio::redirect_error(asio::use_awaitable, ec));
        std::string line = ec ? std::string() : buf.substr(0, n);
        buf.erase(0, n);
        co_return line;
    }

    // The plain-text dialogue up to the point where both sides switch to TLS. The server speaks
    // first in all three protocols.
    Task<void> starttls(tcp::socket& s) {
        std::string buf;
        switch (side) {
            case Side::Imap: {
                // The greeting already lists STARTTLS, so the client need not ask for
                // capabilities; the next line heard is taken to be its STARTTLS command.
                co_await say(s, "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
                const std::string line = co_await hear(s, buf);
                // An IMAP reply must carry the tag of its command: "a1 STARTTLS" is answered with
                // "a1 OK begin TLS".
                co_await say(s, line.substr(0, line.find(' ')) + " OK begin TLS\r\n");
                break;
            }
            case Side::Smtp:
                co_await say(s, "220 test ESMTP\r\n");
                (void)co_await hear(s, buf);  // EHLO
                // The hyphen marks a line with more to follow and the space marks the last one.
                // The client learns here that it may send STARTTLS.
                co_await say(s, "250-test\r\n250 STARTTLS\r\n");
                (void)co_await hear(s, buf);
                co_await say(s, "220 go ahead\r\n");
                break;
            case Side::Pop3:
                co_await say(s, "+OK ready\r\n");
                (void)co_await hear(s, buf);  // STLS
                co_await say(s, "+OK begin TLS\r\n");
                break;
        }
    }

    Task<void> answer(tcp::socket& s) {
        if (!implicit) co_await starttls(s);
        boost::system::error_code ec;
        if (fault == Fault::TimeOut) {
            // The client's hello is heard and never answered.
            char hello[512];
            // Any first bytes will do. The task then ends, but the socket stays open in kept, so
            // the client sees silence and not a closed connection.
            co_await s.async_read_some(asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
            hello_seen = true;
            co_return;
        }
        // The stream only borrows the socket, so keeping the stream alone would not keep the
        // connection open.
        auto tls = std::make_shared<asio::ssl::stream<tcp::socket&>>(s, *ctx);
        kept.push_back(tls);
        co_await tls->async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        // The reset is the one fault that acts after a completed handshake. In the other cases the
        // failure has already happened or is the client's to raise, and the connection is left
        // open.
        if (ec || fault != Fault::Reset) co_return;
        // With linger on and a time of zero, close sends a reset instead of an orderly end, which
        // the client reads as "Connection reset by peer".
        s.set_option(asio::socket_base::linger(true, 0), ec);
        s.close(ec);
    }
};

struct Row {
    Side side;
    bool implicit;
    // An OpenSSL protocol constant such as TLS1_2_VERSION, used as the server's upper bound.
    int version;
    Fault fault;
};

// One client with its own loop, clock and pins for each connection, so a pin saved for one row
// cannot affect the next. The clock is manual, so only fail() can make a limit expire.
struct Client {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    std::shared_ptr<tls::MemoryPinStore> pins = std::make_shared<tls::MemoryPinStore>();

    Client() {
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = pins;
        ctx.lookup = test::answering_lookup("127.0.0.1");
    }

    // Row and account are taken by value, so the coroutine owns its copies across suspensions. It
    // returns nullopt when the connection succeeds, which the test counts as a failure.
    static Task<std::optional<AppError>> attempt(Client& c, Row row, Account account) {
        const LoginSecret secret = LoginSecret::password("pw");
        if (row.side == Side::Imap) {
            auto r = co_await imap::imap_connect(c.ctx, account, secret);
            if (r) co_return std::nullopt;
            co_return std::move(r).error();
        }
        if (row.side == Side::Pop3) {
            auto r = co_await pop3::Pop3Session::connect(c.ctx, pop3::pop3_server_for(account), secret);
            if (r) co_return std::nullopt;
            co_return std::move(r).error();
        }
        // SMTP is tried through its transport's connection test, so no message is needed. Building
        // the transport can itself fail, and that error is returned like the others.
        const SmtpEnvironment env{c.loop.executor(), &c.clock, std::make_shared<TlsSmtpConnector>(c.ctx)};
        auto transport = smtp_transport(account.smtp_host, account.smtp_port, account.smtp_security, account.email,
                                        LoginSecret::password("pw"), account.allow_invalid_certs, env, account.id);
        if (!transport) co_return std::move(transport).error();
        auto r = co_await transport->test_connection();
        transport->shutdown();
        if (r) co_return std::nullopt;
        co_return std::move(r).error();
    }

    // The side's error against `server`, in the UI language set now.
    std::optional<AppError> fail(const Row& row, FailingServer& server) {
        Account a;
        a.id = "acc-1";
        a.email = "jane@example.test";
        a.imap_host = a.smtp_host = "localhost";
        a.imap_port = a.smtp_port = server.port();
        a.imap_security = a.smtp_security = row.implicit ? Security::Ssl : Security::Starttls;
        a.protocol = row.side == Side::Pop3 ? IncomingProtocol::Pop3 : IncomingProtocol::Imap;
        // Pins matter only for an account that allows invalid certificates. The saved value is far
        // too short to be a real SHA-256 fingerprint, so whatever certificate the server shows
        // counts as changed.
        if (row.fault == Fault::ChangedCertificate) {
            a.allow_invalid_certs = true;
            if (!loop.run(pins->save(tls::pin_key(a.id, "localhost", server.port()), "sha256:aa")).ok()) return std::nullopt;
        }
        // The outer optional tells whether the attempt has ended, the inner one whether it ended
        // with an error.
        std::optional<std::optional<AppError>> got;
        loop.start(attempt(*this, row, a), got);
        if (row.fault == Fault::TimeOut) {
            // Only once the server holds the hello is the handshake's limit the one due.
            if (!loop.turn_until([&] { return server.hello_seen || got.has_value(); })) return std::nullopt;
            // If the clock moved before the client had begun its wait, the limit would be counted
            // from the later time and would not fall due.
            if (!got && clock.await_wait_due_within(tls::kTlsHandshakeLimit)) clock.advance(tls::kTlsHandshakeLimit);
        }
        // An attempt that does not finish also comes back as nullopt, so it fails the same
        // assertion as one that gave no error.
        if (!loop.turn_until([&] { return got.has_value(); })) return std::nullopt;
        return std::move(*got);
    }
};

// The kind depends on the fault alone, not on side, mode or version. A missing client certificate
// is HandshakeFailed even in TLS 1.3, where the alert arrives after the client's handshake is
// over.
TransportFailure failure_of(Fault f) {
    switch (f) {
        case Fault::ClientCertificate: return TransportFailure::HandshakeFailed;
        case Fault::RefusedCertificate: return TransportFailure::CertificateRefused;
        case Fault::ChangedCertificate: return TransportFailure::CertificateChanged;
        case Fault::Reset: return TransportFailure::Reset;
        case Fault::TimeOut: return TransportFailure::TimedOut;
    }
    return TransportFailure::None;
}

// The text each side shows, whatever the UI language: the TLS library's or
// the system's words after the client's own head. Only the time-out and a
// changed certificate are told in the program's words, in the UI language;
// for those the part that does not change with the language is given.
std::string text_of(const Row& row, std::uint16_t port) {
    // The version matters only for the client-certificate fault; the other texts are the same for
    // 1.2 and 1.3.
    const bool tls13 = row.version == TLS1_3_VERSION;
    const std::string smtp_connect = "SMTP: Connection error: ";
    switch (row.fault) {
        case Fault::ClientCertificate:
            // TLS 1.3 servers refuse the client's certificate after the client's handshake: at the first read.
            if (tls13) {
                const std::string alert = "tlsv13 alert certificate required (SSL routines)";
                return row.side == Side::Imap   ? "IMAP: io: " + alert
                       : row.side == Side::Pop3 ? "I/O: " + alert
                                                : "SMTP: network error: " + alert;
            }
            // TLS 1.2 has no alert of its own for a missing certificate, so the general handshake
            // failure is sent. It arrives during the handshake, hence the connect heading and not
            // the read heading used above.
            return (row.side == Side::Smtp ? smtp_connect : "TLS: ") +
                   std::string("sslv3 alert handshake failure (SSL routines)");
        case Fault::RefusedCertificate:
            return (row.side == Side::Smtp ? smtp_connect : "TLS: ") +
                   std::string("certificate verify failed: self-signed certificate");
        case Fault::ChangedCertificate: return fmt::format("localhost:{}", port);
        case Fault::Reset:
            // IMAP: a read cut by the reset is a lost connection (the other form, below, is a write's).
            return row.side == Side::Imap   ? "IMAP: connection lost"
                   : row.side == Side::Pop3 ? "I/O: Connection reset by peer"
                                            : "SMTP: network error: Connection reset by peer";
        case Fault::TimeOut: return fmt::format("localhost:{} — ", port);
    }
    return {};
}

// 3 sides, 2 modes, 2 versions and 5 faults give 60 rows; with 3 languages that is 180
// connections.
TEST(TlsFailureKinds, EveryFailureCarriesItsKindAndTheLibrarysWordsOnEverySideInEveryLanguage) {
    std::vector<Row> rows;
    for (Side side : {Side::Imap, Side::Smtp, Side::Pop3})
        for (bool implicit : {true, false})
            for (int version : {TLS1_2_VERSION, TLS1_3_VERSION})
                for (Fault fault : {Fault::ClientCertificate, Fault::RefusedCertificate, Fault::ChangedCertificate,
                                    Fault::Reset, Fault::TimeOut})
                    rows.push_back({side, implicit, version, fault});
    for (const Row& row : rows) {
        for (UiLanguage lang : {UiLanguage::English, UiLanguage::French, UiLanguage::German}) {
            SCOPED_TRACE(fmt::format("{} {} TLS 1.{} {}, language {}", side_name(row.side),
                                     row.implicit ? "implicit TLS" : "STARTTLS", row.version == TLS1_3_VERSION ? 3 : 2,
                                     fault_name(row.fault), static_cast<int>(lang)));
            set_ui_language(lang);
            Client client;
            // Declared after the client because it runs on the client's loop, and so it is
            // destroyed first.
            FailingServer server(client.loop, row.side, row.implicit, row.fault, row.version);
            const std::optional<AppError> e = client.fail(row, server);
            ASSERT_TRUE(e) << "the side gave no error";
            const std::string shown = e->text();
            EXPECT_EQ(e->transport().failure, failure_of(row.fault)) << shown;
            // Built for each connection, since the port differs from one server to the next.
            const std::string want = text_of(row, server.port());
            // The translated messages are searched only for their fixed part. An IMAP reset has
            // two accepted texts, because it may surface in a read or in a write; the others must
            // match in full.
            if (row.fault == Fault::ChangedCertificate || row.fault == Fault::TimeOut)
                EXPECT_NE(shown.find(want), std::string::npos) << shown;
            else if (row.side == Side::Imap && row.fault == Fault::Reset && shown != want)
                EXPECT_EQ(shown, "IMAP: io: Connection reset by peer");
            else
                EXPECT_EQ(shown, want);
            // No words of the program's between the client's head and the library's.
            for (const char* added : {"network error: TLS", "handshake failed:", "erreur réseau", "Netzwerkfehler",
                                      "négociation TLS", "TLS-Aushandlung"})
                EXPECT_EQ(shown.find(added), std::string::npos) << shown;
        }
    }
    // The language is set for the whole process, so it is put back for the tests that run later.
    set_ui_language(UiLanguage::English);
}

}  // namespace
}  // namespace velta::mail::tls_failure_kinds
