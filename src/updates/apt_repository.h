#pragma once
// The maker's APT repository on Debian-package installs: whether it is
// offered and already known to APT, the user's refusal, and its set-up: the
// signing key, fetched from the update origin (https, or http to this
// machine) and read by gpg as OpenPGP public keys only, and a shell script
// fed to `pkexec /bin/sh -s configure` on its standard input, which writes
// the deb822 source and the keyring.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/async.h"
#include "updates/plugin_result.h"
#include "updates/zav.h"

namespace velta::updates {

inline constexpr std::string_view kAptRefusalFile = "apt-refus";
inline constexpr std::string_view kAptMarkerPrefix = "# zav: ajouté par le paquet ";

struct AptStatus {
    std::string repository;
    std::optional<std::string> suite;
    std::optional<std::string> configured_suite;
    bool applicable = false;
    bool configured = false;
    bool dismissed = false;
};

std::string apt_status_json(const AptStatus& s);

std::optional<std::string> public_suite_for_channel(std::string_view current, std::string_view fallback);
PluginResult<std::string> apt_repository_url(const Zav& zav);
// The repository URL (trailing slashes dropped) as a whole word of an
// uncommented line: "…/apt" matches "…/apt/" but not "…/apt-other".
bool repository_in_apt_sources(const std::filesystem::path& apt_dir, std::string_view repository);
std::optional<std::pair<std::string, std::string>> read_marked_apt_source(const std::filesystem::path& apt_dir);
PluginResult<AptStatus> read_apt_status(const Zav& zav);

// The script, or the error text for the script-value error.
std::variant<std::string, std::string> build_apt_setup_script(std::string_view package, std::string_view repository,
                                                              std::string_view suite, std::string_view key);
// `"…"` with backslashes and quotes escaped, controls as \t \r \n \0 or \u{…}.
std::string debug_quoted(std::string_view text);

PluginResult<> apt_dismiss(const Zav& zav);
Task<PluginResult<AptStatus>> apt_enable(const Zav& zav);

}  // namespace velta::updates
