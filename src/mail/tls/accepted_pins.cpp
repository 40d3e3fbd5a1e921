/*
 * Carries pins from a connection test to the saved account: remember() files them by address, and
 * take_for() hands them out once, rewritten from the test's account name to the account's id.
 */
#include "mail/tls/accepted_pins.h"

#include "mail/tls/pin_store.h"
#include "mail/tls/tls_target.h"

namespace velta::tls {

void AcceptedPins::remember(const std::string& email, std::map<std::string, std::string> pins) {
    std::lock_guard lock(mu_);
    if (pins.empty()) by_email_.erase(email);
    else by_email_[email] = std::move(pins);
}

std::vector<std::pair<std::string, std::string>> AcceptedPins::take_for(const Account& account) {
    std::map<std::string, std::string> pins;
    {
        std::lock_guard lock(mu_);
        auto it = by_email_.find(account.email);
        if (it == by_email_.end()) return {};
        pins = std::move(it->second);
        // Taken out before the checks below, so a save without the allowance, or of an account
        // with an empty id, uses up the pins too.
        by_email_.erase(it);
    }
    std::vector<std::pair<std::string, std::string>> out;
    if (!relaxed_validation(account) || account.id.empty()) return out;
    const std::pair<const std::string&, std::uint16_t> servers[] = {{account.imap_host, account.imap_port},
                                                                     {account.smtp_host, account.smtp_port}};
    for (const auto& [host, port] : servers) {
        auto found = pins.find(pin_key(kTestPinAccount, host, port));
        if (found == pins.end()) continue;
        std::string key = pin_key(account.id, host, port);
        bool seen = false;
        // Incoming and outgoing server may share host and port; both then give the same key, which
        // is written once.
        for (const auto& [k, fp] : out) seen = seen || k == key;
        if (!seen) out.emplace_back(std::move(key), found->second);
    }
    return out;
}

}  // namespace velta::tls
