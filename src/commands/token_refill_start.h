#pragma once
// The application's road to the anonymous-token refill: start-up, the
// directory sign-in, the API access refresh and the remote-image pass call
// this with their delay bounds in seconds. Nothing starts while a refill is
// pending or running, nor without an HTTP environment.

#include <cstdint>
#include <memory>

#include "app/app_handle.h"
#include "storage/db.h"

namespace velta::commands {

inline constexpr std::int64_t kStartupRefillLeast = 20;
inline constexpr std::int64_t kStartupRefillGreatest = 120;
inline constexpr std::int64_t kSignInRefillLeast = 5;
inline constexpr std::int64_t kSignInRefillGreatest = 30;
inline constexpr std::int64_t kImagesRefillLeast = 60;
inline constexpr std::int64_t kImagesRefillGreatest = 600;

void schedule_token_refill(app::AppHandle& app, std::shared_ptr<storage::Db> db, std::int64_t least_seconds,
                           std::int64_t greatest_seconds);

}  // namespace velta::commands
