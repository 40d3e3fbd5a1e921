#pragma once
// On the offering device, per link id and in memory only, the joining
// device's keys whose comparison code `link_check` showed. The bundle is
// sealed to those keys alone: keys swapped by the service after the check
// would seal every password to a stranger while both screens agreed.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/directory.h"

namespace velta::sync {

class CheckedLinkKeys {
public:
    void remember(std::string link_id, EphPub keys);
    std::optional<EphPub> find(std::string_view link_id) const;
    void forget(std::string_view link_id);

private:
    mutable std::mutex mu_;
    std::map<std::string, EphPub, std::less<>> keys_;
};

CheckedLinkKeys& checked_link_keys();

}  // namespace velta::sync
