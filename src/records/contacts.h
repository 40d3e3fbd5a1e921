#pragma once
// An address-book entry as the contact listings return it, and a CardDAV
// address-book source (kept as a list in the settings; its password lives
// in the credential store, never here).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

struct Contact {
    std::string email;
    std::optional<std::string> name;
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::optional<std::int64_t> last_at;  // Unix seconds
    std::vector<std::string> books;

    bool operator==(const Contact&) const = default;
};

struct Source {
    std::string id;  // 12 hexadecimal digits, no prefix
    std::string label;
    std::string url;
    std::string username;
    std::optional<std::string> account_id;
    std::vector<std::string> books;
    std::optional<std::int64_t> last_sync;    // Unix seconds of the last attempt
    std::optional<std::uint64_t> last_count;  // contacts of the last success
    std::optional<std::string> last_error;    // none after a success

    bool operator==(const Source&) const = default;
};

template <>
struct json::Record<Source> {
    static constexpr std::string_view name = "Source";
    static constexpr auto fields = std::tuple{
        json::required("id", &Source::id),
        json::required("label", &Source::label),
        json::required("url", &Source::url),
        json::required("username", &Source::username),
        json::optional("accountId", &Source::account_id),
        json::required("books", &Source::books),
        json::optional("lastSync", &Source::last_sync),
        json::optional("lastCount", &Source::last_count),
        json::optional("lastError", &Source::last_error),
    };
};

template <>
struct json::Record<Contact> {
    static constexpr std::string_view name = "Contact";
    static constexpr auto fields = std::tuple{
        json::required("email", &Contact::email),
        json::optional("name", &Contact::name),
        json::required("sent", &Contact::sent),
        json::required("received", &Contact::received),
        json::optional("lastAt", &Contact::last_at),
        json::required("books", &Contact::books),
    };
};

}  // namespace velta
