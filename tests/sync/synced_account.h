#pragma once
// An account record arriving from another device, as a sync run's pull
// applies it: sealed under keys of its own and applied to the store.

#include <atomic>
#include <span>
#include <string>

#include "core/clock.h"
#include "core/credential_store.h"
#include "json/convert.h"
#include "records/account.h"
#include "records/sync.h"
#include "sync/run/apply_item.h"
#include "sync/run/sealed_element.h"
#include "sync/run/sync_keys.h"
#include "veltatransfer/identity/identity.h"

namespace velta::sync::testing {

inline Result<SyncReport> apply_synced_account(storage::Db& db, CredentialStore& store, const Account& account) {
    const SyncKeys keys = derive_sync_keys(transfer::VltrIdentity::generate("sync@example.org", system_clock()));
    const std::string plain = json::to_text(Plain{"accounts", account.id, json::to_value(account)});
    VELTA_ASSIGN_OR_RETURN(
        auto sealed, sync_seal_element(keys, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())));
    State state{0, keys.key_id, {}};
    KnownItemIds ids(state);
    SyncReport report;
    std::atomic<bool> retrain{false};
    const SyncItemOut item{"accounts", sync_element_id(keys, "accounts", account.id), 1, std::move(sealed), false};
    VELTA_TRY(sync_apply_remote_item(db, store, keys, state, ids, item, report, retrain));
    return report;
}

}  // namespace velta::sync::testing
