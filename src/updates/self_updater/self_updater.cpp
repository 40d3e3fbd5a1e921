/*
 * Finds an update, checks that the artefact suits this program and installs it. The builder
 * validates endpoints and headers before handing out an Updater, whose check() walks the endpoints
 * in order and reads the first successful reply as a manifest. The artefact's architecture is
 * compared by check_artefact_architecture, a step install_update does not perform itself.
 * Installation then either swaps one executable file or runs dpkg through pkexec.
 */
#include "updates/self_updater/self_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/transport_failure_text.h"
#include "core/ui_language.h"
#include "http/form_encoding.h"
#include "http/url.h"
#include "json/parse.h"
#include "updates/child_run.h"
#include "updates/install_kind.h"

namespace velta::updates {

namespace fs = std::filesystem;

namespace {

// The search resumes after the inserted text, so a value that contains the pattern is not expanded
// again and the loop ends.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// A line break would end the header early and let the rest pass as another header; a zero byte is
// refused as well.
bool header_value_ok(std::string_view v) {
    for (unsigned char c : v)
        if (c == '\r' || c == '\n' || c == 0) return false;
    return true;
}

// Limits names to visible ASCII without the colon, which separates name from value.
bool header_name_ok(std::string_view n) {
    if (n.empty()) return false;
    for (unsigned char c : n)
        if (c <= 32 || c >= 127 || c == ':') return false;
    return true;
}

// The manifest's reading, or why it does not read.
Result<UpdateObject> read_manifest(const std::string& body, const UpdaterEnv& env) {
    auto doc = json::parse(body);
    if (!doc.ok()) return AppError::message("manifeste illisible : " + doc.error().text());
    const auto* obj = doc.value().if_object();
    if (!obj) return AppError::message("manifeste illisible : objet attendu");
    // Gives null both for a missing key and for a value that is not a string, so a numeric
    // "version" counts as absent. The pointers refer into the parsed document, hence the copies
    // into the result.
    auto text = [obj](std::string_view key) -> const std::string* {
        const auto* v = obj->find(key);
        return v ? v->if_string() : nullptr;
    };
    const std::string* version = text("version");
    const std::string* url = text("url");
    const std::string* signature = text("signature");
    if (!version || !url || !signature)
        return AppError::message("manifeste illisible : version, url et signature attendues");
    UpdateObject u;
    u.version = *version;
    u.current_version = env.current_version;
    // Notes are optional: if absent or not a string, the manifest is still accepted.
    if (const std::string* notes = text("notes")) u.notes = *notes;
    u.download_url = *url;
    u.signature = *signature;
    u.raw_json = body;
    return u;
}

}  // namespace

// Each placeholder is recognised with plain braces and with braces already percent-encoded, in
// all-upper or all-lower hex. With arch "aarch64", both "/{{arch}}" and "/%7B%7Barch%7D%7D" become
// "/aarch64".
std::string fill_placeholders(std::string url, const UpdaterEnv& env) {
    const std::pair<std::string_view, const std::string*> fills[] = {
        {"target", &env.target},
        {"arch", &env.arch},
        {"bundle_type", &env.bundle_type},
        {"current_version", &env.current_version},
    };
    for (const auto& [name, value] : fills) {
        const std::string encoded = http::encode_path_parameter(*value);
        replace_all(url, "{{" + std::string(name) + "}}", encoded);
        replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", encoded);
        replace_all(url, "%7b%7b" + std::string(name) + "%7d%7d", encoded);
    }
    return url;
}

// The list is stored only after every address has passed, so a refusal leaves the previous list in
// place. Plain http is accepted for loopback hosts alone.
Result<> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
    for (const auto& u : urls) {
        auto parts = http::parse_url(u);
        if (!parts) return AppError::message("URL de mise à jour invalide : " + u);
        const bool allowed = parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host));
        if (!allowed) return AppError::message("URL de mise à jour sans TLS refusée : " + u);
    }
    updater_.urls_ = std::move(urls);
    return ok();
}

Result<> UpdaterBuilder::header(std::string name, std::string value) {
    if (!header_name_ok(name) || !header_value_ok(value)) return AppError::message("en-tête invalide : " + name);
    updater_.headers_.push_back({std::move(name), std::move(value)});
    return ok();
}

// Returns a copy, so the builder can be changed and used again without affecting an Updater
// already built.
Result<Updater> UpdaterBuilder::build() const {
    if (updater_.urls_.empty()) return AppError::message("aucun endpoint de mise à jour");
    return updater_;
}

// A transport failure or a status outside 200 to 299 moves on to the next endpoint. Any other
// reply settles the check: an empty optional means no update, and an unreadable manifest is an
// error even if further endpoints remain.
Task<Result<std::optional<UpdateObject>>> Updater::check() const {
    // Bounds each request to 30 seconds and its body to 1 MiB.
    http::Client client(env_.http, {.timeout = std::chrono::seconds(30), .max_body = 1024 * 1024});
    std::string last_error = "aucun endpoint de mise à jour";
    for (const auto& raw : urls_) {
        http::Request request{.url = fill_placeholders(raw, env_), .headers = headers_};
        request.headers.push_back({"Accept", "application/json"});
        auto sending = client.send(std::move(request));
        auto outcome = co_await std::move(sending);
        if (auto* e = std::get_if<http::HttpError>(&outcome)) {
            last_error = std::string(localized("réseau : ", "network: ", "Netzwerk: ")) + transport_failure_text(e->failure, e->text);
            continue;
        }
        const auto& reply = std::get<http::Response>(outcome);
        // Must come before the range test: 204 lies within 200 to 299, and its empty body would
        // otherwise be parsed as a manifest.
        if (reply.status == 204) co_return std::optional<UpdateObject>{};
        if (reply.status < 200 || reply.status > 299) {
            last_error = std::string(localized("le serveur de mise à jour a répondu ", "the update server answered ",
                                               "der Update-Server antwortete ")) +
                         std::to_string(reply.status);
            continue;
        }
        auto manifest = read_manifest(reply.body, env_);
        if (!manifest.ok()) co_return manifest.error();
        // A version that is not newer gives the same answer as a 204.
        if (!semver_newer(manifest.value().version, env_.current_version)) co_return std::optional<UpdateObject>{};
        co_return std::optional<UpdateObject>(std::move(manifest).value());
    }
    // When all endpoints fail, only the last failure is reported.
    co_return AppError::message(last_error);
}

// Refuses on a stated mismatch only: a name or header that says nothing does not block the
// artefact. The names are compared first, since they need neither file access nor a child process.
Result<> check_artefact_architecture(const UpdaterEnv& env, const std::vector<std::string>& urls,
                                     const fs::path& artefact) {
    auto refused = [&env](const std::string& other) {
        return AppError::message("artefact pour " + other + " refusé : ce programme est pour " + env.arch);
    };
    for (const auto& url : urls) {
        std::string_view path = url;
        path = path.substr(0, path.find_first_of("?#"));
        const auto slash = path.rfind('/');
        const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (auto named = architecture_in_name(name); named && *named != env.arch) return refused(*named);
    }
    // The value may also be a name outside the table, such as "machine ELF 8", which is refused in
    // the same way.
    if (auto own = architecture_of_artefact(artefact, env.dpkg_deb); own && *own != env.arch) return refused(*own);
    return ok();
}

// Copies to a temporary file and renames it over the target, so the target path holds either the
// old program or the complete new one. A running program keeps its old file, which is replaced and
// not written to.
Result<> replace_executable(const fs::path& target, const fs::path& source) {
    const fs::path folder = target.parent_path();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return AppError::message("dossier introuvable : " + folder.string());
    // A folder owned by another user marks a system installation, which is left to the package
    // manager.
    if (st.st_uid != ::geteuid() || ::access(folder.c_str(), W_OK) != 0)
        return AppError::message("installation système : mise à jour par le gestionnaire de paquets (" +
                                 folder.string() + ")");
    // The temporary file sits beside the target because a rename works only within one filesystem.
    std::string tmpl = (folder / ("." + target.filename().string() + ".zav-XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return AppError::message(std::string("écriture impossible : ") + std::strerror(errno));
    ::close(fd);
    std::error_code ec;
    // Overwriting must be allowed, since mkstemp has already created the file.
    fs::copy_file(source, tmpl, fs::copy_options::overwrite_existing, ec);
    // The mode is set before the rename, so the program is executable as soon as it appears under
    // its final name.
    if (!ec) fs::permissions(tmpl, fs::perms(0755), ec);
    if (!ec) fs::rename(tmpl, target, ec);
    if (ec) {
        // A second error code keeps the clean-up from erasing the failure reported below.
        std::error_code ignored;
        fs::remove(tmpl, ignored);
        return AppError::message("remplacement impossible : " + ec.message());
    }
    return ok();
}

// The two file-based targets need their path in the environment and fail without it; the Debian
// one leaves replacing files to dpkg.
Result<> install_update(const UpdaterEnv& env, const UpdateObject&, const fs::path& artefact) {
    switch (env.install_target) {
        case InstallTarget::AppImage:
            if (!env.appimage) return AppError::message("APPIMAGE non défini");
            return replace_executable(*env.appimage, artefact);
        case InstallTarget::UserInstall:
            if (!env.executable) return AppError::message("exécutable introuvable");
            return replace_executable(*env.executable, artefact);
        case InstallTarget::Debian: {
            const ChildExit exit = run_child({env.pkexec, "dpkg", "-i", artefact.string()});
            // The outcomes are told apart in order: the child never started, its ending is
            // unknown, then it exited non-zero or a signal ended it, in which case there is no
            // exit code to print.
            if (exit.start_errno) return AppError::message(std::string("pkexec : ") + std::strerror(exit.start_errno));
            if (exit.wait_errno)
                return AppError::message(std::string("dpkg -i : fin inconnue (") + std::strerror(exit.wait_errno) + ")");
            if (!exit.code || *exit.code != 0)
                return AppError::message("dpkg -i a échoué (" +
                                         (exit.code ? std::to_string(*exit.code) : "signal " + std::to_string(exit.signal)) +
                                         ")");
            return ok();
        }
    }
    return AppError::message("cible d'installation inconnue");
}

}  // namespace velta::updates
