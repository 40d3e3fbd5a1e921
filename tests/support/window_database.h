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

}  // namespace corvane_test
