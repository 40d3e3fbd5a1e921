/*
 * Records, for each secret written, what the entry held before, so that the writes can be taken
 * back. A writer calls hold for several entries, then set for each, then keep once its rows are
 * stored. Without keep, the destructor's undo restores the entries and then lets go of their
 * locks.
 */
#include "core/secret_writes.h"

#include "core/log.h"
#include "core/wipe_secret.h"

namespace velta {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::core::credential_store";

}  // namespace

SecretWrites::~SecretWrites() { undo(); }

void SecretWrites::hold(std::span<const std::string> users) {
    std::vector<std::string> wanted;
    // Entries already held are left out: the locks do not know their holder, so asking again would
    // wait on oneself forever.
    for (const auto& u : users)
        if (!holding_.contains(u)) wanted.push_back(u);
    if (wanted.empty()) return;
    held_.push_back(store_.entry_locks().hold(wanted));
    holding_.insert(wanted.begin(), wanted.end());
}

Result<> SecretWrites::set(std::string_view user, std::string_view secret) {
    if (!holding_.contains(user)) {
        held_.push_back(store_.entry_locks().hold(user));
        holding_.emplace(user);
    }
    // Read only once the entry is held, so no other holder can change it between this read and the
    // write.
    VELTA_ASSIGN_OR_RETURN(auto previous, store_.get(kCredentialService, user));
    auto written = store_.set(kCredentialService, user, secret);
    if (!written.ok()) {
        wipe_secret(previous);
        return written;
    }
    // Setting one entry twice adds two records. From A, writing B then C records (A, B) and (B,
    // C); undo puts back B, then A.
    written_.push_back({std::string(user), std::move(previous), std::string(secret)});
    return ok();
}

void SecretWrites::keep() {
    for (auto& w : written_) {
        wipe_secret(w.previous);
        wipe_secret(w.secret);
    }
    // With no records left, the later undo restores nothing and only releases the entries.
    written_.clear();
}

void SecretWrites::undo() {
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
        undo_one(*it);
        wipe_secret(it->previous);
        wipe_secret(it->secret);
    }
    written_.clear();
    // Released after the last write back, so that the next writer reads the restored secret and
    // not one about to be replaced.
    held_.clear();
    holding_.clear();
}

// A write back that fails may have left the entry as it was, or (a store
// that replaces an item by removing it first) empty: whatever it holds is
// read back, and an entry holding neither secret gets one of them again.
void SecretWrites::undo_one(Written& w) {
    auto undone = w.previous ? store_.set(kCredentialService, w.user, *w.previous)
                             : store_.remove(kCredentialService, w.user);
    if (undone.ok()) return;
    const std::string why = undone.error().text();
    // A failed read counts as not holding the secret, which leads on to the next attempt. The copy
    // read back is wiped after the comparison.
    auto holds = [&](std::string_view secret) {
        auto now = store_.get(kCredentialService, w.user);
        const bool same = now.ok() && *now && **now == secret;
        if (now.ok() && *now) wipe_secret(**now);
        return same;
    };
    if (w.previous && holds(*w.previous)) {
        log::warn(kLogTarget, "secret de {} non rétabli : {} ; l'ancien est en place", w.user, why);
        return;
    }
    if (holds(w.secret)) {
        log::warn(kLogTarget, "secret de {} non rétabli : {} ; le nouveau reste en place", w.user, why);
        return;
    }
    // Neither secret was found: the previous one is tried first, then the new one, and only when
    // both writes fail is an error logged.
    if (w.previous && store_.set(kCredentialService, w.user, *w.previous).ok()) {
        log::warn(kLogTarget, "secret de {} non rétabli : {} ; l'ancien est remis au second essai", w.user, why);
        return;
    }
    if (store_.set(kCredentialService, w.user, w.secret).ok()) {
        log::warn(kLogTarget, "secret de {} non rétabli : {} ; le nouveau est remis en place", w.user, why);
        return;
    }
    log::error(kLogTarget, "secret de {} non rétabli : {} ; le trousseau ne garde ni l'ancien ni le nouveau", w.user,
               why);
}

}  // namespace velta
