#pragma once
// One websocket to the bridge relay, plain (loopback) or over TLS. Reads and
// writes may be outstanding at the same time, both on the owner's strand;
// ping frames are answered with pongs while a read is pending. A message
// over the size cap ends its read with TooLarge before anything of it is
// handed on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "mail/tls/connection_context.h"

namespace velta::bridge {

// Past the largest call a web client sends (a draft with its body), with margin.
inline constexpr std::size_t kRelayMessageCap = 8 * 1024 * 1024;
// Connect, TLS and upgrade of one attempt, at most.
inline constexpr std::chrono::seconds kRelayConnectLimit{10};

struct RelayMessage {
    enum class Kind : std::uint8_t { Text, Binary, Ended, Failed, TooLarge };
    Kind kind = Kind::Ended;
    std::vector<std::uint8_t> bytes;  // Text and Binary
    std::string error;                // Failed: the websocket client's text

    std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

class RelaySocket {
public:
    virtual ~RelaySocket() = default;
    virtual Task<RelayMessage> read() = 0;
    // False when the send failed.
    virtual Task<bool> send_text(std::string text) = 0;
    virtual Task<bool> send_binary(std::vector<std::uint8_t> bytes) = 0;
    // Starts the closing handshake (normal closure) and returns without
    // waiting for the relay's answer or its TCP close; the connection is cut
    // at the close limit whatever the relay does. Failures are ignored.
    virtual Task<void> close() = 0;
    // Drops the connection at once (pending reads end).
    virtual void abort() = 0;
};

struct RelayConnectOptions {
    std::string url;                   // ws:// or wss://
    std::string authorization;         // the whole header value
    Clock* clock = &system_clock();
    Duration limit = kRelayConnectLimit;  // resolve, connect, TLS and upgrade together
    tls::ConnectionContext tls;        // anchors for wss
    CancelToken cancel;                // raised: the upgrade under way is cut short
};

struct RelayConnectError {
    std::string text;
    bool invalid_url = false;  // not a websocket URL: the text is the client's own
};

// The open socket, or why not.
Task<std::variant<std::unique_ptr<RelaySocket>, RelayConnectError>> relay_socket_connect(RelayConnectOptions options);

}  // namespace velta::bridge
