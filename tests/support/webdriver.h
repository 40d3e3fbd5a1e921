#pragma once
// End-to-end helpers: a virtual X display (Xvfb) and a W3C WebDriver session
// through WebKitWebDriver on a loopback port.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace corvane_test {

class VirtualDisplay {
public:
    // Starts Xvfb on a display number it picks itself; nullopt with `why` set.
    static std::optional<VirtualDisplay> start(std::string& why);
    const std::string& name() const { return name_; }  // ":N"

private:
    ChildProcess process_;
    std::string name_;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

HttpReply http_request(const std::string& method, const std::string& url, const std::string& body = {});

// Keys of the W3C key table, UTF-8 encoded, for send_keys.
inline constexpr const char* kKeyNull = "\xEE\x80\x80";       // U+E000: releases the held modifiers
inline constexpr const char* kKeyBackspace = "\xEE\x80\x83";  // U+E003
inline constexpr const char* kKeyEnter = "\xEE\x80\x87";      // U+E007
inline constexpr const char* kKeyControl = "\xEE\x80\x89";    // U+E009

// The JSON of an element the driver names, to pass to a script as an argument.
nlohmann::json element_argument(const std::string& element);
// The driver's name of an element a script answered; nullopt when it is no element.
std::optional<std::string> element_of(const nlohmann::json& value);

class WebDriverSession {
public:
    struct Options {
        std::string driver;  // WebKitWebDriver
        std::string browser; // the browser binary
        std::vector<std::string> browser_args;
        std::map<std::string, std::string> env;  // for the driver and the browser it starts
        std::string log_path;
    };

    static std::optional<WebDriverSession> start(const Options& options, std::string& why);
    ~WebDriverSession();
    WebDriverSession(WebDriverSession&&) = default;
    WebDriverSession& operator=(WebDriverSession&&) = default;

    // The command's "value"; throws std::runtime_error on a WebDriver error.
    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);
    nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // The script ends by calling arguments[arguments.length - 1] with its result.
    nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // The first element the CSS selector finds, as the driver names it; nullopt when none.
    std::optional<std::string> find_element(const std::string& css);
    // Keys typed into the element as a person's keystrokes (the driver sends the
    // browser native key events): text, or the W3C codes such as kKeyEnter.
    void send_keys(const std::string& element, const std::string& keys);
    // A click as the driver makes it; on an <option> that is the user's choice of it.
    void click(const std::string& element);
    void end();
    pid_t driver_pid() const { return driver_.pid(); }

private:
    WebDriverSession() = default;
    static std::optional<WebDriverSession> start_once(const Options& options, std::string& why);
    ChildProcess driver_;
    std::string base_;  // http://127.0.0.1:PORT
    std::string session_;
};

}  // namespace corvane_test
