/*
 * Starts a virtual X display and drives a browser through WebKitWebDriver by HTTP requests with
 * JSON bodies. WebDriverSession::start launches the driver on a loopback port, waits until it
 * answers, then asks it for a session, whose id goes into the path of the later commands. Those
 * commands pass their replies through value_of, which throws on a failed request, while the start
 * functions report a failure by an empty optional and a text in `why`.
 */
#include "webdriver.h"

#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "support/patience.h"

namespace corvane_test {

std::optional<VirtualDisplay> VirtualDisplay::start(std::string& why) {
    auto xvfb = find_program("Xvfb");
    if (!xvfb) {
        why = "Xvfb is not installed";
        return std::nullopt;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        why = "pipe failed";
        return std::nullopt;
    }
    auto proc = ChildProcess::spawn({*xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"},
                                    {}, "/dev/null", fds[1]);
    // Xvfb holds its own copy of the write end. With this one closed, an Xvfb that dies before
    // reporting gives end of file below; left open, it would make the poll run to its time limit.
    close(fds[1]);
    if (!proc) {
        close(fds[0]);
        why = "Xvfb could not be started";
        return std::nullopt;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may come in pieces, so reading goes on to the newline: "9" and then "9\n" give
    // "99\n", which is stripped to "99" and named ":99".
    while (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(velta::test::kPatience).count())) > 0) {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    // A time limit reached, an end of file and a failed read all come here with no digits.
    if (number.empty()) {
        why = "Xvfb did not report its display";
        return std::nullopt;
    }
    VirtualDisplay d;
    d.process_ = std::move(*proc);
    d.name_ = ":" + number;
    return d;
}

namespace {

// Curl may call this several times for one reply, so it appends. Returning less than was handed
// over would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

nlohmann::json value_of(const HttpReply& r) {
    // The last argument turns parse exceptions off, so bad JSON gives a discarded value. An empty
    // body is read as {} to let the status decide: a refused connection leaves status 0 and no
    // body, and throws "WebDriver error 0: {}".
    auto j = nlohmann::json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("WebDriver answered no JSON: " + r.body);
    if (r.status == 0 || r.status >= 400)
        throw std::runtime_error("WebDriver error " + std::to_string(r.status) + ": " + j.dump());
    return j.contains("value") ? j["value"] : j;
}

}  // namespace

namespace {
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
}

nlohmann::json element_argument(const std::string& element) { return {{kElementKey, element}}; }

// A script that answers null, a number or a plain object gives nullopt here instead of an
// exception.
std::optional<std::string> element_of(const nlohmann::json& value) {
    if (!value.is_object() || !value.contains(kElementKey) || !value[kElementKey].is_string()) return std::nullopt;
    return value[kElementKey].get<std::string>();
}

HttpReply http_request(const std::string& method, const std::string& url, const std::string& body) {
    HttpReply reply;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(velta::test::kPatience.count()));
    // Bypasses a proxy named in the environment, which could not reach this machine's loopback
    // address.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_slist* headers = nullptr;
    if (method == "POST") {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        // Curl keeps only the pointer, so `body` has to live until the transfer is done; the
        // explicit size spares it from measuring the text.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    // An HTTP error such as 404 still counts as CURLE_OK and its status is passed on. Status stays
    // 0 only when no complete answer came.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return reply;
}

std::optional<WebDriverSession> WebDriverSession::start(const Options& o, std::string& why) {
    // WebKitWebDriver picks the browser's inspector port itself; when another
    // test process takes that port first, the browser never reaches the driver
    // and the session is not made. A second driver picks another port.
    for (int attempt = 0;; ++attempt) {
        // The first attempt returns only if it made a session, the second returns whatever it got.
        // After a success on the second, `why` still holds the first failure, so callers must test
        // the optional and not the text.
        auto s = start_once(o, why);
        if (s || attempt == 1) return s;
    }
}

std::optional<WebDriverSession> WebDriverSession::start_once(const Options& o, std::string& why) {
    int port = free_loopback_port();
    auto driver = ChildProcess::spawn({o.driver, "--port=" + std::to_string(port), "--host=local"}, o.env, o.log_path);
    if (!driver) {
        why = "WebKitWebDriver could not be started";
        return std::nullopt;
    }
    WebDriverSession s;
    // From here the session owns the driver: each early return below runs its destructor, which
    // stops the driver and sends no DELETE while session_ is empty.
    s.driver_ = std::move(*driver);
    s.base_ = "http://127.0.0.1:" + std::to_string(port);
    // The driver needs a moment before it listens. Until then the connection is refused, the
    // status is 0 and the wait goes on.
    bool up = wait_until([&] { return http_request("GET", s.base_ + "/status").status == 200; },
                         velta::test::kPatience);
    if (!up) {
        why = "WebKitWebDriver did not answer on " + s.base_;
        return std::nullopt;
    }
    nlohmann::json caps = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", o.browser}, {"args", o.browser_args}}}}}}}};
    HttpReply r = http_request("POST", s.base_ + "/session", caps.dump());
    try {
        nlohmann::json v = value_of(r);
        // A reply without a sessionId, or with one that is no string, throws here and ends in the
        // same handler as the errors from value_of.
        s.session_ = v.at("sessionId").get<std::string>();
    } catch (const std::exception& e) {
        why = std::string("no WebDriver session: ") + e.what();
        return std::nullopt;
    }
    return s;
}

WebDriverSession::~WebDriverSession() { end(); }

// The DELETE must come before the stop, since the driver has to be running to end the session.
// Clearing the id lets the destructor run after an explicit call without sending a second DELETE.
void WebDriverSession::end() {
    if (!session_.empty()) {
        http_request("DELETE", base_ + "/session/" + session_);
        session_.clear();
    }
    driver_.stop();
}

nlohmann::json WebDriverSession::get(const std::string& path) {
    return value_of(http_request("GET", base_ + "/session/" + session_ + path));
}

nlohmann::json WebDriverSession::post(const std::string& path, const nlohmann::json& body) {
    return value_of(http_request("POST", base_ + "/session/" + session_ + path, body.dump()));
}

nlohmann::json WebDriverSession::execute(const std::string& script, const nlohmann::json& args) {
    return post("/execute/sync", {{"script", script}, {"args", args}});
}

nlohmann::json WebDriverSession::execute_async(const std::string& script, const nlohmann::json& args) {
    return post("/execute/async", {{"script", script}, {"args", args}});
}

// Does not go through post, because value_of would throw on the 404 that here means no match.
std::optional<std::string> WebDriverSession::find_element(const std::string& css) {
    HttpReply r = http_request("POST", base_ + "/session/" + session_ + "/element",
                               nlohmann::json{{"using", "css selector"}, {"value", css}}.dump());
    if (r.status == 404) return std::nullopt;  // no such element
    return element_of(value_of(r));
}

void WebDriverSession::send_keys(const std::string& element, const std::string& keys) {
    (void)post("/element/" + element + "/value", {{"text", keys}});
}

// The command needs no parameters, but WebDriver expects a JSON object as the body of a POST.
void WebDriverSession::click(const std::string& element) { (void)post("/element/" + element + "/click", nlohmann::json::object()); }

}  // namespace corvane_test
