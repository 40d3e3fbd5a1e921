#pragma once
// The HTTP(S) client of every back-end caller: libcurl's multi-socket
// interface driven by the Asio runtime, so a request holds no thread and
// nothing blocks a worker. Each request has a total time limit (connect,
// send and the whole body), a cap on the reply body (a success over it is
// an error; any other answer keeps its status without the body), no automatic
// redirects (a 3xx reaches the caller as it came), http and https only,
// TLS verified against the system store, the desktop's proxy settings
// looked up through GIO for each request (loopback never goes through a
// proxy), every name it connects to looked up by the program's lookup and
// pinned for curl (both within the request's limit), and is cancelled with
// the task awaiting it.
//
//   http::Client client(env, {.user_agent = "…", .timeout = 8s});
//   auto outcome = co_await client.send({.url = "https://…"});
//   if (auto* r = std::get_if<http::Response>(&outcome)) … r->status, r->body
//
// Error texts are short and never hold a request body, a header value or a
// form.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/async.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "core/transport_failure.h"
#include "http/proxy_resolver.h"

namespace velta::http {

class Engine;

struct Header {
    std::string name;
    std::string value;
};

// What a body sink knows of the reply when a chunk arrives.
struct BodyHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    // Lets a transfer that was told Later go on; callable from any thread,
    // and harmless once the transfer has ended.
    std::function<void()> resume;
};

// What a body sink did with a chunk.
enum class SinkAnswer {
    Taken,
    Refused,  // ends the transfer as a body error
    // Not taken: the transfer stops receiving until the head's resume() is
    // called, then offers the same chunk again. A waiting transfer is not
    // held to its stall limit.
    Later,
};

// A host's addresses in the order to try them, or the lookup's failure text.
using LookupAnswer = std::variant<std::vector<asio::ip::address>, std::string>;
// The program's name lookup; the client bounds its wait.
using HostLookup = std::function<Task<LookupAnswer>(std::string host)>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;      // replace the client's defaults of the same name
    // Sent as it is; the caller names its Content-Type. None: a POST, PUT
    // or PATCH sends an empty body (Content-Length 0, no Content-Type).
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> timeout;  // replaces the client's limit; 0: none
    // Addresses already resolved by the caller, as curl's "host:port:addr,…"
    // entries: curl connects to these and looks nothing up for that host.
    std::vector<std::string> pinned_addresses;
    // When set, the body goes here chunk by chunk instead of into the
    // response (which then comes back without it) and the client's body cap
    // does not apply. Called on the engine's strand with the status and
    // headers so far.
    std::function<SinkAnswer(const BodyHead& head, std::string_view chunk)> body_sink;
    // Ends the request when fewer than one byte a second arrived over this
    // long (whole seconds): a peer that has stopped sending. It also bounds
    // the request's lookups.
    std::optional<std::chrono::seconds> stall_limit;
    // No header of libcurl's own (Accept, Accept-Encoding) and the body
    // taken as sent, content encoding and all: for bytes whose digest is
    // checked against what the server published.
    bool verbatim = false;
};

struct Response {
    long status = 0;
    std::vector<Header> headers;  // as far as they came when the body is over the cap
    // Empty for a status outside 2xx whose body was over the cap (a 2xx one
    // is the error "response body too large").
    std::string body;
    // The first header of that name, ASCII case ignored.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
    // Send: no reply (connection, TLS, proxy, time limit, cancellation);
    // Body: a reply came but its body could not be taken (over the cap, not decodable).
    enum class Stage { Send, Body };
    Stage stage = Stage::Send;
    std::string text;
    bool timed_out = false;
    bool cancelled = false;
    bool too_large = false;  // the body cap, declared or reached, of a 2xx answer
    long status = 0;         // Body: the status of the reply whose body was lost
    // The socket address the client's filter refused, in its usual text form.
    std::optional<std::string> refused_address;
    // What failed on the way, for the words shown in the UI language.
    TransportFailure failure = TransportFailure::None;
    // False only when the request provably never left: refused before any
    // connection, or no name, connection or TLS session before a byte of it
    // was written. Callers whose request carries a single-use secret keep it
    // only then.
    bool request_sent = true;
};

using Outcome = std::variant<Response, HttpError>;

// What every client of the process shares: the event engine, the trust
// anchors added to the system store (a test's own CA), the proxy resolver
// and the pool its lookups run on, the name lookup and the clock of the
// lookups' limits.
struct Environment {
    std::shared_ptr<Engine> engine;
    std::string extra_ca_pem;
    std::shared_ptr<ProxyResolver> proxy;  // none: always direct
    std::optional<BlockingExecutor> blocking;
    // None: curl looks names up itself (a test's loopback peers).
    HostLookup lookup;
    Clock* clock = nullptr;  // none: the system clock
};

// The process environment on `ex`: the system store, GIO's default
// resolver and the program's name lookup.
Environment make_environment(Executor ex, BlockingExecutor blocking, HostLookup lookup);

// Decides whether a socket may be opened to an address; called from the
// engine's strand, so it must be safe to call from any thread.
using AddressFilter = std::function<bool(const asio::ip::address&)>;

struct ClientOptions {
    std::string user_agent;              // empty: no User-Agent header
    std::vector<Header> default_headers;
    std::chrono::milliseconds timeout{30000};
    std::size_t max_body = 1024 * 1024;
    // No proxy at all: neither the resolver's nor any configured one.
    bool direct = false;
    // Limit of setting up one connection (its lookups included), beside the
    // total limit.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Every socket's address is checked again when curl opens it.
    std::shared_ptr<const AddressFilter> address_filter;
    // curl's receive buffer (0: its default of 16 KiB); larger means fewer
    // wake-ups per megabyte of body.
    std::size_t receive_buffer = 0;
};

class Client {
public:
    Client(Environment env, ClientOptions options);

    const ClientOptions& options() const { return options_; }

    // One request; a 3xx answer is returned as it came. The client must
    // outlive the request.
    Task<Outcome> send(Request request) const;

private:
    Environment env_;
    ClientOptions options_;
};

// The display of an outcome's failure: its short text.
inline const std::string& error_text(const HttpError& e) { return e.text; }

}  // namespace velta::http
