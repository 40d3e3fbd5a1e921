/*
 * Keeps the plugin's small state files: channel, rollout bucket, endpoints and tokens. Every path
 * starts from plugin_data_dir, which asks the shell for the local data directory and adds the
 * plugin's folder. Reading is lenient for settings, where a missing or unusable file falls back to
 * the configuration, while writing and removal return their errors. Writes go through
 * write_file_creating_parent, which keeps the files readable by their owner only.
 */
#include "updates/data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/private_files.h"
#include "core/unicode_trim.h"
#include "json/convert.h"
#include "text/utf8_lossy.h"

namespace velta::updates {

namespace fs = std::filesystem;

namespace {

PluginError local(const std::error_code& ec) { return PluginError::local_state(ec.message()); }

std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto bytes = read_whole_file(path);
    // Text that is not valid UTF-8 is treated like a missing file, so callers have a single
    // fallback case.
    if (!bytes || !mail::is_valid_utf8_text(*bytes)) return std::nullopt;
    return bytes;
}

PluginResult<> remove_if_present(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // A file that is already gone counts as removed.
    if (ec && ec != std::errc::no_such_file_or_directory) return local(ec);
    return plugin_ok();
}

}  // namespace

PluginResult<fs::path> plugin_data_dir(const DataFiles& files) {
    // `local_data_dir` is a callable that may be unset; calling an empty std::function would
    // throw.
    if (!files.local_data_dir) return PluginError::shell("no local data directory");
    auto base = files.local_data_dir();
    if (!base.ok()) return PluginError::shell(base.error().text());
    return base.value() / "zav";
}

PluginResult<fs::path> base_dir(const DataFiles& files) {
    auto dir = plugin_data_dir(files);
    if (!dir) return dir.error();
    return dir.value() / "base";
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

PluginResult<> write_file_creating_parent(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        auto made = ensure_private_dir(path.parent_path());
        if (!made.ok()) return PluginError::local_state(made.error().text());
    }
    // O_NOFOLLOW makes the open fail when the last path component is a link, so the bytes cannot
    // land in the file it points to.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return local(std::error_code(errno, std::generic_category()));
    // An earlier file may have been made with wider rights.
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            const int err = errno;
            ::close(fd);
            return local(std::error_code(err, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) return local(std::error_code(errno, std::generic_category()));
    return plugin_ok();
}

std::vector<std::string> offered_channels(std::string_view channel, std::string_view fallback) {
    // The two fixed channels come first and no name appears twice: "nightly" with fallback
    // "stable" gives stable, beta, nightly. Empty names are left out.
    std::vector<std::string> out{"stable", "beta"};
    if (!channel.empty() && channel != "stable" && channel != "beta") out.emplace_back(channel);
    if (!fallback.empty() && std::find(out.begin(), out.end(), fallback) == out.end()) out.emplace_back(fallback);
    return out;
}

std::string choose_channel(std::string_view channel, std::string_view fallback,
                           const std::optional<std::string>& canal_text) {
    if (canal_text) {
        // A view into `canal_text`, copied into a string on return. A file holding "beta" and a
        // newline selects beta; a name that is not on offer leaves the configured channel in
        // force.
        const auto chosen = trim_unicode_whitespace(*canal_text);
        const auto offered = offered_channels(channel, fallback);
        if (std::find(offered.begin(), offered.end(), chosen) != offered.end()) return std::string(chosen);
    }
    return std::string(channel);
}

std::string current_channel(const DataFiles& files, const Config& config) {
    std::optional<std::string> text;
    // An unknown data directory leaves `text` empty, which selects the configured channel.
    if (auto dir = plugin_data_dir(files)) text = read_utf8_file(dir.value() / kChannelFile);
    return choose_channel(config.channel, config.fallback_channel, text);
}

std::optional<std::uint8_t> parse_bucket(std::string_view text) {
    text = trim_unicode_whitespace(text);
    // A single leading plus is accepted: "+42" gives 42, but "++42" and "+" give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so a long number cannot overflow `value`: "256" goes 2, 25, 256
        // and stops there, and leading zeros do no harm.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

PluginResult<std::uint8_t> rollout_bucket(const DataFiles& files) {
    auto dir = plugin_data_dir(files);
    if (!dir) return dir.error();
    const fs::path file = dir.value() / kBucketFile;
    if (auto text = read_utf8_file(file)) {
        // The stored bucket is kept from run to run. Values from 100 to 255 parse but are no
        // bucket, so they lead to a new draw like an unreadable file.
        if (auto n = parse_bucket(*text); n && *n < 100) return *n;
    }
    std::uint8_t byte = 0;
    if (!files.random) return PluginError::local_state("no random source");
    auto drawn = files.random(std::span<std::uint8_t>(&byte, 1));
    if (!drawn.ok()) return PluginError::local_state(drawn.error().text());
    // Brings the byte into 0 to 99: 237 becomes 37.
    const auto bucket = static_cast<std::uint8_t>(byte % 100);
    auto written = write_file_creating_parent(file, std::to_string(bucket));
    // A bucket that could not be stored is not returned, as the next call would draw a different
    // one.
    if (!written) return written.error();
    return bucket;
}

std::string unprotect_or_plain(const DataFiles& files, std::string content) {
    if (files.protection) {
        // Content that does not unprotect is passed on unchanged, and so is all content when no
        // protection is set.
        if (auto plain = files.protection->unprotect(content)) return std::move(*plain);
    }
    return content;
}

std::optional<std::string> read_unlock_token(const DataFiles& files) {
    auto dir = plugin_data_dir(files);
    if (!dir) return std::nullopt;
    // Read as raw bytes, since protected content need not be UTF-8; the text check comes after
    // unprotecting.
    auto content = read_whole_file(dir.value() / kUnlockTokenFile);
    if (!content) return std::nullopt;
    auto text = unprotect_or_plain(files, std::move(*content));
    if (!mail::is_valid_utf8_text(text)) return std::nullopt;
    auto token = trim_unicode_whitespace(text);
    // A file with nothing but white space counts as no token.
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

PluginResult<> store_unlock_token(const DataFiles& files, std::string_view token) {
    auto dir = plugin_data_dir(files);
    if (!dir) return dir.error();
    // Stricter than reading: without protection nothing is written, so this function never stores
    // the token in plain form.
    if (!files.protection) return PluginError::local_state("no protection for the token");
    auto sealed = files.protection->protect(token);
    if (!sealed.ok()) return PluginError::local_state(sealed.error().text());
    return write_file_creating_parent(dir.value() / kUnlockTokenFile, sealed.value());
}

std::vector<std::string> current_endpoints(const DataFiles& files, const Config& config) {
    auto dir = plugin_data_dir(files);
    if (!dir) return config.endpoints;
    auto text = read_utf8_file(dir.value() / kEndpointsFile);
    if (!text) return config.endpoints;
    auto list = json::from_text<std::vector<std::string>>(*text);
    // An empty list would leave nowhere to ask for updates, so it is ignored like a malformed one.
    // A valid list replaces the configured endpoints and is not merged with them.
    if (!list.ok() || list.value().empty()) return config.endpoints;
    return std::move(list).value();
}

PluginResult<> remove_tokens(const DataFiles& files) {
    auto dir = plugin_data_dir(files);
    if (!dir) return dir.error();
    auto first = remove_if_present(dir.value() / kUnlockTokenFile);
    // Stops at the first failure, leaving the sign-in token in place; success therefore means that
    // neither file remains.
    if (!first) return first;
    return remove_if_present(dir.value() / kSignInTokenFile);
}

}  // namespace velta::updates
