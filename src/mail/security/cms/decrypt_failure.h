#pragma once
// Why an S/MIME message could not be opened: the kind the front end gets,
// with a detail text for "unsupported".

#include <optional>
#include <string>

#include "records/decrypted_mail.h"

namespace velta::mail {

struct SmimeDecryptFailure {
    SmimeDecryptError kind = SmimeDecryptError::Failed;
    std::optional<std::string> detail;

    static SmimeDecryptFailure unsupported(std::string d) { return {SmimeDecryptError::Unsupported, std::move(d)}; }
    static SmimeDecryptFailure failed() { return {SmimeDecryptError::Failed, std::nullopt}; }
    static SmimeDecryptFailure malformed() { return {SmimeDecryptError::Malformed, std::nullopt}; }
    bool operator==(const SmimeDecryptFailure&) const = default;
};

}  // namespace velta::mail
