#pragma once
// Finished sign-ins waiting for the account command that stores them,
// keyed by flow id, in memory only. An entry lives at most ten minutes:
// expired entries are swept at every insertion and every take, and the
// tokens of a removed entry are overwritten with zeros.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "records/account.h"

namespace velta::oauth {

struct PendingOAuthLogin {
    OAuthTokens tokens;
    std::string email;  // the address the user signed in with
};

class PendingLogins {
public:
    static constexpr std::chrono::minutes kLifetime{10};

    explicit PendingLogins(const Clock& clock = system_clock()) : clock_(&clock) {}
    ~PendingLogins();
    PendingLogins(const PendingLogins&) = delete;
    PendingLogins& operator=(const PendingLogins&) = delete;

    // Parks a sign-in, replacing an entry of the same flow id.
    void insert(std::string flow_id, PendingOAuthLogin login);
    // Removes and returns the entry; none (unknown, taken or expired) is the
    // invalid kind with the expired-session text.
    Result<PendingOAuthLogin> take(std::string_view flow_id);
    std::size_t size() const;

private:
    struct Entry {
        PendingOAuthLogin login;
        SteadyTime parked;
    };
    void sweep_locked();

    const Clock* clock_;
    mutable std::mutex mu_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// Overwrites the secrets of a sign-in with zeros.
void wipe_login(PendingOAuthLogin& login);

}  // namespace velta::oauth
