#pragma once
// Downloading one form of a release artefact to a private file: the bytes
// are written and hashed as they arrive, held to the announced size (or to
// the largest artefact accepted), a peer that stops sending is dropped, and
// the transfer waits for a disk slower than the network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "http/http_client.h"
#include "updates/artefact/artefact_error.h"
#include "updates/artefact/pool_file_writer.h"
#include "updates/progress.h"

namespace velta::updates {

inline constexpr std::uint64_t kMaxArtefactSize = 2147483648ULL;  // 2^31
inline constexpr std::string_view kFallbackHeader = "x-zav-repli";

struct UpdateClient {
    std::vector<http::Header> headers;  // empty, or one Authorization header
    http::Environment http;
    std::uint64_t max_artefact_size = kMaxArtefactSize;
    std::chrono::seconds stall_limit{60};  // also the bound of the download's lookups
    std::size_t write_ahead = kWriteAheadBytes;  // received bytes held while the disk catches up
};

struct DownloadedFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::string sha256;
};

std::string_view progress_source_name(ProgressSource s);

// Writes the body to `dest` (created private; must not exist).
Task<ArtefactResult<DownloadedFile>> download_artefact(const UpdateClient& client, std::string url,
                                                       std::optional<std::uint64_t> announced, ProgressSource form,
                                                       std::optional<ProgressSource> fallback_from,
                                                       ProgressReporter& reporter, std::filesystem::path dest);

}  // namespace velta::updates
