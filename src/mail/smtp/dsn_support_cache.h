#pragma once
// Whether an account's outgoing server offers DSN, remembered for the life
// of the process. Keyed by the server as well as the account, so that a
// changed outgoing server is asked again.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "records/account.h"

namespace velta::mail {

struct DsnCacheKey {
    std::string account_id;
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::Ssl;

    static DsnCacheKey of(const Account& a) { return {a.id, a.smtp_host, a.smtp_port, a.smtp_security}; }
    auto tie() const { return std::tie(account_id, host, port, security); }
    bool operator<(const DsnCacheKey& o) const { return tie() < o.tie(); }
};

class DsnSupportCache {
public:
    std::optional<bool> lookup(const DsnCacheKey& key) const;
    void record(const DsnCacheKey& key, bool offers_dsn);
    void clear();  // tests only

private:
    mutable std::mutex mu_;
    std::map<DsnCacheKey, bool> map_;
};

// The one cache of the process, created empty on first use.
DsnSupportCache& dsn_support_cache();

}  // namespace velta::mail
