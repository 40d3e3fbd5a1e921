#pragma once
// Seeds a window's profile before the program starts: its database opened as
// the program opens it (the key from the Secret Service, created there as on a
// first start), migrated, and handed to the caller to fill.

#include <functional>
#include <string>

namespace velta::storage {
class Db;
}

namespace corvane_test {

class CorvaneWindow;

// Empty on success, else why the database could not be opened.
std::string seed_window_database(const CorvaneWindow& window, const std::function<void(velta::storage::Db&)>& fill);

// Keeps an account's password in the Secret Service, where the program looks
// for it; empty on success, else why not.
std::string store_window_password(const std::string& account_id, const std::string& password);

}  // namespace corvane_test
