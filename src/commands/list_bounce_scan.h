#pragma once
// Permanent bounces of list mail: the reports among new INBOX mail are read,
// matched to the list by the returned message's List-Id and to the
// subscriber by its Message-ID, which must be one a list job sent to that
// very subscriber (a forged report names no message of ours), and the
// subscriber is suppressed at the lists service.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "mail/delivery/list_bounce.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// Whether two addresses name one mailbox: the local part compared with ASCII
// case ignored, the domain with Unicode case ignored.
bool same_mailbox(std::string_view a, std::string_view b);

Task<void> scan_list_bounces(const app::AppHandle& app, mail::ListBounceHandoff handoff);
// The scan once the messages are fetched: the user's lists, then each report.
Task<void> suppress_list_bounces(const app::AppHandle& app, Account account, std::vector<std::string> raws);

}  // namespace velta::commands
