#pragma once
// Correspondents' pictures for the front end, as data URIs, unless the
// user switched avatars off (the setting "avatars" is exactly "0").

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {emails: [text]} -> {address: data URI} for the addresses with a picture.
Task<void> avatars(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
