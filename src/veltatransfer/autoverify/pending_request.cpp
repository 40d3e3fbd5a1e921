#include "veltatransfer/autoverify/pending_request.h"

#include <mutex>

#include "core/log.h"
#include "json/convert.h"
#include "storage/db/settings.h"

namespace velta::autoverify {

namespace {

constexpr std::string_view kPendingLog = "velta_mails_lib::veltatransfer::autoverify";

std::mutex& pending_store_lock() {
    static std::mutex mu;
    return mu;
}

PendingStore load_pending_unlocked(storage::Db& db) {
    auto stored = storage::db_get_setting(db, kPendingSetting);
    if (!stored.ok() || !*stored) return {};
    return pending_from_setting(std::string_view(**stored));
}

void save_pending_unlocked(storage::Db& db, const PendingStore& store) {
    auto written = storage::db_set_setting(db, kPendingSetting, json::to_text(store));
    if (!written.ok())
        log::warn(kPendingLog, "vérification auto : demandes en cours non enregistrées ({})", written.error().text());
}

}  // namespace

PendingStore load_pending_autoverify(storage::Db& db) {
    std::lock_guard lock(pending_store_lock());
    return load_pending_unlocked(db);
}

void put_pending_autoverify(storage::Db& db, const Pending& request) {
    std::lock_guard lock(pending_store_lock());
    PendingStore store = load_pending_unlocked(db);
    store.insert_or_assign(request.email, request);
    save_pending_unlocked(db, store);
}

void remove_pending_autoverify(storage::Db& db, std::string_view email) {
    std::lock_guard lock(pending_store_lock());
    PendingStore store = load_pending_unlocked(db);
    store.erase(std::string(email));
    save_pending_unlocked(db, store);
}

void save_autoverify_tried(storage::Db& db, std::string_view email, const std::vector<std::string>& tried) {
    std::lock_guard lock(pending_store_lock());
    PendingStore store = load_pending_unlocked(db);
    if (auto it = store.find(std::string(email)); it != store.end()) it->second.tried = tried;
    save_pending_unlocked(db, store);
}

void save_autoverify_tried(storage::Db& db, std::string_view email, const TriedCodes& tried) {
    tried.with_list([&](const std::vector<std::string>& codes) { save_autoverify_tried(db, email, codes); });
}

std::vector<Pending> take_resumable_autoverify(storage::Db& db, std::int64_t now, std::int64_t max_age) {
    std::lock_guard lock(pending_store_lock());
    PendingStore store = load_pending_unlocked(db);
    std::vector<Pending> kept;
    for (auto it = store.begin(); it != store.end();) {
        if (now - it->second.requested_at >= max_age) {
            it = store.erase(it);
        } else {
            kept.push_back(it->second);
            ++it;
        }
    }
    save_pending_unlocked(db, store);
    return kept;
}

}  // namespace velta::autoverify
