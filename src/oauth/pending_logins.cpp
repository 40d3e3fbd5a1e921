/*
 * Parks sign-ins under one mutex: inserting and taking both sweep first, so a lookup never meets
 * an expired entry. Tokens dropped by expiry, replacement or destruction go through wipe_login,
 * while taken ones move out to the caller.
 */
#include "oauth/pending_logins.h"

#include "core/ui_language.h"
#include "core/wipe_secret.h"

namespace velta::oauth {

namespace {

}  // namespace

void wipe_login(PendingOAuthLogin& login) {
    wipe_secret(login.tokens.access_token);
    wipe_secret(login.tokens.refresh_token);
}

PendingLogins::~PendingLogins() {
    for (auto& [id, e] : entries_) wipe_login(e.login);
}

// The caller must hold mu_, which one thread can't lock twice. An entry aged exactly kLifetime
// already counts as expired.
void PendingLogins::sweep_locked() {
    const SteadyTime now = clock_->steady_now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->second.parked >= kLifetime) {
            wipe_login(it->second.login);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void PendingLogins::insert(std::string flow_id, PendingOAuthLogin login) {
    std::lock_guard lock(mu_);
    sweep_locked();
    auto [it, fresh] = entries_.try_emplace(std::move(flow_id));
    // Zeros the old tokens first, because the assignment below need not overwrite their memory.
    // The replacement starts a new ten minutes.
    if (!fresh) wipe_login(it->second.login);
    it->second = Entry{std::move(login), clock_->steady_now()};
}

Result<PendingOAuthLogin> PendingLogins::take(std::string_view flow_id) {
    std::lock_guard lock(mu_);
    sweep_locked();
    auto it = entries_.find(flow_id);
    if (it == entries_.end())
        return AppError::invalid(std::string(localized("session OAuth expirée — relancez la connexion",
                                                       "OAuth session expired — start signing in again",
                                                       "OAuth-Sitzung abgelaufen – starten Sie die Anmeldung neu")));
    PendingOAuthLogin out = std::move(it->second.login);
    entries_.erase(it);
    return out;
}

// Doesn't sweep, so expired entries still count until the next insert or take.
std::size_t PendingLogins::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace velta::oauth
