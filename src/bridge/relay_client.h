#pragma once
// The host's side of the relay: its address, opening an authorised
// websocket, one request and its reply, joining a channel, and resuming a
// lost connection within its window. Every step is bounded in time, and a
// resume stops at once when it is cancelled.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/relay_socket.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "json/value.h"
#include "mail/tls/connection_context.h"
#include "veltatransfer/directory/directory_config.h"

namespace velta::bridge {

inline constexpr std::chrono::seconds kRelayRequestLimit{15};
inline constexpr std::chrono::seconds kResumeWindow{55};
inline constexpr std::chrono::milliseconds kResumeFirstWait{500};
inline constexpr std::chrono::seconds kResumeLongestWait{8};

// How the relay is reached: the service configuration plus what tests inject.
struct RelayLink {
    veltatransfer::DirectoryConfig config;
    Clock* clock = &system_clock();
    tls::ConnectionContext tls;
};

// The API base without trailing "/", https turned into wss and http into
// ws, then "/v1/bridge".
std::string bridge_ws_url(const veltatransfer::DirectoryConfig& config);

using RelaySocketOrError = std::variant<std::unique_ptr<RelaySocket>, std::string>;

// Opens the websocket with "authorization: Bearer {token}". Nothing is sent.
// An address in clear to anything but loopback is refused: the token would
// travel unencrypted.
Task<RelaySocketOrError> bridge_ws_connect(RelayLink link, Duration limit = kRelayConnectLimit,
                                           CancelToken cancel = CancelToken());

// Sends `message` and reads until a text whose "t" is `expected` (the whole
// object), or an "error" (its "error" text, else "error"), "relay_closed"
// when the stream ends, or the client's error text. Gives "timed out" once
// `deadline` passes, and "cancelled" when `cancel` is raised.
Task<std::variant<json::Value, std::string>> bridge_relay_request(RelaySocket& socket, const json::Value& message,
                                                                  std::string_view expected, Clock& clock,
                                                                  SteadyTime deadline,
                                                                  const CancelToken* cancel = nullptr);

struct JoinedChannel {
    std::unique_ptr<RelaySocket> socket;
    std::string resume_secret;  // may be empty
};

// Connects and joins: the socket and the resume secret, or the failure text.
Task<std::variant<JoinedChannel, std::string>> bridge_relay_message_handler(RelayLink link,
                                                                            std::string channel);

// After a loss: waits of 0.5 s doubling to 8 s, attempts until 55 s after
// the loss, each bounded by what is left of the window. The new socket, or
// none when it gave up ("not_authenticated", "not_found", the window
// exhausted) or was cancelled.
Task<std::unique_ptr<RelaySocket>> bridge_relay_resume(RelayLink link, std::string channel,
                                                       std::string secret, CancelToken cancel);

}  // namespace velta::bridge
