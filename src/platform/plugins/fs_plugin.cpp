/*
 * Serves the page's file commands: reading, writing, listing, creating directories and testing
 * existence. FsPlugin::handle takes the path and options from the headers when a raw body came
 * with the call, and from the JSON arguments otherwise, then asks the scope whether the path is
 * allowed. Past that check the disk work is packed into a job for the blocking runner, and the
 * resolver moves into the job, so the answer is given from there. Earlier refusals are answered in
 * handle itself.
 */
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/app_error.h"
#include "core/ui_language.h"
#include "platform/shell/fs_scope.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/json_text.h"

namespace velta::platform {

namespace {

namespace fs = std::filesystem;

// A path argument: plain, or a file: URL.
std::optional<fs::path> path_argument(const std::string& raw) {
    if (raw.rfind("file://", 0) == 0) {
        gchar* local = g_filename_from_uri(raw.c_str(), nullptr, nullptr);
        if (!local) return std::nullopt;
        fs::path p = local;
        g_free(local);
        return p;
    }
    if (raw.empty()) return std::nullopt;
    return fs::path(raw);
}

// Goes through AppError::io like the std::filesystem failures in read_op, so errno values and
// error codes are worded by the same function.
std::string os_error(int err) { return AppError::io(std::error_code(err, std::generic_category())).text(); }

struct WriteOptions {
    bool append = false;
    bool create = true;
    bool create_new = false;
};

// The fallbacks repeat the member defaults of WriteOptions and must stay equal to them. Together
// they mean: truncate the file, or create it when absent.
WriteOptions write_options(const JsonValue& o) {
    WriteOptions w;
    w.append = o.bool_member("append").value_or(false);
    w.create = o.bool_member("create").value_or(true);
    w.create_new = o.bool_member("createNew").value_or(false);
    return w;
}

// Returns an empty string on success and the error text otherwise; the caller tells the two apart
// by emptiness alone.
std::string write_bytes(const fs::path& path, const std::string& bytes, const WriteOptions& o) {
    int flags = O_WRONLY | O_CLOEXEC;
    if (o.append) {
        flags |= O_APPEND;
    } else {
        flags |= O_TRUNC;
    }
    // create_new wins over create: O_EXCL makes open fail when the path already exists, even if
    // create is false. With neither set, a missing file is an error.
    if (o.create_new) {
        flags |= O_CREAT | O_EXCL;
    } else if (o.create) {
        flags |= O_CREAT;
    }
    // The mode counts only when the file is created, and the umask still narrows it.
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return os_error(errno);
    std::size_t done = 0;
    // write may take fewer bytes than offered: if 4 of 10 are taken, done becomes 4 and the next
    // round offers the other 6. Empty input skips the loop, which leaves an empty file or, in
    // append mode, an unchanged one.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return os_error(err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return os_error(errno);
    return {};
}

class FsPlugin final : public Plugin {
public:
    FsPlugin(FsScope& scope, BlockingRunner blocking) : scope_(scope), blocking_(std::move(blocking)) {}
    std::string_view name() const override { return "fs"; }

    bool handle(PluginCall& c) override {
        static constexpr std::string_view known[] = {"write_file", "read_file", "read_text_file", "exists",
                                                     "mkdir", "read_dir"};
        // An unknown command leaves before the resolver is touched. From here on each path answers
        // the call, or passes the resolver on, and returns true.
        if (std::find(std::begin(known), std::end(known), c.command) == std::end(known)) return false;
        Resolver& r = c.call.resolver;
        const InvokeRequest& req = c.call.request;

        std::string raw_path;
        JsonValue options;
        if (req.body) {
            auto h = req.headers.find("path");
            if (h != req.headers.end()) {
                // The header carries the path percent-encoded. An invalid escape yields null,
                // which becomes an empty path and is rejected below as missing; g_free accepts
                // null.
                gchar* decoded = g_uri_unescape_string(h->second.c_str(), nullptr);
                raw_path = decoded ? decoded : "";
                g_free(decoded);
            }
            if (auto o = req.headers.find("options"); o != req.headers.end()) {
                auto parsed = JsonValue::parse(o->second);
                if (parsed.ok()) options = std::move(parsed).value();
            }
        } else {
            raw_path = c.args.string_member("path").value_or("");
            options = c.args["options"];
        }
        auto path = path_argument(raw_path);
        if (!path) {
            r.reject(fmt::format("invalid args `path` for command `{}`: command {} missing required key path",
                                 c.command, c.command));
            return true;
        }
        if (!scope_.allows(*path)) {
            r.reject(std::string(localized("chemin non autorisé : ", "forbidden path: ", "Pfad nicht erlaubt: ")) +
                     path->string());
            return true;
        }

        // An owned copy, because the job may run after handle has returned and the call is gone.
        std::string command(c.command);
        if (command == "write_file") {
            std::string bytes;
            if (req.body) {
                bytes = *req.body;
            } else {
                // Without a raw body the content comes as one number per byte: [72,105] becomes
                // the two bytes "Hi".
                JsonValue data = c.args["data"];
                for (std::size_t i = 0; i < data.size(); ++i)
                    bytes += static_cast<char>(static_cast<unsigned char>(data.at(i).as_number()));
            }
            WriteOptions wo = write_options(options);
            // The job owns its path, bytes and options. r is moved from here on and must not be
            // used again in handle.
            run([p = *path, bytes = std::move(bytes), wo](Resolver& res) {
                std::string err = write_bytes(p, bytes, wo);
                err.empty() ? res.resolve("null") : res.reject(err);
            }, std::move(r));
            return true;
        }
        bool recursive = options.bool_member("recursive").value_or(false);
        run([p = *path, command, recursive](Resolver& res) { read_op(command, p, recursive, res); }, std::move(r));
        return true;
    }

private:
    static void read_op(const std::string& command, const fs::path& p, bool recursive, Resolver& res) {
        std::error_code ec;
        if (command == "exists") {
            res.resolve(fs::exists(p, ec) ? "true" : "false");
        } else if (command == "mkdir") {
            // Neither call treats an existing directory as an error, so a repeated mkdir resolves.
            // Without recursive, a missing parent makes it fail.
            recursive ? fs::create_directories(p, ec) : fs::create_directory(p, ec);
            ec ? res.reject(AppError::io(ec).text()) : res.resolve("null");
        } else if (command == "read_dir") {
            std::string out = "[";
            for (const auto& e : fs::directory_iterator(p, ec)) {
                if (out.size() > 1) out += ',';
                std::error_code e2;
                // isDirectory and isFile follow a symlink while isSymlink looks at the entry
                // itself, so a link to a directory has both isDirectory and isSymlink true. A
                // failed query gives false for that field and does not end the listing.
                out += fmt::format(R"({{"name":{},"isDirectory":{},"isFile":{},"isSymlink":{}}})",
                                   json_quote(e.path().filename().string()), e.is_directory(e2), e.is_regular_file(e2),
                                   e.is_symlink(e2));
            }
            out += ']';
            ec ? res.reject(AppError::io(ec).text()) : res.resolve(out);
        } else {
            std::ifstream in(p, std::ios::binary);
            if (!in) {
                res.reject(os_error(errno ? errno : ENOENT));
                return;
            }
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (command == "read_text_file") {
                // With an explicit length GLib also refuses NUL bytes, so a file that contains one
                // is rejected as text. read_file still returns it.
                if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
                    res.reject(localized("le fichier n'est pas un texte UTF-8 valide", "the file is not valid UTF-8 text",
                                     "die Datei ist kein gültiger UTF-8-Text"));
                    return;
                }
                res.resolve(json_quote(bytes));
                return;
            }
            std::string out = "[";
            // Room for up to three digits and a comma per byte, plus the brackets: the bytes 65
            // and 10 give [65,10], seven characters with ten reserved.
            out.reserve(bytes.size() * 4 + 2);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i) out += ',';
                out += std::to_string(static_cast<unsigned char>(bytes[i]));
            }
            out += ']';
            res.resolve(out);
        }
    }

    template <class F>
    void run(F work, Resolver resolver) {
        // std::function accepts only copyable callables. Holding the resolver through a shared_ptr
        // keeps the job copyable even if Resolver can only be moved.
        auto shared = std::make_shared<Resolver>(std::move(resolver));
        blocking_([work = std::move(work), shared]() mutable { work(*shared); });
    }

    // Held by reference: the scope must outlive the plugin.
    FsScope& scope_;
    BlockingRunner blocking_;
};

}  // namespace

std::shared_ptr<Plugin> make_fs_plugin(FsScope& scope, BlockingRunner blocking) {
    return std::make_shared<FsPlugin>(scope, std::move(blocking));
}

}  // namespace velta::platform
