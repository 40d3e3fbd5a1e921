#pragma once
// X.509 Name and AlgorithmIdentifier readers.

#include <optional>
#include <string>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

struct ParsedName {
    std::string display;                     // "CN=…, O=…" in encoding order, recognised types only
    std::optional<std::string> common_name;  // the first commonName
    std::vector<std::string> emails;         // every emailAddress value
};

// `content` is the RDNSequence without its own tag and length.
std::optional<ParsedName> der_parse_name(ByteView content);

struct AlgorithmId {
    std::string oid;
    std::optional<std::string> parameter;  // the parameters when they are an OBJECT IDENTIFIER
};

// `content` is the AlgorithmIdentifier SEQUENCE's content.
std::optional<AlgorithmId> der_parse_algorithm(ByteView content);

}  // namespace velta::mail
