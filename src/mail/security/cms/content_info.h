#pragma once
// The outer CMS ContentInfo, and what an analysis of a pkcs7-mime body asks
// of it first: whom enveloped data is for.

#include <optional>
#include <string>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

inline constexpr std::string_view kOidData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kOidSignedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view kOidEnvelopedData = "1.2.840.113549.1.7.3";
inline constexpr std::string_view kOidAuthEnvelopedData = "1.2.840.113549.1.9.16.1.23";
inline constexpr std::string_view kOidCompressedData = "1.2.840.113549.1.9.16.1.9";

struct ContentInfo {
    std::string content_type;
    DerElement content;  // the explicit [0]
};

std::optional<ContentInfo> cms_parse_content_info(ByteView bytes);

// "issuer · serial" or the subject key identifier, per key-transport
// recipient; none unless the object is enveloped data readable up to its version.
std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView der);

}  // namespace velta::mail
