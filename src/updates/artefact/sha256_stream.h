#pragma once
// A SHA-256 digest fed piece by piece, so a large file is hashed as it is
// written or read rather than held whole.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velta::updates {

class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the stream is spent afterwards.
    std::string finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// The digest of a whole file read in pieces; none when it cannot be read.
std::optional<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace velta::updates
