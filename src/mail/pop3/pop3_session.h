#pragma once
// One signed-in POP3 connection (RFC 1939): TLS from the first byte or STLS
// (RFC 2595), USER/PASS or AUTH XOAUTH2, then UIDL, RETR, DELE and QUIT.
// It keeps nothing but the stream. Every step has a limit on the context's
// clock; a failed operation may leave the stream mid-answer, so callers drop
// the session after any failure. Dropping it without QUIT closes the
// connection and the server keeps the messages marked by DELE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/transport.h"
#include "mail/pop3/pop3_status.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "mail/tls/tls_target.h"
#include "records/account.h"

namespace velta::pop3 {

struct Pop3Limits {
    Duration connect = std::chrono::seconds(15);
    Duration line = std::chrono::seconds(60);   // every line read and every flush
    std::size_t status_line = 65'536;           // line end included
    std::size_t uidl = 16u << 20;
    std::size_t retr = 64u << 20;
};

// Where and as whom to sign in. `target` carries the host, port, trust and
// pin; the user name is the account's address.
struct Pop3Server {
    tls::TlsTarget target;
    Security security = Security::Ssl;
    std::string user;
};

// The failure of an answer over its size limit ("message too large").
bool pop3_is_too_large(const AppError& error);

// The account's incoming server (kept in its IMAP fields for POP3 too).
Pop3Server pop3_server_for(const Account& account);

class Pop3Session {
public:
    static Task<Result<Pop3Session>> connect(const tls::ConnectionContext& ctx, Pop3Server server,
                                             const LoginSecret& secret, Pop3Limits limits = {});

    Pop3Session(Pop3Session&&) noexcept;
    Pop3Session& operator=(Pop3Session&&) noexcept;
    ~Pop3Session();

    Task<Result<>> send_line(std::string_view line);
    // One line without its line end (every trailing CR and LF removed).
    Task<Result<std::string>> read_line();
    Task<Result<std::string>> read_status(std::string_view label);
    Task<Result<std::string>> command(std::string_view line, std::string_view label);
    // A dot-terminated answer, unstuffed, every line ending in CR LF.
    Task<Result<std::string>> read_multiline(std::size_t limit);

    Task<Result<std::vector<UidlEntry>>> uidl();
    Task<Result<std::string>> retr(std::uint32_t n);
    // RETR in its two halves, so that the next message can be asked for as
    // soon as one has arrived: the server sends it while the caller stores
    // the last one. One command is still answered before the next goes out.
    Task<Result<>> send_retr(std::uint32_t n);
    Task<Result<std::string>> read_retr();
    Task<Result<>> dele(std::uint32_t n);
    // Closes the connection whatever the server answers.
    Task<Result<>> quit();

    struct Stream;

private:
    explicit Pop3Session(std::unique_ptr<Stream> s);
    std::unique_ptr<Stream> s_;
};

}  // namespace velta::pop3
