/*
 * Pairs plain structs with the json::Record tables that fix their JSON keys and say which may be
 * missing. The records nest: a HeaderV2 carries the sender, the recipient blocks and a
 * PackageManifest, which in turn carries the payload description. Key style differs by level,
 * camelCase in the header and snake_case in the manifest and payload, so making them uniform would
 * change the package format.
 */
#pragma once
// The JSON records of version-2 transfer packages: the header with its
// recipient blocks and signature, and the manifest (also the manifest.json
// of legacy packages) with its payload description.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/keys.h"

namespace velta {

// Both signature texts are required by the record table, so a pair with only one of them does not
// fit the format.
struct PackageDualSig {
    std::string ed25519;
    std::string mldsa65;
};

struct PackagePayloadInfo {
    std::string filename;
    bool is_archive = false;
    // No list and an empty list are different values here, and code that reads it must test for
    // presence first.
    std::optional<std::vector<std::string>> original_files;
    // The map keeps its names in byte order, so iterating gives the same sequence however the
    // entries were added.
    std::map<std::string, std::string> checksums;
};

struct PackageManifest {
    // Counts separately from the header's version: a default HeaderV2 says 2 while the manifest
    // inside it says 1.
    std::uint32_t version = 1;
    std::string created_at;
    PackagePayloadInfo payload;
};

struct HeaderV2 {
    std::uint32_t version = 2;
    std::string created_at;
    PublicBundle sender;
    std::vector<RecipientBlock> recipients;
    std::string payload_nonce;
    std::string payload_sha256;
    PackageManifest manifest;
    // A header can exist without a signature, so check for presence before reading it.
    std::optional<PackageDualSig> sig;
};

template <>
struct json::Record<PackageDualSig> {
    // This text differs from the C++ type name, so renaming the struct does not call for changing
    // it.
    static constexpr std::string_view name = "DualSig";
    static constexpr auto fields = std::tuple{
        json::required("ed25519", &PackageDualSig::ed25519),
        json::required("mldsa65", &PackageDualSig::mldsa65),
    };
};

template <>
struct json::Record<PackagePayloadInfo> {
    using P = PackagePayloadInfo;
    static constexpr std::string_view name = "PayloadInfo";
    static constexpr auto fields = std::tuple{
        json::required("filename", &P::filename),
        json::required("is_archive", &P::is_archive),
        json::optional("original_files", &P::original_files),
        json::required("checksums", &P::checksums),
    };
};

template <>
struct json::Record<PackageManifest> {
    using M = PackageManifest;
    static constexpr std::string_view name = "Manifest";
    // These snake_case keys also serve the manifest.json of legacy packages, so renaming one
    // affects both uses.
    static constexpr auto fields = std::tuple{
        json::required("version", &M::version),
        json::required("created_at", &M::created_at),
        json::required("payload", &M::payload),
    };
};

template <>
struct json::Record<HeaderV2> {
    using H = HeaderV2;
    static constexpr std::string_view name = "HeaderV2";
    static constexpr auto fields = std::tuple{
        json::required("version", &H::version),
        json::required("createdAt", &H::created_at),
        json::required("sender", &H::sender),
        json::required("recipients", &H::recipients),
        json::required("payloadNonce", &H::payload_nonce),
        json::required("payloadSha256", &H::payload_sha256),
        json::required("manifest", &H::manifest),
        json::optional("sig", &H::sig),
    };
};

}  // namespace velta
