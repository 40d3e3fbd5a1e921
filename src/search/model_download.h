#pragma once
// Fetching the word-embedding model: each file that is not there with its
// size is downloaded whole, checked against its size and SHA-256 digest and
// only then written (through a ".part" file and a rename), so a refused
// download leaves nothing behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "http/http_client.h"
#include "search/semantic_model_files.h"

namespace velta::search {

inline constexpr std::chrono::seconds kModelDownloadTimeout{600};
// Progress reports while a file arrives, at most one per this period.
inline constexpr std::chrono::milliseconds kModelProgressPeriod{100};

// "https://" + the mail API's built-in host + "/models/" + the model name.
std::string model_download_base();

struct ModelDownload {
    http::Environment http;
    std::string base_url;  // without a trailing "/"
    std::filesystem::path folder;
    std::span<const SemanticModelFile> files = kSemanticModelFiles;
    std::chrono::milliseconds timeout = kModelDownloadTimeout;
    // (bytes done, total bytes of every file).
    std::function<void(std::uint64_t, std::uint64_t)> progress;
};

// Succeeds when every file is present; files already there (by size) are
// not asked for.
Task<Result<Unit>> download_semantic_model(ModelDownload d);

}  // namespace velta::search
