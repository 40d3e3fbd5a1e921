#pragma once
// The outer CMS ContentInfo, and what an analysis of a pkcs7-mime body asks
// of it first: whom enveloped data is for, or, from its first bytes only,
// what kind of object it is.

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

// The content type of a ContentInfo read from its first bytes (the object
// may be cut anywhere after its type), in DER or BER with an indefinite
// length; none when those bytes do not begin one.
std::optional<std::string> cms_content_type_at_start(ByteView head);

// "issuer · serial" or the subject key identifier, per key-transport
// recipient; none unless the object is enveloped data readable up to its version.
std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView der);

}  // namespace velta::mail
