#include "support/page_actions.h"

#include <filesystem>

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
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + message_id +
           "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body +
           "\r\n";
}

nlohmann::json PageSteps::run(const std::string& script, const nlohmann::json& args) const {
    return window_.session().execute(script, args);
}

bool PageSteps::until(const std::function<bool()>& done) const { return wait_until(done, wait_); }

bool PageSteps::shown(const std::string& text) const {
    return until([&] {
        return run("return document.body.innerText.includes(arguments[0]);", nlohmann::json::array({text})) == true;
    });
}

bool PageSteps::act(const char* script, const nlohmann::json& args) const {
    return until([&] { return run(script, args) == true; });
}

bool PageSteps::click(const std::string& label) const { return act(kClickScript, nlohmann::json::array({label})); }

bool PageSteps::type(const std::string& selector, const std::string& value) const {
    return act(kTypeScript, nlohmann::json::array({selector, value}));
}

}  // namespace corvane_test
