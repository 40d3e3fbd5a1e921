#pragma once
// How the running application was installed: an AppImage, a Debian package
// or anything else, asked of the environment and of dpkg-query; the version
// order against an offered release; the command that installs a package.
// Nothing is logged: a tool that is missing or fails simply finds nothing.
// The running program's package is asked of dpkg-query once per set of tools
// (about half a second of CPU) and kept: it cannot change while the program
// runs.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::updates {

// The answer of the running program's package probe, once asked.
struct PackageProbeMemo {
    std::mutex lock;
    std::optional<std::optional<std::string>> package;
};

// The programs the probes and the installer start, by absolute path, and
// the running program's file; the test program names stand-ins here. Copies
// share the kept probe answer.
struct SystemTools {
    std::string dpkg_query = "/usr/bin/dpkg-query";
    std::string pkexec = "/usr/bin/pkexec";
    std::string gpg = "/usr/bin/gpg";
    std::string dpkg_deb = "/usr/bin/dpkg-deb";
    std::optional<std::filesystem::path> executable;  // none: as the kernel reports it
    std::shared_ptr<PackageProbeMemo> memo = std::make_shared<PackageProbeMemo>();
};

struct DebPackage {
    std::string name;     // as dpkg-query prints it, maybe with ":arch"
    std::string version;  // ${Version}
};

bool running_as_appimage();
// The running program's file: `tools.executable`, else /proc/self/exe.
std::optional<std::filesystem::path> running_executable(const SystemTools& tools);
// True when `offered` is a later semver release than `current` (optional "v").
bool semver_newer(std::string_view offered, std::string_view current);

std::optional<DebPackage> find_deb_package(const SystemTools& tools, std::string executable);
std::optional<std::string> package_from_dpkg_search(std::string_view output, std::string_view executable);
std::optional<std::string> running_deb_package(const SystemTools& tools);
// "appimage", "deb" or "autre".
std::string install_kind(const SystemTools& tools);

// The installed version (Debian form, or semver with an optional "v")
// against the offered release (semver, optional "v").
bool deb_version_at_least(std::string_view installed, std::string_view offered);

std::vector<std::string> pkexec_apt_install_args(std::string_view package_file);

}  // namespace velta::updates
