/*
 * Maps between the spellings of a processor architecture and detects which one a release file is
 * for. One table links the URL form, Debian's name, the ELF machine number and file-name aliases,
 * and the lookups all walk it. Detection works either from the name alone or from the file's first
 * bytes, with dpkg-deb asked for the field when those bytes show a Debian package.
 */
#include "updates/self_updater/architecture.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>

#include "updates/child_run.h"

namespace velta::updates {

namespace {

struct Architecture {
    std::string_view name;    // the URL form
    std::string_view debian;  // dpkg's
    std::uint16_t elf_machine;
    std::array<std::string_view, 3> aliases;  // as release file names spell it
};

// Empty strings pad the unused alias slots and must be skipped when matching. "armv7l" needs its
// own entry because whole-word matching does not find "armv7" inside it.
constexpr Architecture kArchitectures[] = {
    {"x86_64", "amd64", 62, {"x86_64", "amd64", "x64"}},
    {"aarch64", "arm64", 183, {"aarch64", "arm64", ""}},
    {"armv7", "armhf", 40, {"armv7", "armv7l", "armhf"}},
    {"i686", "i386", 3, {"i686", "i386", ""}},
    {"riscv64", "riscv64", 243, {"riscv64", "", ""}},
};

bool alnum_at(std::string_view text, std::size_t at) {
    return at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]));
}

// A word ends where no letter or digit touches it: "x64" is found in "app_x64.deb" but not in
// "linux64", where a "u" precedes it. A rejected hit only moves the search on by one character.
bool names_word(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
        if ((at == 0 || !alnum_at(text, at - 1)) && !alnum_at(text, at + word.size())) return true;
    return false;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string_view build_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armv7";
#elif defined(__i386__)
    return "i686";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
#error "no update architecture name for this target"
#endif
}

std::string_view debian_architecture(std::string_view arch) {
    for (const auto& a : kArchitectures)
        if (a.name == arch) return a.debian;
    // An unknown name comes back unchanged.
    return arch;
}

// The name is lowercased first because the aliases are lower case. If it holds several
// architectures, the first in table order wins, not the first in the name.
std::optional<std::string> architecture_in_name(std::string_view name) {
    const std::string text = lower(name);
    for (const auto& a : kArchitectures)
        for (auto alias : a.aliases)
            if (!alias.empty() && names_word(text, alias)) return std::string(a.name);
    return std::nullopt;
}

std::optional<std::string> architecture_of_artefact(const std::filesystem::path& artefact, const std::string& dpkg_deb) {
    // Twenty bytes are just enough to reach the ELF machine field at offsets 18 and 19. A file
    // that is shorter or cannot be opened says nothing.
    std::array<unsigned char, 20> head{};
    {
        std::ifstream in(artefact, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        if (in.gcount() < static_cast<std::streamsize>(head.size())) return std::nullopt;
    }
    if (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        // Byte 5 gives the ELF byte order, 2 being big-endian. In a little-endian file the bytes
        // B7 00 read as 0x00B7, 183, which the table calls aarch64.
        const bool big_endian = head[5] == 2;
        const std::uint16_t machine = big_endian ? static_cast<std::uint16_t>(head[18] << 8 | head[19])
                                                 : static_cast<std::uint16_t>(head[19] << 8 | head[18]);
        for (const auto& a : kArchitectures)
            if (a.elf_machine == machine) return std::string(a.name);
        // An unlisted machine still yields a text, which equals no architecture name, so a
        // comparison with the expected one fails instead of being skipped.
        return "machine ELF " + std::to_string(machine);
    }
    // The ar archive signature followed by the start of the "debian-binary" member: 16 bytes,
    // within the 20 read.
    static constexpr std::string_view kDebian = "!<arch>\ndebian-b";
    if (std::string_view(reinterpret_cast<const char*>(head.data()), kDebian.size()) == kDebian) {
        auto field = run_child({dpkg_deb, "--field", artefact.string(), "Architecture"}, std::nullopt,
                               ChildOutput::captured);
        if (exit_code(field) != 0) return std::nullopt;
        // The output's trailing newline has to go before the comparisons below.
        std::string value = std::move(field.output);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        if (value.empty() || value == "all") return std::nullopt;
        for (const auto& a : kArchitectures)
            if (a.debian == value) return std::string(a.name);
        // A Debian name outside the table is passed on as it stands, so a caller still sees the
        // mismatch.
        return value;
    }
    return std::nullopt;
}

}  // namespace velta::updates
