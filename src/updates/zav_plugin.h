#pragma once
// The "zav" shell plugin: the page's update and sign-in commands, each run
// as a task on `tasks`; what reads or writes files (status, set_channel,
// apt_status, apt_dismiss, restart) on the blocking pool.
// "lock" is kept from the page by its grants.

#include <memory>

#include "core/async.h"
#include "platform/shell/plugin.h"
#include "updates/zav.h"

namespace velta::updates {

struct PluginStatus {
    std::string version;
    std::string channel;
    std::vector<std::string> channels;
    std::string install;
};

PluginStatus plugin_status(const Zav& zav);
std::string plugin_status_json(const PluginStatus& s);
PluginResult<PluginStatus> set_channel(const Zav& zav, const std::string& channel);

// `tasks` runs the commands that answer later.
std::shared_ptr<platform::Plugin> make_zav_plugin(std::shared_ptr<const Zav> zav, Executor tasks);

}  // namespace velta::updates
