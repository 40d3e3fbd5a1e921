#pragma once
// An address-book entry as the contact listings return it.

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
