#pragma once
// The directory client's own texts, each built in the UI language of the
// moment it is asked for.

#include <string>
#include <string_view>

namespace velta::veltatransfer {

// No session token is stored.
std::string not_signed_in_text();
// The label put before a transport failure: "{label}: {error}".
std::string_view directory_connection_label();
std::string connection_failed_text(std::string_view http_text);
// A success reply whose body is not the expected JSON.
std::string unreadable_reply_text(std::string_view reader_text);
// The key-backup upload refused the account password.
std::string incorrect_password_text();
// An identity-token reply without a string "token".
std::string identity_token_missing_text();
// A pairing reply without a string "pairingId".
std::string pairing_id_missing_text();
// A merged account view that does not read as an account.
std::string unreadable_account_text(std::string_view reader_text);

}  // namespace velta::veltatransfer
