/*
 * Opens the host's websocket to the relay, exchanges JSON messages over it, and joins or resumes a
 * channel. Joining and resuming both go through bridge_ws_connect, which checks token and address
 * first, and then bridge_relay_request, which sends one message and waits for the matching reply.
 * Failures travel as text in the variant results, and the resume loop reads that text to decide
 * whether another attempt makes sense. A watchdog bounds each request by aborting the socket,
 * which makes the pending read end.
 */
#include "bridge/relay_client.h"



#include "api/api_settings.h"
#include "bridge/relay_watchdog.h"
#include "core/log.h"
#include "core/race.h"
#include "core/task_handle.h"
#include "core/ui_language.h"
#include "http/url.h"
#include "json/parse.h"
#include "json/writer.h"

namespace velta::bridge {

namespace {

constexpr std::string_view kRelayLog = "velta_mails_lib::bridge::relay";

std::string relay_unreachable_text(std::string_view inner) {
    std::string out(localized("relais injoignable : ", "relay unreachable: ", "Relais nicht erreichbar: "));
    out += inner;
    return out;
}

// Tab (0x09) and bytes from 0x80 up pass; the other control bytes do not. A line break in the
// token could otherwise end the authorization header early and begin another.
bool has_control_byte(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c <= 0x08) || (c >= 0x0a && c <= 0x1f) || c == 0x7f) return true;
    }
    return false;
}

// Only TLS, or loopback in clear (tests, a local relay).
bool relay_url_allowed(std::string_view ws_url) {
    std::string http_form;
    if (ws_url.starts_with("wss://")) return true;
    if (!ws_url.starts_with("ws://")) return true;  // not a websocket URL: the connect step says so
    http_form = "http://" + std::string(ws_url.substr(5));
    auto parts = http::parse_url(http_form);
    return parts && api::is_allowed_service_url(*parts);
}

// Reads until the expected type or an error arrives, skipping binary messages and other types. It
// has no time limit of its own and relies on the watchdog in bridge_relay_request to end the read.
Task<std::variant<json::Value, std::string>> read_reply(RelaySocket& socket, std::string_view expected) {
    using Outcome = std::variant<json::Value, std::string>;
    for (;;) {
        RelayMessage m = co_await socket.read();
        switch (m.kind) {
            case RelayMessage::Kind::Ended:
                co_return Outcome(std::string("relay_closed"));
            case RelayMessage::Kind::Failed:
                co_return Outcome(std::move(m.error));
            case RelayMessage::Kind::TooLarge:
                co_return Outcome(std::string("message too large"));
            case RelayMessage::Kind::Binary:
                continue;
            case RelayMessage::Kind::Text:
                break;
        }
        auto parsed = json::parse(m.text());
        // Text that is not valid JSON becomes an empty value, has no "t" and is skipped like an
        // unknown message.
        json::Value v = parsed.ok() ? std::move(parsed).value() : json::Value();
        const json::Value* t = v.find("t");
        const std::string* type = t ? t->if_string() : nullptr;
        if (!type) continue;
        // `t` and `type` point into `v`, so neither may be used once it has been moved.
        if (*type == expected) co_return Outcome(std::move(v));
        if (*type == "error") {
            const json::Value* e = v.find("error");
            co_return Outcome(e && e->is_string() ? e->as_string() : std::string("error"));
        }
    }
}

Task<std::variant<json::Value, std::string>> request_and_reply(RelaySocket& socket, std::string text,
                                                               std::string_view expected) {
    using Outcome = std::variant<json::Value, std::string>;
    if (!co_await socket.send_text(std::move(text))) co_return Outcome(std::string("send failed"));
    co_return co_await read_reply(socket, expected);
}

}  // namespace

std::string bridge_ws_url(const veltatransfer::DirectoryConfig& config) {
    std::string base = config.api_base_url();
    if (base.starts_with("https://")) {
        base = "wss://" + base.substr(8);
    } else if (base.starts_with("http://")) {
        base = "ws://" + base.substr(7);
    }
    return base + "/v1/bridge";
}

Task<RelaySocketOrError> bridge_ws_connect(RelayLink link, Duration limit, CancelToken cancel) {
    RelayConnectOptions options;
    options.url = bridge_ws_url(link.config);
    options.authorization = "Bearer " + link.config.session_token.value_or("");
    options.clock = link.clock;
    options.limit = limit;
    options.tls = link.tls;
    options.cancel = std::move(cancel);
    // Both checks come before the connection is started, so a refused token or address causes no
    // network traffic.
    if (has_control_byte(options.authorization)) co_return RelaySocketOrError(std::string("jeton invalide"));
    if (!relay_url_allowed(options.url))
        co_return RelaySocketOrError(relay_unreachable_text(
            localized("adresse non chiffrée refusée", "unencrypted address refused", "unverschlüsselte Adresse abgelehnt")));
    auto connecting = relay_socket_connect(std::move(options));
    auto connected = co_await std::move(connecting);
    if (auto* err = std::get_if<RelayConnectError>(&connected)) {
        // An invalid address is reported as it is, without the "unreachable" prefix, because no
        // relay was tried.
        if (err->invalid_url) co_return RelaySocketOrError(std::move(err->text));
        co_return RelaySocketOrError(relay_unreachable_text(err->text));
    }
    co_return RelaySocketOrError(std::move(std::get<std::unique_ptr<RelaySocket>>(connected)));
}

// The socket, and `cancel` when given, must stay alive until this returns, and so must the text
// behind `expected`. The socket is no longer usable after a timeout or a cancellation, since the
// watchdog aborts it.
Task<std::variant<json::Value, std::string>> bridge_relay_request(RelaySocket& socket, const json::Value& message,
                                                                  std::string_view expected, Clock& clock,
                                                                  SteadyTime deadline, const CancelToken* cancel) {
    using Outcome = std::variant<json::Value, std::string>;
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Timer> timer = clock.make_timer(ex);
    // The watchdog outlives the request: it reaches the socket through this
    // hold, which the request lets go however it ends (a reply, an exception,
    // its frame dropped by a cancellation) before the caller may drop the socket.
    struct Hold {
        // A shared cell holding a plain pointer: the request clears it at its end, and the
        // watchdog's copy then sees null instead of a socket that may be gone.
        std::shared_ptr<RelaySocket*> socket;
        CancelToken done;
        ~Hold() {
            *socket = nullptr;
            done.cancel();
        }
    } hold{std::make_shared<RelaySocket*>(&socket), CancelToken()};
    // Shared for the same reason: the watchdog may still hold it after this frame is gone.
    auto fired = std::make_shared<bool>(false);
    // On the caller's strand, so the abort never interleaves with the request's end.
    spawn_detached_on(strand_of(ex), relay_watchdog(timer, deadline, hold.done, cancel ? *cancel : CancelToken(),
                                                    [held = hold.socket, fired] {
                                                        if (!*held) return;
                                                        *fired = true;
                                                        (*held)->abort();
                                                    }));
    auto exchange = request_and_reply(socket, json::to_text(message), expected);
    Outcome out = co_await std::move(exchange);
    // Checked before `out`, because an abort makes the read end with a closed or failed text that
    // would hide the real cause. The state of `cancel` then tells a cancellation from a passed
    // deadline.
    if (*fired) co_return Outcome(std::string(cancel && cancel->is_cancelled() ? "cancelled" : "timed out"));
    co_return out;
}

Task<std::variant<JoinedChannel, std::string>> bridge_relay_message_handler(RelayLink link,
                                                                            std::string channel) {
    using Outcome = std::variant<JoinedChannel, std::string>;
    // `link` is copied here, not moved, because its clock is needed again below. The request limit
    // starts only once the connection stands, so connecting does not use it up.
    auto connecting = bridge_ws_connect(link);
    auto connected = co_await std::move(connecting);
    if (auto* err = std::get_if<std::string>(&connected)) co_return Outcome(std::move(*err));
    JoinedChannel joined;
    joined.socket = std::move(std::get<std::unique_ptr<RelaySocket>>(connected));
    const json::Value join = json::Object{{"channel", channel}, {"t", "join"}};
    auto requesting = bridge_relay_request(*joined.socket, join, "joined", *link.clock,
                                           link.clock->steady_now() + kRelayRequestLimit);
    auto reply = co_await std::move(requesting);
    if (auto* err = std::get_if<std::string>(&reply)) {
        joined.socket->abort();  // dropped without a close message
        co_return Outcome(std::move(*err));
    }
    // A reply without a "resume" text still counts as joined and leaves the secret empty.
    const json::Value* secret = std::get<json::Value>(reply).find("resume");
    if (secret && secret->is_string()) joined.resume_secret = secret->as_string();
    co_return Outcome(std::move(joined));
}

// The window starts when this is called. If every attempt failed at once, they would fall at 0.5,
// 1.5, 3.5, 7.5 and 15.5 s, then every 8 s up to 47.5 s; the next wait would end at 55.5 s, past
// the window, and give nullptr.
Task<std::unique_ptr<RelaySocket>> bridge_relay_resume(RelayLink link, std::string channel,
                                                       std::string secret, CancelToken cancel) {
    Clock& clock = *link.clock;
    const SteadyTime deadline = clock.steady_now() + kResumeWindow;
    Duration wait = kResumeFirstWait;
    const json::Value resume = json::Object{{"channel", channel}, {"role", "host"}, {"secret", secret}, {"t", "resume"}};
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        if (cancel.is_cancelled() || clock.steady_now() >= deadline) co_return nullptr;
        {
            auto timer = clock.make_timer(ex);
            auto sleeping = timer->wait_until(clock.steady_now() + wait);
            // Whichever comes first ends the wait, so a cancellation need not sit out up to 8 s.
            // The check after this block tells the two apart.
            auto waiting = race(std::move(sleeping), cancel.cancelled());
            co_await std::move(waiting);
        }
        if (cancel.is_cancelled()) co_return nullptr;
        wait = std::min<Duration>(wait * 2, kResumeLongestWait);
        // The wait is not cut to the deadline and may end after it, so the remainder is held at
        // zero instead of going negative.
        const Duration left = std::max(Duration::zero(), deadline - clock.steady_now());
        if (left == Duration::zero()) co_return nullptr;

        auto connecting = bridge_ws_connect(link, std::min<Duration>(left, kRelayConnectLimit), cancel);
        auto connected = co_await std::move(connecting);
        if (auto* err = std::get_if<std::string>(&connected)) {
            log::debug(kRelayLog, "reprise du relais : {}", *err);
            continue;
        }
        auto socket = std::move(std::get<std::unique_ptr<RelaySocket>>(connected));
        // The deadline is that of the whole window, not the shorter limit used when joining, and
        // the cancel token is watched during the exchange too.
        auto requesting = bridge_relay_request(*socket, resume, "resumed", clock, deadline, &cancel);
        auto reply = co_await std::move(requesting);
        if (std::holds_alternative<json::Value>(reply)) co_return socket;
        const std::string& err = std::get<std::string>(reply);
        socket->abort();
        // With these two answers the relay refuses the session or does not know the channel, so
        // the loop gives up. Any other error goes back to the next, longer wait.
        if (err == "not_authenticated" || err == "not_found") co_return nullptr;
        log::debug(kRelayLog, "reprise du relais : {}", err);
    }
}

}  // namespace velta::bridge
