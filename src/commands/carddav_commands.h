#pragma once
// CardDAV sources for the front end: adding one (its books discovered and a
// first synchronisation run), removing, listing and synchronising them.

#include <memory>

#include "carddav/carddav_env.h"
#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::commands {

// The CardDAV operations' view of the running application.
carddav::CardDavEnv carddav_env(app::AppHandle& app, app::AppState& state, std::shared_ptr<storage::Db> db);

// {url, username, password?, accountId?}: the stored source after its first synchronisation.
Task<void> carddav_add(app::AppHandle& app, platform::Invocation& call);
// {id}: null; an unknown id too.
Task<void> carddav_remove(app::AppHandle& app, platform::Invocation& call);
// No arguments: the stored sources.
Task<void> carddav_sources(app::AppHandle& app, platform::Invocation& call);
// No arguments: the sources after synchronising each.
Task<void> carddav_sync(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
