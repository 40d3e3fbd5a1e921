#pragma once
// The tar archive of a several-file package, GNU layout: per file a
// 512-byte header (mode 644, time 0, no owner, type byte 00, magic
// "ustar  "), its bytes padded to 512, a GNU long-name entry before a name
// over 100 bytes, two zero blocks at the end. Written into memory.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velta::transfer {

class TarWriter {
public:
    explicit TarWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    // A size over the octal field (8 GiB) cannot be written: false.
    bool add(std::string_view name, std::span<const std::uint8_t> content);
    void finish();

    // The bytes `add` would write for a file of `size` named `name`.
    static std::uint64_t entry_size(std::string_view name, std::uint64_t size);

private:
    void header(std::string_view name, char type, std::uint64_t size);
    void body(std::span<const std::uint8_t> content);

    std::vector<std::uint8_t>& out_;
};

}  // namespace velta::transfer
