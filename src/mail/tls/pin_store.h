#pragma once
// Where trust-on-first-use pins live: the public-key fingerprint of the
// certificate an account accepted without a trusted chain, one per account,
// host and port. The application keeps them in the settings table; tests use
// the in-memory store.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"

namespace velta::storage {
class Db;
}

namespace velta::tls {

// "tls_pin:" + account id + ":" + host + ":" + port.
std::string pin_key(std::string_view account_id, std::string_view host, std::uint16_t port);

class PinStore {
public:
    virtual ~PinStore() = default;
    virtual Task<Result<std::optional<std::string>>> load(std::string key) = 0;
    virtual Task<Result<>> save(std::string key, std::string fingerprint) = 0;
};

class MemoryPinStore final : public PinStore {
public:
    Task<Result<std::optional<std::string>>> load(std::string key) override;
    Task<Result<>> save(std::string key, std::string fingerprint) override;
    std::map<std::string, std::string> entries() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> pins_;
};

// The settings table, read and written on the blocking pool of the runtime
// running the caller.
class SettingsPinStore final : public PinStore {
public:
    explicit SettingsPinStore(std::shared_ptr<storage::Db> db) : db_(std::move(db)) {}
    Task<Result<std::optional<std::string>>> load(std::string key) override;
    Task<Result<>> save(std::string key, std::string fingerprint) override;

private:
    std::shared_ptr<storage::Db> db_;
};

}  // namespace velta::tls
