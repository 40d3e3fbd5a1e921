/*
 * Drives the page through the window's WebDriver session: a step runs a small script or sends
 * keys, and until() repeats it until it succeeds or the wait given to PageSteps runs out. Typing
 * and choosing look their element up afresh in each try, then let the driver press the keys or
 * click. The remaining functions prepare data: a setting in the program's database, an account
 * record and a mail text.
 */
#include "support/page_actions.h"

#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "storage/db/settings.h"
#include "storage/open.h"
#include "support/child_process.h"
#include "support/corvane_window.h"

namespace corvane_test {

void seed_api_base_url(const CorvaneWindow& window, const std::string& base_url) {
    velta::platform::SecretServiceStore keyring;
    auto key = velta::get_or_create_database_key(keyring);
    if (!key.ok()) return;
    // This runs before the program starts, so the database's folder may not exist yet.
    std::filesystem::create_directories(window.database_path().parent_path());
    velta::storage::DbOpenOptions options;
    options.key = *key;
    options.vec_extension = CORVANE_VEC0_SO;
    auto db = velta::storage::db_open(window.database_path(), options);
    if (db.ok()) (void)velta::storage::db_set_setting(**db, "api_base_url", base_url);
}

nlohmann::json loopback_imap_account(const std::string& email, const std::string& display_name, int imaps_port) {
    return {{"id", ""},
            {"email", email},
            {"displayName", display_name},
            {"imapHost", "localhost"},
            {"imapPort", imaps_port},
            {"imapSecurity", "ssl"},
            {"smtpHost", "localhost"},
            {"smtpPort", 9},
            {"smtpSecurity", "ssl"},
            {"color", nullptr},
            {"createdAt", 0},
            {"allowInvalidCerts", true},
            {"protocol", "imap"}};
}

std::string plain_mail(const std::string& from, const std::string& to, const std::string& subject,
                       const std::string& message_id, const std::string& date, const std::string& body) {
    // The double CRLF is the empty line that ends the headers. The body goes in unchanged, so its
    // own line breaks must already be CRLF.
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + message_id +
           "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body +
           "\r\n";
}

// args must be a JSON array; the script sees its items as arguments[0], arguments[1] and so on.
nlohmann::json PageSteps::run(const std::string& script, const nlohmann::json& args) const {
    return window_.session().execute(script, args);
}

bool PageSteps::until(const std::function<bool()>& done) const { return wait_until(done, wait_); }

// A driver error counts as "not yet" here and in rows_listed(). The predicates of shown() and
// act() do not catch, so wait for this one first after a start.
bool PageSteps::booted() const {
    return until([this] {
        try {
            return window_.session().execute("return document.querySelector('nav') !== null;") == true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

bool PageSteps::rows_listed() const {
    return until([this] {
        try {
            return window_.session().execute("return document.querySelector('li[data-row-key]') !== null;") == true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

bool PageSteps::shown(const std::string& text) const {
    return until([&] {
        return run("return document.body.innerText.includes(arguments[0]);", nlohmann::json::array({text})) == true;
    });
}

// The script runs again until it answers true, so it must do nothing when it answers false;
// otherwise a retry would repeat the action.
bool PageSteps::act(const char* script, const nlohmann::json& args) const {
    return until([&] { return run(script, args) == true; });
}

bool PageSteps::click(const std::string& label) const { return act(kClickScript, nlohmann::json::array({label})); }

// Both steps match by "contains", and the first matching row wins: asked for "Plan", it opens a
// "Plan B" listed above it, and that heading passes too. Use subjects that do not contain one
// another.
bool PageSteps::open_message(const std::string& subject) const {
    if (!act(kOpenRowScript, nlohmann::json::array({subject}))) {
        ADD_FAILURE() << "no row " << subject << ": " << run(kRowTextsScript).dump() << window_.log();
        return false;
    }
    // The click returns before the reader has drawn, and the previous message's heading may still
    // be there, so the heading is awaited.
    if (!act(R"(
          const h = document.querySelector('[data-view=reader] h1, [data-view=reader] h2');
          return Boolean(h && h.textContent.includes(arguments[0]));)",
             nlohmann::json::array({subject}))) {
        ADD_FAILURE() << subject << " not opened: " << run("return document.body.innerText;").dump();
        return false;
    }
    return true;
}

namespace {

// Focused before the keys, so that the driver leaves the selection alone; the
// length of the text the Backspace then deletes.
constexpr const char* kSelectAllScript = R"(
  const el = arguments[0];
  el.focus();
  el.select();
  return el.value.length;)";

constexpr const char* kOptionScript = R"(
  const el = document.querySelector(arguments[0]);
  return (el && [...el.options].find((o) => o.value === arguments[1])) || null;)";

}  // namespace

void type_keys(WebDriverSession& session, const std::string& element, const std::string& value) {
    std::string keys;
    // The script also selects the old text, so one Backspace deletes it whole, whatever its
    // length.
    const nlohmann::json had = session.execute(kSelectAllScript, nlohmann::json::array({element_argument(element)}));
    // Backspace in an empty recipient field would take its last chip away.
    if (had.is_number() && had.get<int>() > 0) keys += kKeyBackspace;
    for (char c : value) {
        // Dropping the CR makes a CRLF one Enter: "a\r\nb" is typed as a, Enter, b.
        if (c == '\r') continue;
        if (c == '\n')
            keys += kKeyEnter;
        else
            keys += c;
    }
    // An empty value still clears a filled field, by the Backspace alone; on an empty field
    // nothing is sent.
    if (!keys.empty()) session.send_keys(element, keys);
}

bool PageSteps::type(const std::string& selector, const std::string& value) const {
    return type_into("return document.querySelector(arguments[0]);", nlohmann::json::array({selector}), value);
}

bool PageSteps::type_into(const char* script, const nlohmann::json& args, const std::string& value) const {
    std::string refused;
    const bool typed = until([&] {
        try {
            auto element = element_of(run(script, args));
            if (!element) return false;
            // Trying again after a failure halfway is harmless, since each attempt first replaces
            // what the field holds.
            type_keys(window_.session(), *element, value);
            return true;
        } catch (const std::exception& e) {
            refused = e.what();  // not yet shown, not yet enabled, or covered
            return false;
        }
    });
    // Stays silent when the script never found an element, as no error was caught then.
    if (!typed && !refused.empty()) std::cerr << "typing into " << args.dump() << ": " << refused << "\n";
    return typed;
}

bool PageSteps::choose(const std::string& selector, const std::string& option_value) const {
    return until([&] {
        try {
            auto option = element_of(run(kOptionScript, nlohmann::json::array({selector, option_value})));
            if (!option) return false;
            window_.session().click(*option);
            // Read back after the click, because the page may redraw the select with its old
            // value; the next try then picks the option again.
            return run("return document.querySelector(arguments[0]).value === arguments[1];",
                       nlohmann::json::array({selector, option_value})) == true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

// Stops at the first field that cannot be filled. Each field has the full wait to itself, so the
// call can last up to four waits.
bool PageSteps::fill_manual_servers(int incoming_port, int outgoing_port) const {
    return type_into(kManualServerFieldScript, nlohmann::json::array({0}), "localhost") &&
           type_into(kManualServerFieldScript, nlohmann::json::array({1}), std::to_string(incoming_port)) &&
           type_into(kManualServerFieldScript, nlohmann::json::array({2}), "localhost") &&
           type_into(kManualServerFieldScript, nlohmann::json::array({3}), std::to_string(outgoing_port));
}

}  // namespace corvane_test
