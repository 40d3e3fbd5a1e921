#pragma once
// Rebuilding an artefact from a zstd stream, file to file: a plain
// compressed copy, or a patch made against the previous artefact (the base
// given to the decoder as a raw-content reference prefix, as zstd's
// patch-from mode writes it). Windows up to 2^31 bytes are accepted; the
// output stops one byte past the limit. The base is mapped, not copied.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace velta::updates {

inline constexpr std::string_view kOutputTooLarge = "sortie plus grande que prévu";

struct RebuiltFile {
    std::uint64_t size = 0;
    std::string sha256;  // of what was written
};

// The rebuilt file, or the decoder's text ("incomplete frame" for a stream
// cut inside a frame). `out` is created private and must not exist.
std::variant<RebuiltFile, std::string> zstd_decode_file(const std::filesystem::path& in,
                                                        const std::filesystem::path& out, std::uint64_t limit,
                                                        const std::filesystem::path* base = nullptr);

}  // namespace velta::updates
