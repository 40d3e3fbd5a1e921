#pragma once
// The mail a clicked notification asks the front end to open. The front end
// takes it (take_pending_open) after the "mail:open" event.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace velta::notify {

struct OpenMailRequest {
    std::string account_id;
    std::string folder;
    std::optional<std::uint32_t> uid;

    bool operator==(const OpenMailRequest&) const = default;
};

}  // namespace velta::notify

// Written as the "PendingOpen" answer: every key present, a null uid when absent.
template <>
struct velta::json::Record<velta::notify::OpenMailRequest> {
    static constexpr std::string_view name = "PendingOpen";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &velta::notify::OpenMailRequest::account_id),
        json::required("folder", &velta::notify::OpenMailRequest::folder),
        json::optional("uid", &velta::notify::OpenMailRequest::uid),
    };
};
