#pragma once
// Links in displayed mail judged by the mail API: where a link really leads
// and the service's phishing verdict, and the link rules the front end
// applies, cached with their entity tag and revalidated.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {accountId, url} -> LinkResolution; never fails because of the network.
Task<void> resolve_link(app::AppHandle& app, platform::Invocation& call);
// {} -> the rules document as a JSON string, or null; a failed refresh
// answers the cached document.
Task<void> link_rules(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
