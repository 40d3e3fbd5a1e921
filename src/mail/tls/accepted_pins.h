#pragma once
// The certificates a connection test trusted without a chain, under the
// allowance, and signed in through: kept by the address the test signed in
// with until the account of that address is saved with the allowance, whose
// pins they then become in place of the old ones. So the certificate the
// person accepted is the one checked from then on, even when the account
// already pinned another.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/account.h"

namespace velta::tls {

// The account name a connection test makes its pins under, in its own store.
inline constexpr std::string_view kTestPinAccount = "connection-test";

class AcceptedPins {
public:
    // What a test's pin store held at its end (keys made with
    // kTestPinAccount); none forgets what an earlier test of the address kept.
    void remember(const std::string& email, std::map<std::string, std::string> pins);
    // The settings to write for the saved account, pin key → fingerprint, for
    // its incoming and its outgoing server; taken out. None without the allowance.
    std::vector<std::pair<std::string, std::string>> take_for(const Account& account);

private:
    std::mutex mu_;
    std::map<std::string, std::map<std::string, std::string>> by_email_;
};

}  // namespace velta::tls
