#pragma once
// An account row for the accounts' tests: its servers fixed, its id and way of signing in given.

#include <string>

#include "records/account.h"

namespace velta::accounts::testing {

inline Account account(std::string id, AuthMethod method) {
    Account a;
    a.id = id;
    a.email = id + "@example.org";
    a.imap_host = "imap.example.org";
    a.imap_port = 993;
    a.smtp_host = "smtp.example.org";
    a.smtp_port = 465;
    a.auth_method = method;
    return a;
}

}  // namespace velta::accounts::testing
