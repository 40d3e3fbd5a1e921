#pragma once
// What the CardDAV operations share: the database, the credential store,
// the HTTP environment, the blocking pool, the clock, the one lock of the
// source list and the request limits. Built by the commands and the
// address-book task from the application state; tests build their own.

#include <memory>

#include "carddav/dav_client.h"
#include "core/async_mutex.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "core/runtime.h"
#include "http/http_client.h"
#include "storage/db.h"

namespace velta::carddav {

struct CardDavEnv {
    std::shared_ptr<storage::Db> db;
    std::shared_ptr<CredentialStore> credentials;  // none: every secret operation fails
    http::Environment http;
    BlockingExecutor blocking;
    Clock* clock = nullptr;
    // Held around every read-change-write of the stored source list, never
    // across a network request: two writers would lose each other's change.
    AsyncMutex* sources_lock = nullptr;
    DavLimits limits;
};

}  // namespace velta::carddav
