#pragma once
// What a delivery-status report says of one recipient.

#include <optional>
#include <string>

namespace velta::mail {

struct DeliveryRecipientReport {
    std::string recipient;
    std::string action;  // failed, delayed, delivered, relayed, expanded (lower case)
    std::string status;  // RFC 3463 code, empty when absent
    std::optional<std::string> diagnostic;

    bool operator==(const DeliveryRecipientReport&) const = default;
};

}  // namespace velta::mail
