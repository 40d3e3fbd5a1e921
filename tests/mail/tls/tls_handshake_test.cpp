#include "mail/tls/tls_handshake.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/task_strand.h"
#include "core/ui_language.h"
#include "mail/tls/tcp_connect.h"
#include "mail/tls/tls_failure.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/test_certs.h"
#include "support/tls_server_context.h"

namespace velta::tls {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

enum class Serve { Tls, PlainGreeting, Silent };

// One loopback server that accepts connections and answers each by `mode`.
struct Peer {
    test::IoLoop& loop;
    tcp::acceptor acceptor{loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::unique_ptr<asio::ssl::context> ctx;
    Serve mode = Serve::Tls;
    std::string sni;  // the server name the last client sent
    std::vector<std::shared_ptr<tcp::socket>> kept;

    Peer(test::IoLoop& l, const test::KeyPair& pair) : loop(l), ctx(test::tls_server_context(pair)) {
        SSL_CTX_set_tlsext_servername_callback(ctx->native_handle(), &Peer::on_sni);
        SSL_CTX_set_tlsext_servername_arg(ctx->native_handle(), this);
        asio::co_spawn(task_strand(loop.io.get_executor()), serve(), asio::detached);
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    static int on_sni(SSL* ssl, int*, void* arg) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        static_cast<Peer*>(arg)->sni = name ? name : "";
        return SSL_TLSEXT_ERR_OK;
    }
    Task<void> serve() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            if (mode == Serve::Silent) {
                kept.push_back(std::make_shared<tcp::socket>(std::move(s)));
                continue;
            }
            if (mode == Serve::PlainGreeting) {
                co_await asio::async_write(s, asio::buffer(std::string("* OK IMAP ready\r\n")),
                                           asio::redirect_error(asio::use_awaitable, ec));
                kept.push_back(std::make_shared<tcp::socket>(std::move(s)));
                continue;
            }
            auto tls = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(s), *ctx);
            co_await tls->async_handshake(asio::ssl::stream_base::server,
                                          asio::redirect_error(asio::use_awaitable, ec));
        }
    }
};

struct Client {
    test::IoLoop loop;
    test::ManualClock clock;
    ConnectionContext ctx;
    std::shared_ptr<MemoryPinStore> pins = std::make_shared<MemoryPinStore>();

    Client() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = pins;
    }
    static Task<Result<TlsConnection>> attempt(const ConnectionContext& ctx, TlsTarget target,
                                               std::uint16_t port) {
        auto sock = co_await tcp_connect(ctx.lookup, "127.0.0.1", port);
        if (!sock) co_return std::move(sock).error();
        co_return co_await tls_handshake(ctx, std::move(*sock), target);
    }
    Result<TlsConnection> connect(TlsTarget target, std::uint16_t port) {
        return loop.run(attempt(ctx, std::move(target), port));
    }
};

TlsTarget strict(std::string host, std::uint16_t port) { return TlsTarget{std::move(host), port}; }

// A name that gives no address: the resolver's own words stay in the error,
// and in every language.
TEST(TcpConnect, AFailedLookupKeepsTheResolversText) {
    const struct {
        net::HostAnswer answer;
        const char* text;
    } cases[] = {
        {std::string("Name or service not known"), "could not resolve to any address: Name or service not known"},
        {std::vector<asio::ip::address>{}, "could not resolve to any address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::IoLoop loop;
        net::NameLookup lookup{[answer = c.answer](const std::string&) { return answer; }, std::nullopt};
        auto r = loop.run(tcp_connect(lookup, "nowhere.test", 993));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
        EXPECT_EQ(r.error().inner(), c.text);
        EXPECT_EQ(r.error().transport().failure, TransportFailure::NoAddress);
    }
}

// A port nobody listens on: the refusal is named by its code, not by the system's words.
TEST(TcpConnect, AClosedPortIsARefusal) {
    test::IoLoop loop;
    std::uint16_t port = 0;
    {
        tcp::acceptor closed(loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = closed.local_endpoint().port();
    }
    auto r = loop.run(tcp_connect(net::NameLookup{}, "127.0.0.1", port));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().transport().failure, TransportFailure::Refused);
    EXPECT_EQ(r.error().text(), "I/O: Connection refused");
}

TEST(TlsHandshake, ChecksTheChainAndTheServerName) {
    const auto& certs = test::test_certs();
    struct Case {
        const char* what;
        const test::KeyPair* leaf;
        std::string host;
        bool builtin_anchors;
        const char* error;  // none: succeeds
    } cases[] = {
        {"trusted leaf by name", &certs.localhost, "localhost", false, nullptr},
        {"trusted leaf by address", &certs.localhost, "127.0.0.1", false, nullptr},
        {"leaf for another name", &certs.other_name, "localhost", false, "hostname mismatch"},
        {"leaf for another address", &certs.other_name, "127.0.0.1", false, "IP address mismatch"},
        {"self-signed leaf", &certs.self_signed, "localhost", false, "self-signed"},
        {"expired leaf", &certs.expired, "localhost", false, "expired"},
        {"test CA not among the built-in roots", &certs.localhost, "localhost", true, "issuer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Client client;
        if (c.builtin_anchors) client.ctx.anchors = TrustAnchors::builtin();
        Peer peer(client.loop, *c.leaf);
        auto r = client.connect(strict(c.host, peer.port()), peer.port());
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_FALSE(r->pin);
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::Tls);
        EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
        EXPECT_EQ(r.error().transport().failure, TransportFailure::CertificateRefused);
    }
}

TEST(TlsHandshake, SendsTheHostAsServerNameButNotAnAddress) {
    Client client;
    Peer peer(client.loop, test::test_certs().localhost);
    ASSERT_TRUE(client.connect(strict("localhost", peer.port()), peer.port()).ok());
    EXPECT_EQ(peer.sni, "localhost");
    peer.sni = "unset";
    ASSERT_TRUE(client.connect(strict("127.0.0.1", peer.port()), peer.port()).ok());
    EXPECT_EQ(peer.sni, "");
}

TEST(TlsHandshake, BuiltInRootsAreParsedOnceAndShared) {
    auto a = TrustAnchors::builtin();
    auto b = TrustAnchors::builtin();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->store(), b->store());
    EXPECT_GT(a->count(), 50u);
}

TEST(TlsHandshake, RelaxedAccountPinsOnFirstUseAndRefusesAChangedKey) {
    const auto& certs = test::test_certs();
    Client client;
    Peer peer(client.loop, certs.self_signed);
    TlsTarget relaxed{"localhost", peer.port(), true, std::string("acc-1")};

    auto first = client.connect(relaxed, peer.port());
    ASSERT_TRUE(first.ok()) << first.error().text();
    ASSERT_TRUE(first->pin);
    EXPECT_EQ(first->pin->key, "tls_pin:acc-1:localhost:" + std::to_string(peer.port()));
    EXPECT_TRUE(client.pins->entries().empty());  // kept only after the sign-in
    ASSERT_TRUE(client.loop.run(tls_keep_pin(client.ctx, *first->pin)).ok());

    auto again = client.connect(relaxed, peer.port());
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_FALSE(again->pin);

    peer.ctx = test::tls_server_context(certs.self_signed2);
    auto changed = client.connect(relaxed, peer.port());
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().kind(), AppError::Kind::Tls);
    const std::string text = changed.error().text();
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    EXPECT_EQ(changed.error().transport().failure, TransportFailure::CertificateChanged);
    EXPECT_EQ(text.find(first->pin->fingerprint), text.find("pinned ") + 7) << text;
    EXPECT_NE(text.find("new fingerprint sha256:"), std::string::npos) << text;
    EXPECT_EQ(client.pins->entries().begin()->second, first->pin->fingerprint);

    // A trusted chain needs no pin, and a connection test pins nothing.
    Peer good(client.loop, certs.localhost);
    auto trusted = client.connect(TlsTarget{"localhost", good.port(), true, std::string("acc-1")},
                                  good.port());
    ASSERT_TRUE(trusted.ok());
    EXPECT_FALSE(trusted->pin);
    auto probe = client.connect(TlsTarget{"localhost", peer.port(), true, std::nullopt}, peer.port());
    ASSERT_TRUE(probe.ok());
    EXPECT_FALSE(probe->pin);
}

// A server that starts asking for a client certificate refuses the
// handshake, not the server's certificate: pinned and unchanged, or trusted,
// the failure is the handshake's with the alert's words, never the offer to
// accept a certificate nobody refused. TLS 1.3 refuses after the client's
// handshake is done: the alert comes with the first read.
TEST(TlsHandshake, AServerAskingForAClientCertificateFailsTheHandshakeNotTheCertificate) {
    const auto& certs = test::test_certs();
    for (const bool pinned : {true, false}) {
        for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
            SCOPED_TRACE(std::string(pinned ? "pinned self-signed" : "trusted") + (version == TLS1_3_VERSION ? ", TLS 1.3" : ", TLS 1.2"));
            Client client;
            Peer peer(client.loop, pinned ? certs.self_signed : certs.localhost);
            const TlsTarget target = pinned ? TlsTarget{"localhost", peer.port(), true, std::string("acc-1")}
                                            : strict("localhost", peer.port());
            if (pinned) {
                auto first = client.connect(target, peer.port());
                ASSERT_TRUE(first.ok() && first->pin) << (first.ok() ? "no pin" : first.error().text());
                ASSERT_TRUE(client.loop.run(tls_keep_pin(client.ctx, *first->pin)).ok());
            }
            test::ask_for_client_certificate(*peer.ctx, version);
            auto r = client.connect(target, peer.port());
            if (version == TLS1_3_VERSION) {
                ASSERT_TRUE(r.ok()) << r.error().text();
                char byte = 0;
                boost::system::error_code ec;
                auto reading = [](TlsStream& s, char& b, boost::system::error_code& out) -> Task<void> {
                    co_await s.async_read_some(asio::buffer(&b, 1), asio::redirect_error(asio::use_awaitable, out));
                };
                client.loop.run(reading(*r->stream, byte, ec));
                // What every client reads there: the handshake's failure, whatever the library's words.
                EXPECT_EQ(stream_failure(ec), TransportFailure::HandshakeFailed) << ec.message();
                continue;
            }
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind(), AppError::Kind::Tls);
            EXPECT_EQ(r.error().transport().failure, TransportFailure::HandshakeFailed) << r.error().text();
            EXPECT_EQ(r.error().text(), "TLS: sslv3 alert handshake failure (SSL routines)");
        }
    }
}

// A changed key is told in the program's words in the UI language; only the
// chain's reason is the library's.
TEST(TlsHandshake, AChangedCertificateIsToldInTheInterfacesLanguage) {
    const TlsTarget target{"h.test", 993};
    const struct {
        UiLanguage lang;
        const char* text;
    } cases[] = {
        {UiLanguage::English,
         "TLS: certificate changed for h.test:993: new fingerprint sha256:bb (pinned sha256:aa; self-signed certificate)"},
        {UiLanguage::French,
         "TLS: certificat changé pour h.test:993 : nouvelle empreinte sha256:bb (épinglée sha256:aa ; self-signed certificate)"},
        {UiLanguage::German,
         "TLS: Zertifikat geändert für h.test:993: neuer Fingerabdruck sha256:bb (gespeichert sha256:aa; self-signed certificate)"},
    };
    for (const auto& c : cases) {
        set_ui_language(c.lang);
        const AppError e = certificate_changed(target, "sha256:bb", "sha256:aa", "self-signed certificate");
        EXPECT_EQ(e.text(), c.text);
        EXPECT_EQ(e.transport().failure, TransportFailure::CertificateChanged);
    }
    set_ui_language(UiLanguage::English);
}

// A reason number is the TLS library's verdict only when that library gave
// it: the same numbers belong to other libraries' errors too.
TEST(TlsFailure, OnlyTheTlsLibrarysOwnReasonsAreItsVerdicts) {
    const struct {
        const char* what;
        unsigned long code;
        bool refused;
        TransportFailure stream;
    } cases[] = {
        {"the certificate check's refusal", ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), true,
         TransportFailure::None},
        {"an X509 error of the same number", ERR_PACK(ERR_LIB_X509, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), false,
         TransportFailure::None},
        {"an EVP error of the same number", ERR_PACK(ERR_LIB_EVP, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), false,
         TransportFailure::None},
        {"a server's alert", ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED), false,
         TransportFailure::HandshakeFailed},
        {"a provider's error of the alert's number", ERR_PACK(ERR_LIB_PROV, 0, SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED),
         false, TransportFailure::None},
        {"an ASN1 error above the alerts' offset", ERR_PACK(ERR_LIB_ASN1, 0, SSL_AD_REASON_OFFSET + 40), false,
         TransportFailure::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const boost::system::error_code ec(static_cast<int>(c.code), asio::error::get_ssl_category());
        EXPECT_EQ(refused_by_check(ec), c.refused);
        EXPECT_EQ(stream_failure(ec), c.stream);
    }
    // The socket's own codes keep their kind.
    EXPECT_EQ(stream_failure(asio::error::connection_reset), TransportFailure::Reset);
}

TEST(TlsHandshake, OAuthAccountsNeverSkipValidation) {
    Account a;
    a.id = "x";
    a.allow_invalid_certs = true;
    EXPECT_TRUE(tls_target_for(a, "h", 993).allow_invalid_certs);
    a.auth_method = AuthMethod::Oauth;
    EXPECT_FALSE(tls_target_for(a, "h", 993).allow_invalid_certs);
    a.id.clear();
    EXPECT_FALSE(tls_target_for(a, "h", 993).pin_account);
}

TEST(TlsHandshake, PlainPeerAndBadNameFailAsTls) {
    Client client;
    Peer peer(client.loop, test::test_certs().localhost);
    peer.mode = Serve::PlainGreeting;
    auto plain = client.connect(strict("localhost", peer.port()), peer.port());
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().kind(), AppError::Kind::Tls);
    EXPECT_FALSE(plain.error().transport().certificate()) << plain.error().text();

    auto bad = client.connect(strict("bad host!", peer.port()), peer.port());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "TLS: invalid server name bad host! — invalid dns name");
}

TEST(TlsHandshake, SilentPeerRunsIntoTheLimitOnTheInjectedClock) {
    Client client;
    Peer peer(client.loop, test::test_certs().localhost);
    peer.mode = Serve::Silent;
    std::optional<Result<TlsConnection>> r;
    client.loop.start(Client::attempt(client.ctx, strict("localhost", peer.port()), peer.port()), r);
    ASSERT_TRUE(client.loop.turn_until([&] { return client.clock.pending_waits() == 1; }));
    client.clock.advance(14s);
    client.loop.turn();
    EXPECT_FALSE(r);
    client.clock.advance(1s);
    ASSERT_TRUE(client.loop.turn_until([&] { return r.has_value(); }));
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().kind(), AppError::Kind::Session);
    EXPECT_EQ(r->error().reason(), SessionReason::Transport);
    EXPECT_EQ(r->error().text(), "TLS: handshake localhost:" + std::to_string(peer.port()) + " — timed out");
    EXPECT_EQ(client.clock.pending_waits(), 0u);
}

}  // namespace
}  // namespace velta::tls
