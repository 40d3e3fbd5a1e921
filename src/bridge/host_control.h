#pragma once
// What the bridge commands tell the running bridge host, on an unbounded
// channel: queueing never blocks, and the channel closes with its last sender.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/permit_signal.h"

namespace velta::bridge {

// Accepts the one session the user was asked about, by its id; the host
// applies it to no other session.
struct HostAccept {
    std::string session_id;
    bool read_only = false;
    bool operator==(const HostAccept&) const = default;
};
struct HostRefuse {
    bool operator==(const HostRefuse&) const = default;
};
struct HostEnd {
    std::string reason;
    bool operator==(const HostEnd&) const = default;
};
using HostControl = std::variant<HostAccept, HostRefuse, HostEnd>;

inline constexpr std::string_view kRevokedReason = "revoked";
inline constexpr std::string_view kReplacedReason = "replaced";

class ControlChannel {
public:
    // False (the message dropped) once the channel is closed.
    bool push(HostControl message);
    std::optional<HostControl> try_pop();
    bool empty() const;
    void close();
    bool closed() const;
    // Notified after every message queued and when the channel closes: the
    // host task's wake-up.
    void wake(PermitSignal signal);

private:
    mutable std::mutex mu_;
    std::optional<PermitSignal> wake_;
    std::deque<HostControl> queue_;
    bool closed_ = false;
};

// The sending side; the channel closes when the last copy goes.
class ControlSender {
public:
    ControlSender() = default;
    explicit ControlSender(std::shared_ptr<ControlChannel> channel);
    bool send(HostControl message) const;

private:
    struct Token {
        std::shared_ptr<ControlChannel> channel;
        ~Token() {
            if (channel) channel->close();
        }
    };
    std::shared_ptr<Token> token_;
};

struct ControlPair {
    ControlSender sender;
    std::shared_ptr<ControlChannel> receiver;  // the host task's side
};
ControlPair make_control_channel();

// The host's check before it accepts: the answer is for this session, and the
// session is waiting for the user's answer.
bool acceptance_answers(const HostAccept& accept, std::string_view session_id, bool verifying);

}  // namespace velta::bridge
