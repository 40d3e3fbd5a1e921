#pragma once
// The plugin's configuration entry and its addition to the release manifest.
// Both are read strictly: a key given twice, a wrong type or a missing
// required key refuses the whole record with the JSON reader's message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::updates {

struct AuthentikConfig {
    std::string issuer;
    std::string client_id;
};

struct Config {
    std::string project;
    std::string channel;
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string fallback_channel = "stable";
    std::optional<AuthentikConfig> authentik;
};

struct Download {
    std::string url;
    std::uint64_t size = 0;
};

struct Delta {
    std::string url;
    std::uint64_t size = 0;
    std::string base_sha256;
};

struct ZavExtension {
    std::string schema;
    bool mandatory = false;
    std::optional<std::string> min_version;
    std::string sha256;
    std::optional<Download> full_zst;
    std::optional<Delta> delta;
};

Result<Config> read_config(std::string_view json_text);
// `member_json` is the manifest's "zav" member ("null" when absent); a
// refusal is the reader's message, for the missing-extension error.
Result<ZavExtension> read_extension(std::string_view member_json);

}  // namespace velta::updates
