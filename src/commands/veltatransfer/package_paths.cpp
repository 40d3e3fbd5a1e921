/*
 * Decides which paths from the page the package commands may use, and looks after the outgoing
 * folder. A path is first brought to one normal form, then the app's picked-file check is asked
 * about that form; output may also go directly into the outgoing folder. Callers should use the
 * returned path, since that is the one that was checked. Old outgoing files are swept once per
 * process, and writing goes through a shared replace helper.
 */
#include "commands/veltatransfer/package_paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "app/app_handle.h"
#include "commands/veltatransfer/bundle_file.h"
#include "core/ui_language.h"

namespace velta::commands {

namespace {

AppError not_picked_file(std::string_view path) {
    return AppError::invalid(fmt::format(fmt::runtime(localized("fichier {} non choisi dans la boîte de dialogue",
                                                                "file {} not chosen in the file dialog",
                                                                "Datei {} nicht im Dateidialog gewählt")),
                                         path));
}

AppError not_picked_folder(std::string_view path) {
    return AppError::invalid(fmt::format(fmt::runtime(localized("dossier {} non choisi dans la boîte de dialogue",
                                                                "folder {} not chosen in the file dialog",
                                                                "Ordner {} nicht im Dateidialog gewählt")),
                                         path));
}

// Relative paths and paths that climb with ".." are never picked.
std::optional<std::string> normal_absolute(std::string_view path) {
    // Normalising works on the text alone, so the file need not exist yet, as with a new output
    // file. For example "/a/b/./c/" becomes "/a/b/c/", and the loop below drops the last slash.
    const std::filesystem::path p = std::filesystem::path(std::string(path)).lexically_normal();
    if (!p.is_absolute()) return std::nullopt;
    for (const auto& part : p)
        if (part == "..") return std::nullopt;
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    // The slash is removed so that a folder has one spelling for the check; the size test keeps
    // the root "/" from becoming empty.
    return s;
}

bool was_picked(const app::AppHandle& app, const std::string& normal) {
    const auto& check = app.picked_file_check();
    // When no check is installed, nothing counts as picked.
    return check && check(normal);
}

}  // namespace

Result<std::string> picked_package_path(const app::AppHandle& app, std::string_view path) {
    auto normal = normal_absolute(path);
    if (!normal || !was_picked(app, *normal)) return not_picked_file(path);
    return *normal;
}

Result<std::string> picked_destination_folder(const app::AppHandle& app, std::string_view path) {
    auto normal = normal_absolute(path);
    if (!normal || !was_picked(app, *normal)) return not_picked_folder(path);
    return *normal;
}

bool lies_in_folder(const std::filesystem::path& folder, std::string_view path) {
    // An empty folder means there is no outgoing folder, so no path lies in it.
    if (folder.empty()) return false;
    auto normal = normal_absolute(path);
    if (!normal) return false;
    const std::filesystem::path p(*normal);
    // Only direct children count: for "/out", the path "/out/p" is accepted, while "/out/sub/p"
    // and "/out" itself are not. The folder must be given without a final slash, or the comparison
    // fails.
    return p.has_filename() && p.parent_path() == folder.lexically_normal();
}

Result<std::string> package_output_path(const app::AppHandle& app, std::string_view path) {
    auto normal = normal_absolute(path);
    if (!normal) return not_picked_file(path);
    // A picked target returns at once, so the folder creation and the mode change below touch only
    // the outgoing folder.
    if (was_picked(app, *normal)) return *normal;
    const std::filesystem::path& folder = app.outgoing_transfers_dir();
    if (!lies_in_folder(folder, *normal)) return not_picked_file(path);
    std::error_code ec;
    // A folder that already exists is no error here, and its mode is set again each time.
    std::filesystem::create_directories(folder, ec);
    if (ec) return AppError::io(ec);
    // Packages waiting to be sent are the user's alone.
    if (::chmod(folder.c_str(), 0700) != 0) return AppError::io(std::error_code(errno, std::generic_category()));
    return *normal;
}

void sweep_outgoing_folder(const std::filesystem::path& folder, SystemTime now) {
    std::error_code ec;
    const auto limit = now - std::chrono::hours(24);
    // With the error code overload, a missing folder gives an empty range, and the sweep does
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code e;
        // The regular-file test follows links, so links need their own test to be left alone.
        if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        const SystemTime changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        // The comparison is strict: a file changed 25 hours ago is removed, while one of 23 hours
        // or of exactly 24 stays. A failed removal does not stop the sweep.
        if (changed < limit) std::filesystem::remove(entry.path(), e);
    }
}

void sweep_outgoing_once(const app::AppHandle& app) {
    static std::once_flag swept;
    // The first call in the process uses up the flag, even when the folder is empty then; later
    // package commands pass straight through.
    std::call_once(swept, [&] {
        if (!app.outgoing_transfers_dir().empty())
            sweep_outgoing_folder(app.outgoing_transfers_dir(), app.clock().system_now());
    });
}

Result<> write_file_replacing(const std::string& target, std::span<const std::uint8_t> bytes) {
    // The bytes are viewed as characters without a copy, so they must stay valid for the length of
    // the call.
    return replace_file_contents(target,
                                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace velta::commands
