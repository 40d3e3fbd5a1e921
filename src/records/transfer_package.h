#pragma once
// The summary of a transfer package as the front end sees it (creation,
// opening, inspection and preview answer it), its signer, and one file of a
// previewed package.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

struct PackageSigner {
    std::string signer_fingerprint;
    std::optional<std::string> signer_uid;
    bool valid = false;
    std::string trust;
    // The sender's signing keys (base64), both or neither, for the directory
    // check; never written.
    std::optional<std::string> ed25519_public;
    std::optional<std::string> ml_dsa_public;

    bool operator==(const PackageSigner&) const = default;
};

struct TransferPackageInfo {
    std::uint32_t version = 1;         // the manifest's
    std::uint32_t format_version = 3;  // the package's
    std::string algorithm;
    std::string created_at;  // RFC 3339
    std::string filename;
    bool is_archive = false;
    std::optional<std::vector<std::string>> original_files;
    std::map<std::string, std::string> checksums;  // "sha256", "sha512"
    bool verified = false;
    std::uint32_t recipient_count = 0;
    std::optional<PackageSigner> signature;

    bool operator==(const TransferPackageInfo&) const = default;
};

// One file of a previewed package; its content only when it can be shown.
struct TransferPreviewFile {
    std::string name;
    std::string mime;
    std::uint64_t size = 0;
    bool previewable = false;
    std::optional<std::string> content_base64;

    bool operator==(const TransferPreviewFile&) const = default;
};

template <>
struct json::Record<PackageSigner> {
    using S = PackageSigner;
    static constexpr std::string_view name = "PackageSigner";
    static constexpr auto fields = std::tuple{
        json::required("signerFingerprint", &S::signer_fingerprint),
        json::optional("signerUid", &S::signer_uid),
        json::required("valid", &S::valid),
        json::required("trust", &S::trust),
    };
};

template <>
struct json::Record<TransferPackageInfo> {
    using I = TransferPackageInfo;
    static constexpr std::string_view name = "TransferPackageInfo";
    static constexpr auto fields = std::tuple{
        json::required("version", &I::version),
        json::required("formatVersion", &I::format_version),
        json::required("algorithm", &I::algorithm),
        json::required("createdAt", &I::created_at),
        json::required("filename", &I::filename),
        json::required("isArchive", &I::is_archive),
        json::optional("originalFiles", &I::original_files),
        json::required("checksums", &I::checksums),
        json::required("verified", &I::verified),
        json::required("recipientCount", &I::recipient_count),
        json::optional("signature", &I::signature),
    };
};

template <>
struct json::Record<TransferPreviewFile> {
    using F = TransferPreviewFile;
    static constexpr std::string_view name = "TransferPreviewFile";
    static constexpr auto fields = std::tuple{
        json::required("name", &F::name),
        json::required("mime", &F::mime),
        json::required("size", &F::size),
        json::required("previewable", &F::previewable),
        json::optional("contentBase64", &F::content_base64),
    };
};

}  // namespace velta
