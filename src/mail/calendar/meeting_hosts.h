#pragma once
// The hosts of the known online-meeting services, in the order they are
// tried. The list is data (data/meeting-hosts.json), shared with the front end.

#include <span>
#include <string_view>

namespace velta::mail {

std::span<const std::string_view> meeting_hosts();

}  // namespace velta::mail
