#include "core/secret_writes.h"

#include <openssl/crypto.h>

#include "core/log.h"

namespace velta {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::core::credential_store";

void wipe(std::optional<std::string>& s) {
    if (s && !s->empty()) OPENSSL_cleanse(s->data(), s->size());
    s.reset();
}

}  // namespace

SecretWrites::~SecretWrites() { undo(); }

Result<> SecretWrites::set(std::string_view user, std::string_view secret) {
    VELTA_ASSIGN_OR_RETURN(auto previous, store_.get(kCredentialService, user));
    auto written = store_.set(kCredentialService, user, secret);
    if (!written.ok()) {
        wipe(previous);
        return written;
    }
    written_.push_back({std::string(user), std::move(previous)});
    return ok();
}

void SecretWrites::keep() {
    for (auto& w : written_) wipe(w.previous);
    written_.clear();
}

void SecretWrites::undo() {
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
        auto undone = it->previous ? store_.set(kCredentialService, it->user, *it->previous)
                                   : store_.remove(kCredentialService, it->user);
        if (!undone.ok()) log::warn(kLogTarget, "secret de {} non rétabli : {}", it->user, undone.error().text());
        wipe(it->previous);
    }
    written_.clear();
}

}  // namespace velta
