#pragma once
// The front-end files compiled into the executable, brotli-compressed. The
// generator in tools/ writes the table; lookups never allocate.

#include <cstddef>
#include <string_view>

namespace velta::platform {

struct EmbeddedFile {
    std::string_view path;  // absolute, "/" separated
    const unsigned char* data;
    std::size_t size;  // compressed size
};

struct EmbeddedPageDigests {
    std::string_view path;  // an HTML file
    const std::string_view* script_digests;
    std::size_t script_digest_count;
};

struct EmbeddedAssetTable {
    const EmbeddedFile* files;  // sorted by path, byte-wise
    std::size_t file_count;
    // CSP sources of every script file of the bundle, for every page.
    const std::string_view* script_digests;
    std::size_t script_digest_count;
    const EmbeddedPageDigests* pages;  // sorted by path
    std::size_t page_count;
};

// The table of this build (generated source).
const EmbeddedAssetTable& embedded_asset_table();

}  // namespace velta::platform
