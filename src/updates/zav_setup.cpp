/*
 * Builds the shared Zav from the application's inputs and supplies the restart that replaces the
 * running process. make_zav checks its inputs, then fills in the configuration, the file and
 * sign-in helpers and the callbacks, and hands the result out as const. restart_process is what
 * the restart callback runs; it returns only if the new program could not be started.
 */
#include "updates/zav_setup.h"

#include <openssl/crypto.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/log.h"
#include "core/random.h"
#include "platform/browser_open.h"
#include "platform/paths.h"

namespace velta::updates {

namespace {

// Where close_range cannot mark them (a kernel before 5.11).
void mark_descriptors_close_on_exec() {
    // The listing's own descriptor appears in it too; marking it does no harm, since it is closed
    // at the end.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        // The entries are descriptor numbers, "17" giving 17; "." and ".." give 0 and are skipped
        // by the test below along with the standard streams 0 to 2.
        const int fd = std::atoi(entry->d_name);
        // The current flags are read first so that setting close-on-exec keeps the others.
        if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

void restart_process(const std::filesystem::path& executable) {
    // The same arguments as this run, read back from the kernel.
    std::vector<std::string> args;
    {
        // The kernel ends each argument with a NUL, so splitting there keeps spaces and empty
        // arguments intact: prog, NUL, --x, NUL gives two entries.
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    }
    // Reached when nothing could be read; the program still gets a name as argv[0].
    if (args.empty()) args.push_back(executable.string());
    // These pointers lead into the strings of args, which must not be changed or resized from here
    // to the exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // The new program starts with the standard streams alone: this one's
    // sockets, pipes and open files close at the exec (and stay open here
    // if it fails).
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_descriptors_close_on_exec();
    ::execv(executable.c_str(), argv.data());
    // Only a failed execv gets this far, with its reason in errno.
    log::error("velta_mails_lib::updates::desktop", "redémarrage impossible error=\"{}\"", std::strerror(errno));
}

// Both checks come before anything is built, so a failure yields an error and no half-filled Zav.
// The pool is required because open_browser below copies it out of the optional input.
Result<std::shared_ptr<const Zav>> make_zav(ZavInputs in) {
    if (!in.blocking) return AppError::invalid("plugins.zav: no blocking pool");
    auto config = read_config(in.config_entry_json);
    if (!config.ok()) return AppError::invalid("plugins.zav: " + config.error().text());
    auto zav = std::make_shared<Zav>();
    zav->config = std::move(config).value();
    const std::string identifier = in.identifier;
    // The folder is looked up at each call, not once at set-up, and the lambda owns its copy of
    // the identifier.
    zav->files.local_data_dir = [identifier]() -> Result<std::filesystem::path> {
        return platform::app_data_dir(identifier);
    };
    zav->files.random = [](std::span<std::uint8_t> out) { return fill_random(out); };
    // Takes the random source set just above, so that assignment has to come first.
    zav->files.protection = platform::make_user_protection(
        in.credentials, platform::app_data_dir(identifier) / "protection" / "cle-utilisateur", zav->files.random);
    zav->sign_in.http = std::move(in.http);
    zav->sign_in.random = zav->files.random;
    // Opening the browser may block, so it runs on the pool. The job owns the URL and wipes its
    // copy whether or not the opening worked.
    zav->sign_in.open_browser = [blocking = *in.blocking](std::string url) -> Task<Result<>> {
        auto job = [url = std::move(url)]() mutable {
            auto r = platform::open_in_browser(url);
            OPENSSL_cleanse(url.data(), url.size());
            return r;
        };
        auto opening = run_blocking(blocking, std::move(job));
        co_return co_await std::move(opening);
    };
    zav->tools = std::move(in.tools);
    zav->version = std::move(in.version);
    zav->app_name = std::move(in.app_name);
    zav->emit = std::move(in.emit);
    zav->restart = [](const std::filesystem::path& executable) { restart_process(executable); };
    // Const from here on, yet the pending, digest and written-image slots stay writable, since
    // they sit behind shared pointers.
    return std::shared_ptr<const Zav>(std::move(zav));
}

}  // namespace velta::updates
