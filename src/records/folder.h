#pragma once
// A server folder of an account as the folder list shows it; the same list
// is kept per account in the folders cache.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/enumeration.h"
#include "json/record.h"

namespace velta {

// The special use of a folder.
enum class FolderRole : std::uint8_t { Inbox, Sent, Drafts, Trash, Spam, Archive, Other };

struct Folder {
    std::string name;  // on the server
    std::string display_name;
    std::uint32_t unread = 0;
    std::uint32_t total = 0;
    FolderRole role = FolderRole::Other;
    bool selectable = true;

    bool operator==(const Folder&) const = default;
};

template <>
struct json::Enum<FolderRole> {
    static constexpr std::array variants = {
        json::variant("inbox", FolderRole::Inbox),     json::variant("sent", FolderRole::Sent),
        json::variant("drafts", FolderRole::Drafts),   json::variant("trash", FolderRole::Trash),
        json::variant("spam", FolderRole::Spam),       json::variant("archive", FolderRole::Archive),
        json::variant("other", FolderRole::Other),
    };
};

template <>
struct json::Record<Folder> {
    static constexpr std::string_view name = "Folder";
    static constexpr auto fields = std::tuple{
        json::required("name", &Folder::name),
        json::required("displayName", &Folder::display_name),
        json::required("unread", &Folder::unread),
        json::required("total", &Folder::total),
        json::required("role", &Folder::role),
        json::defaulted("selectable", &Folder::selectable),
    };
};

}  // namespace velta
