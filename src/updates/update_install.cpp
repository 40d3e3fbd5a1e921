/*
 * Fetches the pending release, verifies it, installs it and restarts the program.
 * install_update_command takes the release the check left, makes a private work folder and runs
 * install_in_work_dir in it. That step fetches the artefact in the cheapest form that works,
 * checks its architecture, keeps a copy as the base of a later patch, and then chooses between apt
 * through pkexec and the self-updater. Blocking file and process work goes to the pool and is
 * awaited, so the files and locals it borrows outlive it. restart_app is a separate call that uses
 * the image identity the install recorded.
 */
#include "updates/update_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/asio/post.hpp>

#include "core/log.h"
#include "core/runtime.h"
#include "core/thread_marks.h"
#include "updates/artefact/minisign.h"
#include "updates/artefact/sha256_stream.h"
#include "updates/artefact/private_files.h"
#include "updates/artefact/zstd_files.h"
#include "updates/child_run.h"
#include "updates/install_kind.h"
#include "updates/log_targets.h"
#include "core/runtime.h"
#include "updates/sign_in_tokens.h"
#include "updates/update_check.h"

namespace velta::updates {

namespace fs = std::filesystem;

namespace {

// The install's end removes its work folder on the pool, awaited; a task
// that goes before its end hands the removal to the pool.
struct WorkDirGuard {
    // An empty path means there is nothing left to remove; release() relies on that.
    fs::path dir;
    std::optional<BlockingExecutor> pool;
    // Hands the folder to the caller and leaves the guard empty, so the destructor does not remove
    // it a second time.
    fs::path release() { return std::exchange(dir, {}); }
    // A destructor cannot await, so it only posts the removal. The path moves into the job, which
    // may run after the guard is gone.
    ~WorkDirGuard() {
        if (dir.empty()) return;
        Runtime* rt = Runtime::current();
        if (!pool && rt) pool = rt->blocking_executor();
        if (pool) asio::post(*pool, [d = std::move(dir)] { remove_work_dir(d); });
    }
};

// Notes the file's device and inode right after the install. Replacing a file by rename gives the
// path a new inode, so these tell our image from one put there later. If stat fails, an older
// record is cleared instead of being kept for a file it no longer describes.
void remember_written_image(const Zav& zav, const fs::path& image) {
    struct stat st {};
    std::lock_guard lock(zav.written_image->mutex);
    if (::stat(image.c_str(), &st) == 0) zav.written_image->value = WrittenImage{image, st.st_dev, st.st_ino};
    else zav.written_image->value.reset();
}

// An AppImage runs its program from a mount of the old image, which stays
// while this process lives, so the restart starts the image file itself:
// the one this run's install wrote, when it wrote one.
std::optional<fs::path> appimage_to_start(const Zav& zav) {
    const char* named = std::getenv("APPIMAGE");
    if (!named || !*named) return std::nullopt;
    const fs::path image(named);
    struct stat st {};
    // The path comes from the environment, so it must name an existing regular file that this user
    // may execute.
    if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(image.c_str(), X_OK) != 0)
        return std::nullopt;
    std::lock_guard lock(zav.written_image->mutex);
    const auto& written = zav.written_image->value;
    // When this run installed an image, path, device and inode must all match it; a file swapped
    // in since then is refused. Without a record there is nothing to compare, and the named image
    // is accepted.
    if (written && (written->path != image || written->device != st.st_dev || written->inode != st.st_ino))
        return std::nullopt;
    return image;
}

// The digest passed in is that of the finished artefact, never of the patch or the compressed
// download: all three forms are checked against the same update signature.
std::optional<ArtefactError> checked(ProgressReporter& reporter, const fs::path& file, const std::string& sha256,
                                     const PendingUpdate& p, const std::string& pubkey) {
    return verify_artefact(reporter, file, sha256, p.extension, p.update.signature, pubkey);
}

}  // namespace

// Accepts text fit for one piece of a file name. "1.4.0~rc1" passes; "../x" fails on its first
// character, and "a/b" on the slash, which would lead into another folder.
bool safe_package_part(std::string_view text) {
    if (text.empty() || text.front() == '-' || text.front() == '.') return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.' && c != '~' && c != ':' && c != '_') return false;
    return true;
}

// Tries the patch, then the zstd copy, then the plain artefact. The first two failures are logged
// and lead on to the next form; only a failure of the plain download is returned. The caller owns
// the work folder and removes whatever is left in it.
Task<ArtefactResult<FetchedArtefact>> fetch_update_artefact(const UpdateClient& client, const PendingUpdate& p,
                                                            const fs::path& base_dir, const fs::path& work_dir,
                                                            const std::string& pubkey, DigestCache& digests,
                                                            ProgressReporter& reporter) {
    // Names the form just given up, so that the next download can report what it replaces. It
    // stays empty when a form was not tried at all.
    std::optional<ProgressSource> fallback_from;
    const ZavExtension& ext = p.extension;
    if (ext.delta) {
        auto finding = run_blocking(client.http.blocking, [&] {
            return find_base_artefact(base_dir, ext.delta->base_sha256, digests);
        });
        auto base = co_await std::move(finding);
        // No kept base means the patch is skipped without a warning and without counting as a
        // fallback.
        if (base) {
            // Each branch below sets this or returns the artefact, so it holds a value when the
            // warning reads it.
            std::optional<ArtefactError> failure;
            auto downloading = download_artefact(client, ext.delta->url, ext.delta->size, ProgressSource::Patch,
                                                 fallback_from, reporter, work_dir / "patch");
            auto patch = co_await std::move(downloading);
            if (auto* e = artefact_failure(patch)) {
                failure = *e;
            } else {
                // The kept base is the last argument, as the patch only decodes against it. The
                // size limit bounds the decoded output, which a small download could otherwise
                // make very large.
                auto decoding = run_blocking(client.http.blocking, [&] {
                    return zstd_decode_file(work_dir / "patch", work_dir / "artefact-patch", client.max_artefact_size,
                                            &*base);
                });
                auto rebuilt = co_await std::move(decoding);
                if (auto* why = std::get_if<std::string>(&rebuilt)) {
                    failure = ArtefactError::of(ArtefactError::Kind::PatchUnusable, *why);
                } else {
                    const auto& r = std::get<RebuiltFile>(rebuilt);
                    auto checking = run_blocking(client.http.blocking, [&] {
                        return checked(reporter, work_dir / "artefact-patch", r.sha256, p, pubkey);
                    });
                    failure = co_await std::move(checking);
                    // The path returned is the rebuilt file's; it differs for each form, so later
                    // steps must use this one and not assume a name.
                    if (!failure) co_return FetchedArtefact{work_dir / "artefact-patch", r.sha256, ProgressSource::Patch};
                }
            }
            log::warn(kZavClientLog, "patch inutilisable, repli sur le complet error=\"{}\"",
                      artefact_error_display(*failure));
            fallback_from = ProgressSource::Patch;
            // The rejected files go before the next download starts, so both attempts do not take
            // up disk space together.
            auto removing = run_blocking(client.http.blocking, [&work_dir] {
                remove_work_files({work_dir / "patch", work_dir / "artefact-patch"});
            });
            co_await std::move(removing);
        }
    }
    if (ext.full_zst) {
        std::optional<ArtefactError> failure;
        auto downloading = download_artefact(client, ext.full_zst->url, ext.full_zst->size, ProgressSource::CompletZst,
                                             fallback_from, reporter, work_dir / "complet.zst");
        auto packed = co_await std::move(downloading);
        if (auto* e = artefact_failure(packed)) {
            failure = *e;
        } else {
            // The same decoder as for the patch, but without a base: this copy is complete in
            // itself.
            auto decoding = run_blocking(client.http.blocking, [&] {
                return zstd_decode_file(work_dir / "complet.zst", work_dir / "artefact-zst", client.max_artefact_size);
            });
            auto rebuilt = co_await std::move(decoding);
            if (auto* why = std::get_if<std::string>(&rebuilt)) {
                failure = ArtefactError::of(ArtefactError::Kind::Decompression, *why);
            } else {
                const auto& r = std::get<RebuiltFile>(rebuilt);
                auto checking = run_blocking(client.http.blocking, [&] {
                    return checked(reporter, work_dir / "artefact-zst", r.sha256, p, pubkey);
                });
                failure = co_await std::move(checking);
                if (!failure) co_return FetchedArtefact{work_dir / "artefact-zst", r.sha256, ProgressSource::CompletZst};
            }
        }
        log::warn(kZavClientLog, "copie zstd inutilisable, repli sur l'artefact brut error=\"{}\"",
                  artefact_error_display(*failure));
        fallback_from = ProgressSource::CompletZst;
        auto removing = run_blocking(client.http.blocking, [&work_dir] {
            remove_work_files({work_dir / "complet.zst", work_dir / "artefact-zst"});
        });
        co_await std::move(removing);
    }
    // The last resort, and the only form with no size known beforehand. What arrives is the
    // artefact itself, so the download's own digest is the one verified.
    auto downloading = download_artefact(client, p.update.download_url, std::nullopt, ProgressSource::Complet,
                                         fallback_from, reporter, work_dir / "artefact");
    auto plain = co_await std::move(downloading);
    if (auto* e = artefact_failure(plain)) co_return *e;
    const auto& file = std::get<DownloadedFile>(plain);
    auto checking = run_blocking(client.http.blocking, [&] { return checked(reporter, file.path, file.sha256, p, pubkey); });
    if (auto failure = co_await std::move(checking)) co_return *failure;
    co_return FetchedArtefact{file.path, file.sha256, ProgressSource::Complet};
}

namespace {
// The install's steps once its work folder is made.
Task<PluginResult<std::string>> install_in_work_dir(const Zav& zav, const std::optional<PendingUpdate>& pending,
                                                    const UpdateClient& client, const fs::path& base,
                                                    const fs::path& work);
}  // namespace

// Returns the name of the form that was installed, or "apt" when the package manager already has
// the version and nothing is downloaded.
Task<PluginResult<std::string>> install_update_command(const Zav& zav) {
    std::optional<PendingUpdate> pending;
    {
        auto guard = co_await zav.pending->mutex.lock();
        // Takes the release out of the shared slot, so a second call at the same time finds none
        // and cannot install it twice. A failed install does not put it back: a new check is
        // needed. The inner block frees the mutex before the long download, since the check takes
        // it too.
        pending = std::exchange(zav.pending->value, std::nullopt);
    }
    if (!pending) co_return PluginError::no_pending_update();
    if (pending->already_installed) co_return std::string("apt");

    UpdateClient client;
    auto auth = update_auth_headers(zav.config, zav.files, zav.sign_in);
    client.headers = co_await std::move(auth);
    client.http = zav.sign_in.http;
    client.stall_limit = zav.stall_limit;
    auto dir = plugin_data_dir(zav.files);
    if (!dir) co_return dir.error();
    const fs::path base = dir.value() / "base";
    auto work = make_private_work_dir(dir.value(), "telechargement");
    if (!work.ok()) co_return PluginError::local_state(work.error().inner());
    // Set up before the first await that uses the folder, so a task dropped midway still has it
    // removed.
    WorkDirGuard cleanup{work.value(), zav.sign_in.http.blocking};
    auto installing = install_in_work_dir(zav, pending, client, base, work.value());
    auto result = co_await std::move(installing);
    // On the normal way out the removal is awaited, success or failure, so the folder has been
    // dealt with by the time the caller gets the result.
    auto removing = run_blocking(zav.sign_in.http.blocking, [dir = cleanup.release()] { remove_work_dir(dir); });
    co_await std::move(removing);
    co_return result;
}

namespace {

Task<PluginResult<std::string>> install_in_work_dir(const Zav& zav, const std::optional<PendingUpdate>& pending,
                                                    const UpdateClient& client, const fs::path& base,
                                                    const fs::path& work) {
    ProgressReporter reporter(zav.emit, *zav.sign_in.clock);
    auto fetching = fetch_update_artefact(client, *pending, base, work, zav.config.pubkey, *zav.digests,
                                          reporter);
    auto fetched = co_await std::move(fetching);
    if (auto* e = artefact_failure(fetched)) co_return PluginError::artefact(artefact_error_display(*e));
    const FetchedArtefact artefact = std::get<FetchedArtefact>(fetched);

    auto describing = run_blocking(zav.sign_in.http.blocking, [&zav] { return updater_env(zav); });
    const UpdaterEnv env = co_await std::move(describing);
    // A release for another processor would not start after the restart.
    std::vector<std::string> urls{pending->update.download_url};
    if (pending->extension.full_zst) urls.push_back(pending->extension.full_zst->url);
    if (pending->extension.delta) urls.push_back(pending->extension.delta->url);
    auto checking_arch = run_blocking(zav.sign_in.http.blocking, [&env, &urls, &artefact] {
        return check_artefact_architecture(env, urls, artefact.path);
    });
    if (auto arch = co_await std::move(checking_arch); !arch.ok()) co_return PluginError::updater(arch.error().text());

    emit_progress(zav.emit, {ProgressStage::Installation, std::nullopt, 0, std::nullopt});
    // Has to happen while the artefact is still at its path: the apt way renames it further down.
    // A failure costs only the next patch, so it is logged and the install goes on.
    auto keeping = run_blocking(zav.sign_in.http.blocking, [&] {
        return keep_base_artefact(base, artefact.path, artefact.sha256, *zav.digests);
    });
    if (auto kept = co_await std::move(keeping); artefact_failure(kept))
        log::warn(kZavLog, "base non conservée : la prochaine mise à jour sera complète error=\"{}\"",
                  artefact_error_display(*artefact_failure(kept)));

    const std::string form(progress_source_name(artefact.form));
    // A coroutine lambda keeps its captures in the closure, not in its own frame, so
    // `self_install` must outlive the task; awaiting it inside this function ensures that. `path`
    // is taken by value and lives in the task's frame.
    auto self_install = [&](fs::path path) -> Task<PluginResult<std::string>> {
        auto installing = run_blocking(zav.sign_in.http.blocking, [&env, &pending, path] {
            return install_update(env, pending->update, path);
        });
        auto installed = co_await std::move(installing);
        if (!installed.ok()) co_return PluginError::updater(installed.error().text());
        // Only after success, when the new file is in place: recorded earlier, the inode would be
        // the old image's and the restart would refuse the new one.
        if (env.install_target == InstallTarget::AppImage && env.appimage) remember_written_image(zav, *env.appimage);
        co_return form;
    };

    auto probing = run_blocking(zav.sign_in.http.blocking, [&zav] { return running_deb_package(zav.tools); });
    auto package = co_await std::move(probing);
    // No Debian package owns the running program, so apt has nothing to upgrade and the
    // self-updater does the work.
    if (!package) {
        auto installing = self_install(artefact.path);
        co_return co_await std::move(installing);
    }
    struct stat st {};
    if (::stat("/usr/bin/apt-get", &st) != 0) {
        log::warn(kZavLog, "apt-get introuvable : installation par le plugin updater (dpkg -i)");
        auto installing = self_install(artefact.path);
        co_return co_await std::move(installing);
    }
    // The name goes into a path that root reads: plain characters only.
    if (!safe_package_part(*package) || !safe_package_part(pending->update.version))
        co_return PluginError::apt_repository("nom ou version de paquet invalide");
    // Package "app" at version "1.4.0" gives "app_1.4.0.deb". It stays in the work folder, so the
    // rename moves no data and the caller's cleanup still covers it if a step below returns early.
    const fs::path deb = work / (*package + "_" + pending->update.version + ".deb");
    auto renaming = run_blocking(zav.sign_in.http.blocking, [&artefact, &deb] {
        std::error_code ec;
        fs::rename(artefact.path, deb, ec);
        return ec;
    });
    if (auto ec = co_await std::move(renaming)) co_return PluginError::local_state(ec.message());
    // Like self_install, this closure must live until its task is awaited. It is called after the
    // child has ended, as apt or the self-updater still reads the file until then.
    auto removing = [&zav, &deb]() -> Task<void> {
        auto job = run_blocking(zav.sign_in.http.blocking, [&deb] { remove_work_files({deb}); });
        co_await std::move(job);
    };
    // Checked again just before root reads it: the folder is ours alone,
    // but nothing is taken on trust between the check and the install.
    auto hashing = run_blocking(zav.sign_in.http.blocking, [&deb] { return sha256_of_file(deb); });
    // Compared with the digest that was verified after the fetch, so the signature need not be
    // checked again. A file that cannot be read counts as a mismatch.
    auto digest = co_await std::move(hashing);
    if (!digest || *digest != artefact.sha256)
        co_return PluginError::artefact(artefact_error_display(ArtefactError::of(ArtefactError::Kind::FingerprintMismatch, {})));
    auto args = pkexec_apt_install_args(deb.string());
    // The first argument is the program to run; the configured pkexec path takes its place.
    args.front() = zav.tools.pkexec;
    auto running = run_blocking(zav.sign_in.http.blocking, [args] { return run_child(args); });
    const ChildExit exit = co_await std::move(running);
    // ENOENT means pkexec was never started, so nothing has been installed yet and the other way
    // can be tried with the same file. The package is removed only after that attempt, which reads
    // it.
    if (exit.start_errno == ENOENT) {
        log::warn(kZavLog, "pkexec introuvable : installation par le plugin updater (dpkg -i)");
        auto installing = self_install(deb);
        auto result = co_await std::move(installing);
        auto dropping = removing();
        co_await std::move(dropping);
        co_return result;
    }
    // Removed before the outcome is examined, so none of the returns below has to do it.
    auto dropping = removing();
    co_await std::move(dropping);
    // The order matters: an exit code means something only once the child has started, has been
    // waited for and was not ended by a signal.
    if (exit.start_errno) co_return PluginError::local_state(std::strerror(exit.start_errno));
    if (exit.wait_errno)
        co_return PluginError::apt_repository(std::string("apt-get install à la fin inconnue (") +
                                              std::strerror(exit.wait_errno) + ")");
    if (!exit.code) co_return PluginError::apt_repository("apt-get install interrompu (signal " + std::to_string(exit.signal) + ")");
    // pkexec itself exits with 126 when the user dismisses the dialog and 127 when authorisation
    // is not obtained. This precedes the general test, which would report them as a failure of
    // apt-get.
    if (*exit.code == 126 || *exit.code == 127) co_return PluginError::apt_repository("autorisation refusée");
    if (*exit.code != 0) co_return PluginError::apt_repository("apt-get install a échoué (" + std::to_string(*exit.code) + ")");
    co_return form;
}

}  // namespace

// Announces the restart first, then picks the program: the image file for an AppImage, otherwise
// the running executable.
void restart_app(const Zav& zav) {
    refuse_blocking_call("file reads (restart)");
    emit_progress(zav.emit, {ProgressStage::Redemarrage, std::nullopt, 0, std::nullopt});
    std::optional<fs::path> program;
    if (running_as_appimage()) {
        program = appimage_to_start(zav);
        if (!program) log::warn(kZavLog, "image AppImage non reconnue : redémarrage du programme en cours");
    }
    // Also the way out for an AppImage whose file was not recognised: the running program is
    // started again instead of an unknown file.
    if (!program) program = running_executable(zav.tools);
    // Without a restart handler or a known program this returns and the current process carries
    // on.
    if (zav.restart && program) zav.restart(*program);
}

}  // namespace velta::updates
