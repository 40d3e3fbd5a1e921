/*
 * Sends one HTTP request through the curl engine and turns the result into a Response or an
 * HttpError. Client::send first settles the proxy and looks up the names curl would need, all
 * within one setup limit, then configures an easy handle, starts it and waits on the transfer's
 * channel. While it runs, on_header and on_body fill a Collected that the transfer co-owns, so it
 * outlasts a cancelled coroutine. Once the outcome has arrived, send reads it and picks the most
 * specific error; request_sent tells the caller whether the request may have left.
 */
#include "http/http_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "core/ascii_case.h"
#include "core/with_timeout.h"
#include "http/curl_engine.h"
#include "http/proxy_lookup.h"
#include "http/url.h"

namespace velta::http {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemDir = "/etc/ssl/certs";

// What the callbacks of one transfer fill in.
struct Collected {
    // Largest body kept in memory; it is not applied when a sink takes the data.
    std::size_t cap = 0;
    // This and sink_refused record why on_body stopped the transfer, as curl reports just a write
    // error for both.
    bool too_large = false;
    bool sink_refused = false;
    CURL* easy = nullptr;
    std::function<SinkAnswer(const BodyHead&, std::string_view)> sink;
    std::function<void()> resume;
    Response response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    if (c->sink) {
        BodyHead head;
        // Asked again for each chunk, so the sink can judge status and length before it accepts
        // any data.
        curl_easy_getinfo(c->easy, CURLINFO_RESPONSE_CODE, &head.status);
        curl_off_t length = -1;
        curl_easy_getinfo(c->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // curl gives -1 when the length is unknown; content_length is then left as BodyHead sets
        // it.
        if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
        head.resume = c->resume;
        switch (c->sink(head, std::string_view(data, n))) {
            case SinkAnswer::Taken: return n;
            // curl keeps the chunk and delivers the same bytes again after resume, so a sink that
            // answers Later must not have consumed them.
            case SinkAnswer::Later: return CURL_WRITEFUNC_PAUSE;
            case SinkAnswer::Refused: break;
        }
        c->sink_refused = true;
        return 0;
    }
    // Tested before appending, so the body never exceeds the cap: with a cap of 10 and 6 bytes
    // held, 4 more fit and 5 end the transfer. Unless the request is verbatim, these are decoded
    // bytes, so a small compressed reply is measured by its expanded size.
    if (c->response.body.size() + n > c->cap) {
        c->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    c->response.body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* c = static_cast<Collected*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        c->response.headers.clear();  // an interim reply (100 Continue) or a proxy's CONNECT answer
        return n;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers comes here too. Returning less than n would abort the
    // transfer.
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // A declared length within the cap is taken at once, so the body never
    // grows by copies (a length over the cap is refused by curl before any byte).
    if (ascii_iequals(line.substr(0, colon), "content-length")) {
        std::size_t declared = 0;
        // Serves only as a reservation hint: a value that does not parse is ignored here and the
        // header is still stored.
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
        if (ec == std::errc() && !c->sink && declared <= c->cap && c->response.body.empty())
            c->response.body.reserve(declared);
    }
    // Repeated names are kept as separate entries in arrival order; Response::header finds the
    // first.
    c->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return n;
}

// Adds the PEM certificates of `pem` to the handshake's trust store.
CURLcode add_trust_anchors(CURL*, void* ssl_ctx, void* user) {
    // Points to the string kept in transfer->owned, since curl calls this during the transfer,
    // when a TLS context is set up.
    const auto* pem = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    if (!bio) return CURLE_SSL_CERTPROBLEM;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        // The store takes its own reference, so the one from the read is released here.
        X509_free(cert);
    }
    // The read that finds no further certificate leaves an error in OpenSSL's queue; left there,
    // it could be taken for a failure of the handshake that follows.
    ERR_clear_error();
    BIO_free(bio);
    return CURLE_OK;
}

std::string failure_text(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "operation timed out";
        case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve host";
        case CURLE_COULDNT_RESOLVE_PROXY: return "could not resolve proxy";
        case CURLE_COULDNT_CONNECT: return "connection refused";
        case CURLE_PEER_FAILED_VERIFICATION: return "server certificate not trusted";
        case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed";
        case CURLE_SSL_CACERT_BADFILE: return "trust anchors unreadable";
        case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported URL scheme";
        case CURLE_URL_MALFORMAT: return "invalid URL";
        case CURLE_PROXY: return "proxy refused the connection";
        case CURLE_RECV_ERROR: return "connection reset while receiving";
        case CURLE_SEND_ERROR: return "connection reset while sending";
        case CURLE_GOT_NOTHING: return "empty reply from server";
        case CURLE_BAD_CONTENT_ENCODING: return "error decoding response body";
        case CURLE_FILESIZE_EXCEEDED: return "response body too large";
        case CURLE_WEIRD_SERVER_REPLY: return "malformed reply from server";
        default: return std::string("request failed: ") + curl_easy_strerror(code);
    }
}

HttpError send_error(std::string text, bool timed_out = false) {
    HttpError e;
    e.text = std::move(text);
    e.timed_out = timed_out;
    return e;
}

// The machine-readable counterpart of failure_text; codes without a category of their own give
// None and are told apart by text alone.
TransportFailure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return TransportFailure::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST: return TransportFailure::NoAddress;
        case CURLE_COULDNT_RESOLVE_PROXY: return TransportFailure::ProxyNotFound;
        case CURLE_COULDNT_CONNECT: return TransportFailure::Refused;
        case CURLE_PEER_FAILED_VERIFICATION: return TransportFailure::CertificateRefused;
        case CURLE_SSL_CONNECT_ERROR: return TransportFailure::HandshakeFailed;
        case CURLE_GOT_NOTHING: return TransportFailure::EmptyReply;
        default: return TransportFailure::None;
    }
}

HttpError curl_error(CURLcode code) {
    HttpError e = send_error(failure_text(code), code == CURLE_OPERATION_TIMEDOUT);
    e.failure = failure_of(code);
    return e;
}

HttpError unsent_error(std::string text) {
    HttpError e = send_error(std::move(text));
    e.request_sent = false;
    return e;
}

// Failures that happen before the request is written, whatever curl counted.
bool fails_before_request(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return true;
        default: return false;
    }
}

// Methods that get a body of length 0 when the caller gives none; the comparison is
// case-sensitive.
bool carries_body(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// curl's own connect limit, the bound of a request that sets none.
constexpr Duration kCurlConnectDefault = std::chrono::seconds(300);

// A name curl answers without a resolver: an address, or "localhost".
bool answered_by_curl(std::string_view host) {
    if (ascii_iequals(host, "localhost")) return true;
    boost::system::error_code ec;
    asio::ip::make_address(std::string(host), ec);
    return !ec;
}

struct NameToPin {
    std::string host;
    int port = 0;
    bool proxy = false;
};

// The names curl would look up for a request: the proxy's, and the
// target's unless the proxy resolves it (an HTTP proxy, SOCKS4a, SOCKS5h).
std::vector<NameToPin> names_to_pin(const UrlParts& url, const std::string& proxy) {
    std::vector<NameToPin> names;
    bool target_here = proxy.empty();
    if (!proxy.empty()) {
        auto p = parse_url(proxy);
        if (p) {
            // Matches socks4, socks4a, socks5 and socks5h alike for the default port; which of
            // them leave the target's lookup to this side is decided below.
            const bool socks = p->scheme.substr(0, 5) == "socks";
            int port = p->port;
            if (port <= 0) port = socks ? 1080 : p->scheme == "https" ? 443 : 80;
            names.push_back({p->host, port, true});
            target_here = p->scheme == "socks4" || p->scheme == "socks5";
        }
    }
    if (target_here) names.push_back({url.host, url.port, false});
    return names;
}

bool already_pinned(const std::vector<std::string>& pins, const NameToPin& name) {
    // The closing colon keeps port 80 from matching an entry for port 8080, and removal entries,
    // which start with "-", do not match either.
    const std::string prefix = name.host + ":" + std::to_string(name.port) + ":";
    return std::any_of(pins.begin(), pins.end(), [&](const std::string& p) { return p.starts_with(prefix); });
}

// curl's pinned entry for a name: an earlier pin of it goes first.
void add_pins(std::vector<std::string>& pins, const NameToPin& name, const std::vector<asio::ip::address>& addresses) {
    std::string entry = name.host + ":" + std::to_string(name.port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ',';
        entry += addresses[i].is_v6() ? "[" + addresses[i].to_string() + "]" : addresses[i].to_string();
    }
    pins.push_back("-" + name.host + ":" + std::to_string(name.port));
    pins.push_back(std::move(entry));
}

// A step before the transfer that ran out of the request's limit: the
// request never left.
HttpError setup_timed_out() {
    HttpError e = curl_error(CURLE_OPERATION_TIMEDOUT);
    e.request_sent = false;
    return e;
}

HttpError setup_cancelled() {
    HttpError e = send_error("request cancelled");
    e.cancelled = true;
    e.request_sent = false;
    return e;
}

long remaining_ms(Duration limit, Duration spent) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - spent).count();
    // Never returns 0, which curl reads as "no limit" for the transfer and as its default for
    // connecting. A limit of 5000 ms with 5200 ms spent gives -200 and is raised to 1, so curl
    // times out almost at once.
    return std::max<long>(1, static_cast<long>(left));
}

}  // namespace

// Ignores case and returns a copy of the first match; nullopt means absent, while a header without
// a value gives an empty string.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return h.value;
    return std::nullopt;
}

Environment make_environment(Executor ex, BlockingExecutor blocking, HostLookup lookup) {
    Environment env;
    env.engine = Engine::create(std::move(ex));
    env.proxy = std::make_shared<GioProxyResolver>();
    env.blocking = std::move(blocking);
    env.lookup = std::move(lookup);
    return env;
}

Client::Client(Environment env, ClientOptions options) : env_(std::move(env)), options_(std::move(options)) {}

Task<Outcome> Client::send(Request request) const {
    // URL and scheme are checked before any lookup, so a bad request costs no network traffic.
    auto url = parse_url(request.url);
    if (!url) co_return unsent_error("invalid URL");
    if (url->scheme != "http" && url->scheme != "https") co_return unsent_error("unsupported URL scheme");

    // The request's own timeout replaces the client's; zero or less means no overall limit.
    const auto limit = request.timeout.value_or(options_.timeout);
    // The lookups before the transfer end within the limit of setting up a
    // connection: the request's whole limit, its connect limit, its stall
    // limit, or curl's connect default for a request with none.
    Clock& clock = env_.clock ? *env_.clock : system_clock();
    const SteadyTime started = clock.steady_now();
    Duration setup_limit = kCurlConnectDefault;
    if (limit.count() > 0) setup_limit = std::min<Duration>(setup_limit, limit);
    // The smallest limit wins: a 30 s timeout with a 10 s connect limit leaves 10 s for the proxy
    // decision and all name lookups together.
    if (options_.connect_timeout) setup_limit = std::min<Duration>(setup_limit, *options_.connect_timeout);
    if (request.stall_limit) setup_limit = std::min<Duration>(setup_limit, *request.stall_limit);
    // Computed anew at each step, so time used by the proxy decision is no longer available to the
    // lookups.
    auto setup_left = [&] { return setup_limit - (clock.steady_now() - started); };
    auto cancelled = [](asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; };

    // The proxy decision: loopback always direct, else what the resolver says.
    std::string proxy;
    // The proxy resolver runs on a blocking pool: the environment's own if given, otherwise that
    // of the current runtime.
    if (!options_.direct && env_.proxy && !is_loopback_host(url->host)) {
        Runtime* rt = env_.blocking ? nullptr : Runtime::current();
        if (!env_.blocking && !rt) throw std::logic_error("HTTP request outside the runtime: give the blocking pool");
        BlockingExecutor pool = env_.blocking ? *env_.blocking : rt->blocking_executor();
        auto looking = proxy_within(env_.proxy, pool, clock, url->text, setup_left());
        auto found = co_await std::move(looking);
        if (!found) {
            // An empty result stands for a timeout or a cancellation; the coroutine's cancellation
            // state tells which.
            if (cancelled(co_await asio::this_coro::cancellation_state)) co_return setup_cancelled();
            co_return setup_timed_out();
        }
        proxy = std::move(*found);
    }

    // Every name curl would look up is looked up here and pinned: curl's own
    // resolver runs on a thread that ending the transfer joins, on the
    // engine's strand.
    if (env_.lookup) {
        // The pins go into the request's own copy, so a target with the same host and port as the
        // proxy is found there and not looked up twice.
        for (const auto& name : names_to_pin(*url, proxy)) {
            if (answered_by_curl(name.host) || already_pinned(request.pinned_addresses, name)) continue;
            const Duration left = setup_left();
            // With no time left, the lookup is not even started.
            if (left <= Duration::zero()) co_return setup_timed_out();
            auto asking = with_timeout(clock, left, env_.lookup(name.host));
            auto answer = co_await std::move(asking);
            if (!answer) {
                if (cancelled(co_await asio::this_coro::cancellation_state)) co_return setup_cancelled();
                co_return setup_timed_out();
            }
            auto* addresses = std::get_if<std::vector<asio::ip::address>>(&*answer);
            // A lookup that failed and one that found no address are reported alike, with the code
            // curl itself would use for a proxy or a host.
            if (!addresses || addresses->empty()) {
                HttpError unnamed = curl_error(name.proxy ? CURLE_COULDNT_RESOLVE_PROXY : CURLE_COULDNT_RESOLVE_HOST);
                unnamed.request_sent = false;
                co_return unnamed;
            }
            add_pins(request.pinned_addresses, name, *addresses);
        }
    }
    // Charged against the overall and the connect limit below, so setup and transfer share them
    // instead of each getting the full time.
    const Duration spent = clock.steady_now() - started;

    auto ex = co_await asio::this_coro::executor;
    auto transfer = std::make_shared<Transfer>(ex);
    if (!transfer->easy) co_return unsent_error("HTTP client could not be built");
    CURL* easy = transfer->easy;
    // Filled by the callbacks on the engine's strand; read only after the outcome arrived.
    auto collected = std::make_shared<Collected>();
    collected->cap = options_.max_body;
    collected->easy = easy;
    collected->sink = std::move(request.body_sink);
    // `collected` is owned by the transfer, so a strong reference back to it would form a cycle
    // and neither would be freed.
    collected->resume = [engine = std::weak_ptr<Engine>(env_.engine), weak = std::weak_ptr<Transfer>(transfer)] {
        if (auto e = engine.lock()) e->resume(weak);
    };
    auto extra_ca = std::make_shared<std::string>(env_.extra_ca_pem);
    // curl receives raw pointers to both objects; this ownership keeps them valid if the coroutine
    // ends while the strand still runs the transfer.
    transfer->owned = {collected, extra_ca};

    // curl copies string options, so the request need not outlive this call for their sake. Linked
    // lists are not copied and must be kept.
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is returned to the caller as an ordinary response.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals, which would affect the whole multi-threaded process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit.count() > 0 ? remaining_ms(limit, spent) : 0L);
    // Verbatim leaves the body as it was sent. Otherwise the empty string offers every encoding
    // this libcurl can decode, and on_body receives decoded bytes.
    if (request.verbatim) curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    else curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (!collected->sink)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body));
    if (request.stall_limit) {
        // Ends the transfer when it stays below 1 byte per second for the stall time, so a slow
        // but moving download continues.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, collected.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, collected.get());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Set only if present, because curl fails a TLS connection whose CA file cannot be read.
    if (std::filesystem::exists(kSystemBundle)) curl_easy_setopt(easy, CURLOPT_CAINFO, kSystemBundle);
    curl_easy_setopt(easy, CURLOPT_CAPATH, kSystemDir);
    if (!extra_ca->empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_trust_anchors);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, extra_ca.get());
    }
    // One rule decides the proxy: the resolver's answer, never libcurl's own environment lookup.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, options_.direct ? "*" : "");
    if (options_.connect_timeout)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, remaining_ms(*options_.connect_timeout, spent));
    if (!request.pinned_addresses.empty()) {
        curl_slist* list = nullptr;
        for (const auto& entry : request.pinned_addresses) list = curl_slist_append(list, entry.c_str());
        // curl reads this list from the caller's memory. Held in `owned`, it is freed only after
        // the easy handle's cleanup.
        std::shared_ptr<curl_slist> pins(list, [](curl_slist* l) { curl_slist_free_all(l); });
        curl_easy_setopt(easy, CURLOPT_RESOLVE, list);
        transfer->owned.push_back(pins);
    }
    // Applied in Engine::open_socket to each address curl is about to connect to, pinned ones
    // included.
    transfer->address_filter = options_.address_filter;
    if (options_.receive_buffer) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(options_.receive_buffer));
    if (!options_.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());

    std::vector<Header> headers;
    for (const auto& d : options_.default_headers) {
        bool replaced = false;
        // A request header replaces every default of the same name, whatever its case; repeated
        // names within the request itself are all sent.
        for (const auto& h : request.headers) replaced = replaced || ascii_iequals(h.name, d.name);
        if (!replaced) headers.push_back(d);
    }
    for (const auto& h : request.headers) headers.push_back(h);
    for (const auto& h : headers) {
        std::string line = h.name + ": " + h.value;
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    if (request.verbatim) {
        bool accepts = false;
        for (const auto& h : headers) accepts = accepts || ascii_iequals(h.name, "accept");
        // An empty value takes libcurl's default "Accept: */*" out.
        if (!accepts) transfer->headers = curl_slist_append(transfer->headers, "Accept:");
    }
    // A body-carrying method without a body sends an empty one of length 0:
    // left unset, curl would read the body from the process's standard input.
    const bool sends_body = request.body || carries_body(request.method);
    if (sends_body) {
        // Keeps curl from waiting for a 100 Continue.
        transfer->headers = curl_slist_append(transfer->headers, "Expect:");
        bool typed = false;
        for (const auto& h : headers) typed = typed || ascii_iequals(h.name, "content-type");
        // Not curl's form type for a body the caller did not name.
        if (!request.body && !typed) transfer->headers = curl_slist_append(transfer->headers, "Content-Type:");
    }
    // Set once the list is complete. The Transfer owns it and frees it after the handle.
    if (transfer->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (request.method == "HEAD") {
        // NOBODY and not just the method word: curl would otherwise wait for the body that a HEAD
        // reply announces but does not carry.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        // Changes only the word in the request line. For PUT or PATCH the body options below
        // supply the upload.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (sends_body) {
        const std::string none;
        const std::string& body = request.body ? *request.body : none;
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes; without it
        // curl would stop at the first NUL. The copy also lets `none` end with this block.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }

    // From here until the outcome arrives the easy handle belongs to the strand and must not be
    // touched.
    env_.engine->start(transfer);
    auto received = transfer->done.async_receive(asio::as_tuple(asio::use_awaitable));
    auto [ec, code] = co_await std::move(received);
    // The wait was cancelled, not the transfer, so abandon() has to take it out of curl.
    // `collected` is not read on this path, as the strand may still be writing to it.
    if (ec) {
        env_.engine->abandon(transfer);
        HttpError e = send_error("request cancelled");
        e.cancelled = true;
        co_return e;
    }
    // The strand is done with the callbacks' data once the outcome arrived.
    long status = 0;
    // Stays 0 when no response line was received.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) {
        collected->response.status = status;
        co_return std::move(collected->response);
    }
    long request_bytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
    // Looked at only after a failure, since curl may have reached another address following a
    // refusal. It comes before the general mapping, where the refusal would show up as a failed
    // connection.
    if (transfer->refused_address) {
        HttpError e = send_error("address refused: " + *transfer->refused_address);
        e.refused_address = transfer->refused_address;
        e.request_sent = request_bytes > 0;
        co_return e;
    }
    // Checked ahead of the general mapping, which would report this as a plain write error.
    if (collected->sink_refused) {
        HttpError e{HttpError::Stage::Body, "response body refused by its reader"};
        e.status = status;
        co_return e;
    }
    // Two ways to the same answer: on_body stopped at the cap, or curl refused a declared length
    // above it.
    if (collected->too_large || code == CURLE_FILESIZE_EXCEEDED) {
        // An error page or a redirect over the cap is still that answer: the
        // caller reads its status, never the body it did not get.
        if (status < 200 || status > 299) {
            // A 404 with an oversized page comes back as a Response with status 404, its headers
            // and an empty body; only a 2xx becomes an error.
            Response answered = std::move(collected->response);
            answered.status = status;
            answered.body.clear();
            co_return answered;
        }
        HttpError e{HttpError::Stage::Body, "response body too large"};
        e.too_large = true;
        e.status = status;
        co_return e;
    }
    if (code == CURLE_BAD_CONTENT_ENCODING) {
        HttpError e{HttpError::Stage::Body, "error decoding response body"};
        e.status = status;
        co_return e;
    }
    HttpError failed = curl_error(code);
    // Says "not sent" only when both signs agree: a failed handshake with 0 bytes counted gives
    // false, while a timeout gives true even with 0 bytes, because its code does not show how far
    // the request got.
    failed.request_sent = !(fails_before_request(code) && request_bytes == 0);
    co_return failed;
}

}  // namespace velta::http
