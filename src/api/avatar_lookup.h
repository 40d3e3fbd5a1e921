#pragma once
// Correspondents' pictures for the avatars command: the cached row while it
// is fresh, else the account's profile-picture URL, then the avatar service,
// each through the guarded fetcher. Only a 404 or an answer that is not a
// picture counts as "no picture"; any other failure stores nothing, so the
// next call tries again.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/runtime.h"
#include "net/fetcher.h"
#include "storage/db.h"
#include "storage/svg_render_gate.h"

namespace velta::api {

inline constexpr std::int64_t kAvatarFreshSeconds = 604800;    // a picture
inline constexpr std::int64_t kNoAvatarFreshSeconds = 259200;  // no picture known
inline constexpr std::size_t kAvatarLookupsAtOnce = 6;
inline constexpr std::string_view kAvatarUrlSettingPrefix = "avatar_url:";

struct AvatarLookup {
    std::shared_ptr<storage::Db> db;
    const net::Fetcher& fetcher;
    std::string origin;           // of the avatar service
    std::int64_t now = 0;         // one time for the whole call, seconds
    storage::SvgRenderGate& renders;
    BlockingExecutor pool;
};

// The trimmed, lower-cased addresses that contain "@", sorted and unique.
std::vector<std::string> avatar_addresses(const std::vector<std::string>& emails);

// Address -> data URI for the addresses that have a picture.
Task<std::map<std::string, std::string>> lookup_avatars(const AvatarLookup& lookup, std::vector<std::string> addresses);

}  // namespace velta::api
