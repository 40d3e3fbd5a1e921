#pragma once
// The one-time secrets a receiving device keeps in memory while a key
// transfer waits for its envelope, by pairing id. Never written anywhere;
// every value is overwritten with zeros when it is dropped or replaced. The
// lock is held only to insert, take out or put back, never across a request.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"
#include "core/secret_bytes.h"
#include "veltatransfer/pqc/hybrid.h"

namespace velta::transfer {

struct PairingSecrets {
    SecretBytes mlkem_seed;     // 64 bytes
    SecretBytes x25519_secret;  // 32 bytes

    static PairingSecrets of(const KemKeyPair& pair);
    // The pair with its public keys derived again; a secret of the wrong
    // width is refused.
    Result<KemKeyPair> key_pair() const;
};

class KeyTransferSecrets {
public:
    // An entry already under `pairing_id` is replaced (and wiped). Also how
    // an entry taken out is put back when its envelope does not open.
    void insert(std::string pairing_id, PairingSecrets secrets);
    // Takes the entry out; none when there is none.
    std::optional<PairingSecrets> take(std::string_view pairing_id);
    std::size_t size() const;
    bool contains(std::string_view pairing_id) const;

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, PairingSecrets> entries_;
};

}  // namespace velta::transfer
