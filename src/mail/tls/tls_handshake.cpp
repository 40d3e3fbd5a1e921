#include "mail/tls/tls_handshake.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>

#include "core/transport_failure_text.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/tls/openssl_error.h"
#include "mail/tls/tcp_connect.h"
#include "mail/tls/tls_failure.h"

namespace velta::tls {

namespace {

// What the relaxed verifier saw: whether the chain or the name failed.
struct TrustNote {
    bool untrusted = false;
    std::string first_error;
};

Task<boost::system::error_code> run_handshake(TlsStream& stream) {
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::client,
                                    asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

bool is_address_literal(const std::string& host) {
    boost::system::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

AppError handshake_error(SSL* ssl, const boost::system::error_code& ec) {
    std::string text = ec.message();
    ERR_clear_error();
    if (refused_by_check(ec)) {
        const long verify = SSL_get_verify_result(ssl);
        const std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : text;
        return AppError::tls("certificate verify failed: " + reason)
            .with_transport(TransportFailure::CertificateRefused, reason);
    }
    const TransportFailure failure = socket_failure(ec);
    if (failure != TransportFailure::None) return AppError::tls(std::move(text)).with_transport(failure);
    // A server's alert, or the library's other reasons: its words as the detail.
    if (ec.category() == asio::error::get_ssl_category())
        return AppError::tls(text).with_transport(TransportFailure::HandshakeFailed, text);
    return AppError::tls(std::move(text));
}

AppError timed_out(const TlsTarget& t) {
    return AppError::session(
        fmt::format(fmt::runtime(localized("TLS: handshake {}:{} — délai dépassé",
                                           "TLS: handshake {}:{} — timed out",
                                           "TLS: Handshake {}:{} — Zeitüberschreitung")),
                    t.host, t.port),
        SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
}

}  // namespace

std::optional<std::string> server_name_error(const std::string& host) {
    if (is_address_literal(host)) return std::nullopt;
    if (host.empty() || host.size() > 253) return "invalid dns name";
    std::size_t label = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            // One trailing dot is allowed; an empty or over-long label is not.
            if ((label == 0 && i != host.size()) || label > 63) return "invalid dns name";
            if (label == 0 && i == host.size() && host.size() == 0) return "invalid dns name";
            label = 0;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(host[i]);
        if (!(std::isalnum(c) || c == '-' || c == '_')) return "invalid dns name";
        ++label;
    }
    return std::nullopt;
}

std::string public_key_fingerprint(X509* cert) {
    X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
    if (!key) return {};
    unsigned char* der = nullptr;
    int len = i2d_X509_PUBKEY(key, &der);
    if (len <= 0) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    EVP_Digest(der, static_cast<std::size_t>(len), md, &md_len, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    std::string out = "sha256:";
    for (unsigned int i = 0; i < md_len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
}

Task<Result<TlsConnection>> tls_handshake(const ConnectionContext& ctx, asio::ip::tcp::socket socket,
                                          const TlsTarget& target, Duration limit) {
    if (auto bad = server_name_error(target.host)) {
        co_return AppError::tls(fmt::format(
            fmt::runtime(localized("nom de serveur invalide {} — {}", "invalid server name {} — {}",
                                   "ungültiger Servername {} — {}")),
            target.host, *bad));
    }

    const bool relaxed = target.allow_invalid_certs;
    std::optional<std::string> key;
    std::optional<std::string> pinned;
    if (relaxed && target.pin_account && ctx.pins) {
        key = pin_key(*target.pin_account, target.host, target.port);
        auto loaded = co_await ctx.pins->load(*key);
        if (!loaded) co_return std::move(loaded).error();
        pinned = std::move(*loaded);
    }

    TlsConnection out;
    try {
        out.stream = std::make_unique<TlsStream>(std::move(socket), ctx.anchors->client_context());
    } catch (const std::exception& e) {
        co_return AppError::tls(e.what());
    }
    SSL* ssl = out.stream->native_handle();
    if (is_address_literal(target.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, target.host.c_str());
        SSL_set1_host(ssl, target.host.c_str());
    }
    auto note = std::make_shared<TrustNote>();
    if (relaxed) {
        // The chain and name are judged by the pin below; the handshake
        // signature is still checked by the library against the leaf's key.
        out.stream->set_verify_callback([note](bool preverified, asio::ssl::verify_context& vc) {
            if (!preverified && !note->untrusted) {
                note->untrusted = true;
                note->first_error =
                    X509_verify_cert_error_string(X509_STORE_CTX_get_error(vc.native_handle()));
            }
            return true;
        });
    } else if (ctx.refused) {
        // The library's verdict stands; the leaf it refused is noted.
        out.stream->set_verify_callback([refused = ctx.refused, host = target.host, port = target.port](
                                            bool preverified, asio::ssl::verify_context& vc) {
            X509_STORE_CTX* store = vc.native_handle();
            X509* leaf = X509_STORE_CTX_get0_cert(store);
            if (!preverified && leaf) {
                refused->note(RefusedLeaf{host, port, X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)),
                                          public_key_fingerprint(leaf), certificate_summary(leaf)});
            }
            return preverified;
        });
    }

    auto handshake = run_handshake(*out.stream);
    auto done = co_await with_timeout(*ctx.clock, limit, std::move(handshake));
    if (!done) co_return timed_out(target);
    if (*done) co_return handshake_error(ssl, *done);

    if (relaxed && note->untrusted) {
        X509* leaf = SSL_get0_peer_certificate(ssl);
        std::string fp = leaf ? public_key_fingerprint(leaf) : std::string();
        if (fp.empty()) {
            const std::string text = "certificate without a public key";
            co_return AppError::tls(text).with_transport(TransportFailure::CertificateRefused, text);
        }
        if (pinned && *pinned != fp) {
            // A connection test shows the person the certificate that replaced the pinned one.
            if (ctx.refused)
                ctx.refused->note(RefusedLeaf{target.host, target.port, note->first_error, fp, certificate_summary(leaf)});
            co_return certificate_changed(target, fp, *pinned, note->first_error);
        }
        if (!pinned && key) out.pin = PendingPin{*key, fp};
    }
    co_return std::move(out);
}

AppError certificate_changed(const TlsTarget& target, const std::string& fingerprint, const std::string& pinned,
                             const std::string& reason) {
    // The program's words in the UI language; only the reason is the library's.
    const std::string words =
        transport_failure_text(TransportFailure::CertificateChanged, "certificate changed for");
    const std::string change = fmt::format(
        fmt::runtime(localized("{} {}:{} : nouvelle empreinte {} (épinglée {} ; {})",
                               "{} {}:{}: new fingerprint {} (pinned {}; {})",
                               "{} {}:{}: neuer Fingerabdruck {} (gespeichert {}; {})")),
        words, target.host, target.port, fingerprint, pinned, reason);
    return AppError::tls(change).with_worded_transport(TransportFailure::CertificateChanged);
}

Task<Result<>> tls_keep_pin(const ConnectionContext& ctx, const PendingPin& pin) {
    if (!ctx.pins) co_return ok();
    co_return co_await ctx.pins->save(pin.key, pin.fingerprint);
}

}  // namespace velta::tls
