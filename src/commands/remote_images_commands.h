#pragma once
// cache_remote_images: the image URLs of a displayed mail, answered as data
// URIs. The proxy route is taken only with a mail-API credential and never
// for a Google account (nor one that cannot be read); forceDirect keeps to
// the guarded fetcher. The image cache is trimmed to maxMb afterwards.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {accountId, urls, maxMb, forceDirect} -> RemoteImagesResult.
Task<void> cache_remote_images(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
