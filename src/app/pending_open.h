#pragma once
// The mail that a click on a new-mail notification asked to open: kept in
// one process-wide slot until the front end takes it.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace velta::app {

class AppHandle;

struct PendingOpen {
    std::string account_id;
    std::string folder;
    std::optional<std::uint32_t> uid;
    bool operator==(const PendingOpen&) const = default;
};

// Replaces any earlier record.
void store_pending_open(PendingOpen open);
// Empties the slot; none when it was empty.
std::optional<PendingOpen> take_pending_open();

// The activation of a mail notification: stores the record, brings the
// windows forward, then tells the front end with "mail:open" (null).
void set_pending_open(const AppHandle& app, PendingOpen open);

}  // namespace velta::app

template <>
struct velta::json::Record<velta::app::PendingOpen> {
    static constexpr std::string_view name = "PendingOpen";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &velta::app::PendingOpen::account_id),
        json::required("folder", &velta::app::PendingOpen::folder),
        json::optional("uid", &velta::app::PendingOpen::uid),
    };
};
