#pragma once
// The commands that measure, clear and check the local caches. The image
// group touches only the image and avatar tables; the cache group sees or
// clears the whole mail cache. Clearing with compaction and the integrity
// check take seconds to minutes on a large store: they run as one job on
// the blocking pool, and other commands wait on the connection lock meanwhile.

#include "app/app_handle.h"
#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

Task<void> evict_image_cache(app::AppHandle& app, platform::Invocation& call);
Task<void> clear_image_cache(app::AppHandle& app, platform::Invocation& call);
Task<void> image_cache_stats(app::AppHandle& app, platform::Invocation& call);
Task<void> image_cache_size(app::AppHandle& app, platform::Invocation& call);

Task<void> cache_stats(app::AppHandle& app, platform::Invocation& call);
Task<void> clear_email_cache(app::AppHandle& app, platform::Invocation& call);
Task<void> clear_all_caches(app::AppHandle& app, platform::Invocation& call);
Task<void> cache_integrity(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
