#pragma once
// Read-only access to an embedded asset table: exact-path lookup, brotli
// decompression on every read, and the policy digests of each page.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/assets/embedded_assets.h"
#include "platform/context/csp.h"

namespace velta::platform {

class AssetBundle {
public:
    explicit AssetBundle(const EmbeddedAssetTable& table) : table_(&table) {}

    // The compressed entry of an exact path, or nullptr.
    const EmbeddedFile* find(std::string_view path) const;
    // The decompressed bytes; not_found for an unknown path, parse error for a corrupt stream.
    Result<std::string> get(std::string_view path) const;
    // The global script digests followed by the page's own ones.
    std::vector<CspDigest> digests_for(std::string_view html_path) const;
    std::vector<std::string_view> paths() const;

private:
    const EmbeddedAssetTable* table_;
};

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace velta::platform
