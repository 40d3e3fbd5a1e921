#pragma once
// Opening an authenticated IMAP session: TCP, TLS from the first byte
// ("ssl") or through STARTTLS ("starttls"), then LOGIN with the password or
// AUTHENTICATE XOAUTH2 with the access token; each step under its own limit
// on the context's clock. "none" is refused before any connection. A NO or
// BAD to the sign-in command carries the AppError's sign-in mark. The
// session comes with its silence limit (kSilenceLimit) on the same clock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/session.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"

namespace velta::imap {

inline constexpr std::chrono::seconds kStepLimit{15};
// How long any read of a signed-in session may get nothing from the server
// before the session is dropped: a server fallen quiet mid-answer must not
// hold a command for ever.
inline constexpr std::chrono::seconds kSilenceLimit{60};

Task<Result<std::unique_ptr<ImapSession>>> imap_connect(const tls::ConnectionContext& ctx,
                                                        const Account& account,
                                                        const LoginSecret& secret);

// The TLS step as the IMAP client takes it (shared with the other mail
// clients through mail/tls): the account's trust, its pins, 15 s.
Task<Result<tls::TlsConnection>> imap_tls_handshake(const tls::ConnectionContext& ctx,
                                                    asio::ip::tcp::socket socket,
                                                    const tls::TlsTarget& target);

}  // namespace velta::imap
