#pragma once
// The mail a clicked notification asks the front end to open. The front end
// takes it (take_pending_open) after the "mail:open" event.

#include <cstdint>
#include <optional>
#include <string>

namespace velta::notify {

struct OpenMailRequest {
    std::string account_id;
    std::string folder;
    std::optional<std::uint32_t> uid;

    bool operator==(const OpenMailRequest&) const = default;
};

// {"accountId","folder","uid"} with a null uid when absent; JSON null for no request.
std::string pending_open_json(const std::optional<OpenMailRequest>& request);

}  // namespace velta::notify
