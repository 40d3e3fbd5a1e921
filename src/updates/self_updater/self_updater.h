#pragma once
// Our self-updater: asks the update server's manifest URLs, in order, for a
// release newer than the running one, and installs a verified artefact for
// the way this copy was installed.
//
// Manifest (JSON): {"version", "notes"?, "url", "signature", "zav"?}; a
// 204 answer means no update. The URL placeholders {{target}}, {{arch}},
// {{bundle_type}} and {{current_version}} are filled whether written raw
// or percent-encoded. Endpoints must be https, or http to this machine.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "http/http_client.h"
#include "updates/self_updater/architecture.h"

namespace velta::updates {

enum class InstallTarget { AppImage, Debian, UserInstall };

struct UpdaterEnv {
    http::Environment http;
    std::string current_version;
    std::string target = "linux";
    std::string arch = std::string(build_architecture());
    std::string bundle_type;  // "appimage", "deb" or "autre"
    InstallTarget install_target = InstallTarget::UserInstall;
    std::optional<std::filesystem::path> executable;  // the running program's file
    std::optional<std::filesystem::path> appimage;    // the file APPIMAGE names
    std::string pkexec = "/usr/bin/pkexec";
    std::string dpkg_deb = "/usr/bin/dpkg-deb";
};

struct UpdateObject {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    std::string raw_json;  // the whole manifest
};

class Updater {
public:
    // Error texts are the updater's own; none in the value: up to date.
    Task<Result<std::optional<UpdateObject>>> check() const;

private:
    friend class UpdaterBuilder;
    UpdaterEnv env_;
    std::vector<std::string> urls_;
    std::string pubkey_;
    std::vector<http::Header> headers_;
};

class UpdaterBuilder {
public:
    explicit UpdaterBuilder(UpdaterEnv env) { updater_.env_ = std::move(env); }
    Result<> endpoints(std::vector<std::string> urls);
    void pubkey(std::string key) { updater_.pubkey_ = std::move(key); }
    void headers(std::vector<http::Header> h) { updater_.headers_ = std::move(h); }
    Result<> header(std::string name, std::string value);
    Result<Updater> build() const;

private:
    Updater updater_;
};

// `url` with the placeholders filled.
std::string fill_placeholders(std::string url, const UpdaterEnv& env);

// Puts the verified artefact in place: the AppImage file or the user
// install's executable replaced atomically (a system folder is refused),
// or the package handed to dpkg through pkexec. Blocking.
Result<> install_update(const UpdaterEnv& env, const UpdateObject& update, const std::filesystem::path& artefact);

// Refuses an artefact that is for another architecture than `env.arch`:
// one of whose file names (the URLs' last segments) names another, or whose
// own header (ELF machine, package field) says another. Blocking.
Result<> check_artefact_architecture(const UpdaterEnv& env, const std::vector<std::string>& urls,
                                     const std::filesystem::path& artefact);

// Replaces `target` with a copy of `source` (mode 0755) through a
// temporary file in the same folder, which must belong to this user.
Result<> replace_executable(const std::filesystem::path& target, const std::filesystem::path& source);

}  // namespace velta::updates
