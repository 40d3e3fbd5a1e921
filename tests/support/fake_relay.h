#pragma once
// A stand-in for the maker's bridge relay, plain ws:// on loopback. The web
// side opens a channel ({"t":"open"} -> {"t":"opened","channel"}); the host
// joins it ({"t":"join"} -> {"t":"joined","resume"}) or resumes it
// ({"t":"resume","role":"host"} -> {"t":"resumed"}), authorised by the bearer
// header or by a one-use ticket in the message; the web side hears
// {"t":"peer"} when a host arrives. Binary messages pass unchanged (kept for
// a host that is away). Every text and binary message is recorded, and the
// relay misbehaves on request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velta::test {

// What the relay does with a host's close frame.
enum class HostCloseAnswer {
    AnswerAndClose,  // answers it and closes TCP, as a well-behaved relay does
    AnswerAndHold,   // answers it and keeps TCP open
    Ignore,          // neither answers nor closes
};

class FakeRelay {
public:
    explicit FakeRelay(std::string session_token);
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    int port() const;
    // "http://127.0.0.1:port": the API base whose relay address this is.
    std::string api_base() const;

    struct Message {
        std::string from;  // "web" or "host"
        bool text = false;
        std::string data;
    };
    std::vector<Message> messages() const;
    int host_upgrades() const;
    int connections() const;  // TCP connections accepted, upgraded or not
    int resume_requests() const;
    // Close codes the relay received from hosts.
    std::vector<int> host_close_codes() const;

    // Misbehaviour, applied to the current host connection or the next requests.
    void drop_host();                     // TCP closed without a close frame
    void close_host(std::uint16_t code);  // a close frame with that code
    void send_to_host(std::string text);
    void answer_host_close(HostCloseAnswer answer);
    // Host connections held open after the host's close, not yet cut by it.
    int held_connections() const;
    void refuse_resumes(std::string code);  // empty: stop refusing
    void stall_resumes(bool on);            // resume requests never answered
    void stall_upgrades(bool on);           // connections accepted, upgrades never answered
    void refuse_joins(std::string code);
    std::string issue_ticket(const std::string& channel);
    // Plain HTTP requests (not upgrades) go on to this loopback port, so the
    // relay and the API's other routes share one base as they do for real.
    void forward_http_to(int port);

    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velta::test
