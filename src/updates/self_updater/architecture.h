#pragma once
// The processor architecture this program was compiled for, in the form the
// update URLs carry ("x86_64", "aarch64", "armv7", "i686", "riscv64"), and
// what a release's file name or the artefact itself says of its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velta::updates {

// From the compiler's target, never from the machine it runs on.
std::string_view build_architecture();

// Debian's name of `arch` ("amd64", "arm64", "armhf", "i386", "riscv64").
std::string_view debian_architecture(std::string_view arch);

// The architecture a file name names as a whole word ("corvane_0.5.0_arm64.deb"
// says aarch64), in the URL form; none when it names none.
std::optional<std::string> architecture_in_name(std::string_view name);

// The architecture an artefact's own header says: an ELF file's machine
// (AppImages and plain programs), a Debian package's "Architecture" field
// read with `dpkg_deb` ("all" says none). None when it says nothing we know.
std::optional<std::string> architecture_of_artefact(const std::filesystem::path& artefact,
                                                    const std::string& dpkg_deb);

}  // namespace velta::updates
