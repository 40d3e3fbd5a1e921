/*
 * Finds out whether a newer release is offered and keeps it for the install command.
 * check_for_update runs the check proper, then refreshes the endpoint list whatever the check
 * gave. The check builds the manifest URLs, lets the self-updater ask them, reads the manifest's
 * "zav" member, and probes this machine for a patch base and an installed package. Its outcome
 * goes two ways: an UpdateInfo for the caller, and a PendingUpdate behind a mutex shared with the
 * install.
 */
#include "updates/update_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "http/url.h"
#include "json/convert.h"
#include "json/parse.h"
#include "json/writer.h"
#include "updates/log_targets.h"
#include "core/runtime.h"
#include "updates/sign_in_tokens.h"

namespace velta::updates {

namespace {

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string_view endpoint_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// An absent text is written as null, so its key is still present in the object.
void append_optional_text(std::string& out, const std::optional<std::string>& v) {
    if (v) json::append_quoted(out, *v);
    else out += "null";
}

}  // namespace

// Strings go through the JSON quoting; numbers and booleans are written as they are. A download
// size that is not known is null, which differs from 0: that is the size given for a release
// already installed.
std::string update_info_json(const std::optional<UpdateInfo>& info) {
    if (!info) return "null";
    std::string out = "{\"version\":";
    json::append_quoted(out, info->version);
    out += ",\"currentVersion\":";
    json::append_quoted(out, info->current_version);
    out += ",\"notes\":";
    append_optional_text(out, info->notes);
    out += info->mandatory ? ",\"mandatory\":true" : ",\"mandatory\":false";
    out += ",\"minVersion\":";
    append_optional_text(out, info->min_version);
    out += ",\"downloadSize\":";
    out += info->download_size ? std::to_string(*info->download_size) : "null";
    out += info->delta ? ",\"delta\":true" : ",\"delta\":false";
    out += info->already_installed ? ",\"alreadyInstalled\":true}" : ",\"alreadyInstalled\":false}";
    return out;
}

// Channels are the outer loop: with channels s, b and endpoints A, B the order is A/s, B/s, A/b,
// B/b. The updater asks in order, so the fallback channel comes up only after the first channel's
// URLs on all endpoints. The placeholders stay in the text for the updater to fill.
PluginResult<std::vector<std::string>> build_update_urls(std::string_view project,
                                                         const std::vector<std::string>& channels,
                                                         const std::vector<std::string>& endpoints) {
    std::vector<std::string> urls;
    for (const auto& channel : channels) {
        for (const auto& endpoint : endpoints) {
            std::string text = without_trailing_slashes(endpoint) + "/" + std::string(project) + "/" + channel +
                               "/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}";
            // One URL that does not parse fails the whole list, and the error names it.
            if (!http::parse_url(text)) return PluginError::invalid_endpoint(text);
            urls.push_back(std::move(text));
        }
    }
    return urls;
}

// Compares by Debian version rules, not as text; an installed version equal to the offered one
// counts. Without a package the answer is false.
bool already_installed(const std::optional<DebPackage>& installed, std::string_view offered) {
    return installed && deb_version_at_least(installed->version, offered);
}

// A patch is of use only when a kept file has the very digest it was made from, so this looks for
// that base and may have to hash files.
bool delta_applicable(const std::optional<Delta>& delta, const std::filesystem::path& base_dir, DigestCache& digests) {
    return delta && find_base_artefact(base_dir, delta->base_sha256, digests).has_value();
}

std::optional<std::string> normalise_endpoint(std::string_view text) {
    text = endpoint_trim(text);
    // Paths are appended to an endpoint, and after a "?" or "#" they would land in the query or
    // fragment.
    if (text.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const auto authority = text.substr(scheme_end + 3, text.find('/', scheme_end + 3) - (scheme_end + 3));
    // Only the authority is searched: an "@" further along in the path is allowed.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    auto parts = http::parse_url(text);
    if (!parts || parts->host.empty()) return std::nullopt;
    const bool loopback = parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "::1";
    if (parts->scheme != "https" && !(parts->scheme == "http" && loopback)) return std::nullopt;
    // Scheme and host in lower case; the path as the server wrote it.
    std::string out = parts->text;
    const auto host_end = out.find('/', scheme_end + 3);
    for (std::size_t i = 0; i < std::min(host_end, out.size()); ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return without_trailing_slashes(out);
}

// One unacceptable entry refuses the whole list, so a partly usable list is never stored. Order
// and duplicates are kept.
std::optional<std::vector<std::string>> accept_endpoint_list(const std::vector<std::string>& list) {
    if (list.empty() || list.size() > 8) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& entry : list) {
        auto n = normalise_endpoint(entry);
        if (!n) return std::nullopt;
        out.push_back(std::move(*n));
    }
    return out;
}

// Best effort: it reports nothing to its caller, and a network failure, a bad status or a
// malformed reply leaves the stored list as it was.
Task<void> refresh_endpoints(const Zav& zav) {
    const auto current = current_endpoints(zav.files, zav.config);
    if (current.empty()) co_return;
    const std::string url = without_trailing_slashes(current.front()) + "/" + zav.config.project + "/endpoints";
    http::Client client(zav.sign_in.http, {.timeout = zav.refresh_limit});
    auto sending = client.send({.url = url});
    auto outcome = co_await std::move(sending);
    const auto* reply = std::get_if<http::Response>(&outcome);
    if (!reply || reply->status < 200 || reply->status > 299) co_return;
    auto doc = json::parse(reply->body);
    if (!doc.ok()) co_return;
    const auto* obj = doc.value().if_object();
    const auto* member = obj ? obj->find("endpoints") : nullptr;
    const auto* array = member ? member->if_array() : nullptr;
    if (!array) co_return;
    std::vector<std::string> offered;
    for (const auto& v : *array) {
        const auto* s = v.if_string();
        // An entry that is not a string discards the whole reply instead of being skipped.
        if (!s) co_return;
        offered.push_back(*s);
    }
    auto accepted = accept_endpoint_list(offered);
    // An unchanged list is not written again. The comparison includes the order, so the same
    // endpoints in another order are stored as a new list.
    if (!accepted || *accepted == current) co_return;
    auto dir = plugin_data_dir(zav.files);
    PluginResult<> stored = dir ? write_file_creating_parent(dir.value() / kEndpointsFile, json::to_text(*accepted))
                                : PluginResult<>(dir.error());
    if (stored) log::info(kZavLog, "nouveaux endpoints de mise à jour (D7) list={}", *accepted);
    else log::warn(kZavLog, "endpoints non mémorisés error=\"{}\"", stored.error().text());
}

// The callers run this on the blocking pool, as it looks into how the program was installed.
UpdaterEnv updater_env(const Zav& zav) {
    UpdaterEnv env;
    env.http = zav.sign_in.http;
    env.current_version = zav.version;
    env.bundle_type = install_kind(zav.tools);
    env.executable = running_executable(zav.tools);
    // The AppImage runtime sets this variable to the path of the image file. It is recorded
    // whatever the install kind is; the target below depends on bundle_type alone.
    if (const char* appimage = std::getenv("APPIMAGE")) env.appimage = std::filesystem::path(appimage);
    // Any kind other than "appimage" and "deb" is treated as a user install.
    env.install_target = env.bundle_type == "appimage" ? InstallTarget::AppImage
                         : env.bundle_type == "deb"    ? InstallTarget::Debian
                                                       : InstallTarget::UserInstall;
    env.pkexec = zav.tools.pkexec;
    env.dpkg_deb = zav.tools.dpkg_deb;
    return env;
}

namespace {

Task<PluginResult<std::optional<UpdateInfo>>> check_proper(const Zav& zav) {
    const auto endpoints = current_endpoints(zav.files, zav.config);
    const std::string channel = current_channel(zav.files, zav.config);
    std::vector<std::string> channels{channel};
    // When the channel in use is the fallback itself it is not added again, or each URL would be
    // asked twice.
    if (zav.config.fallback_channel != channel) channels.push_back(zav.config.fallback_channel);
    auto urls = build_update_urls(zav.config.project, channels, endpoints);
    if (!urls) co_return urls.error();

    auto describing = run_blocking(zav.sign_in.http.blocking, [&zav] { return updater_env(zav); });
    UpdaterBuilder builder(co_await std::move(describing));
    if (auto set = builder.endpoints(std::move(urls).value()); !set.ok()) co_return PluginError::updater(set.error().text());
    builder.pubkey(zav.config.pubkey);
    auto auth = update_auth_headers(zav.config, zav.files, zav.sign_in);
    // headers() replaces the whole list, so it has to come before the bucket header is added.
    builder.headers(co_await std::move(auth));
    auto bucket = rollout_bucket(zav.files);
    if (!bucket) co_return bucket.error();
    if (auto added = builder.header("x-zav-bucket", std::to_string(bucket.value())); !added.ok())
        co_return PluginError::updater(added.error().text());
    auto updater = builder.build();
    if (!updater.ok()) co_return PluginError::updater(updater.error().text());
    auto checking = updater.value().check();
    auto found = co_await std::move(checking);
    if (!found.ok()) co_return PluginError::updater(found.error().text());

    // Nothing newer is offered: a release kept by an earlier check is dropped, so that the install
    // cannot pick it up. A check that ended in an error above leaves it in place.
    if (!found.value()) {
        auto guard = co_await zav.pending->mutex.lock();
        zav.pending->value.reset();
        co_return std::optional<UpdateInfo>{};
    }
    UpdateObject update = std::move(*found.value());
    // A manifest without a "zav" member hands the text "null" to read_extension, which decides
    // whether that is acceptable.
    std::string member = "null";
    if (auto doc = json::parse(update.raw_json); doc.ok())
        if (const auto* obj = doc.value().if_object())
            if (const auto* zav_member = obj->find("zav")) member = json::to_text(*zav_member);
    auto extension = read_extension(member);
    if (!extension.ok()) co_return PluginError::missing_extension(extension.error().text());
    auto base = base_dir(zav.files);
    if (!base) co_return base.error();
    // Hashing the kept base and asking dpkg-query: the pool's work.
    auto probing = run_blocking(zav.sign_in.http.blocking, [&zav, &extension, &base] {
        std::optional<DebPackage> installed;
        if (auto exe = running_executable(zav.tools)) installed = find_deb_package(zav.tools, exe->string());
        return std::pair{delta_applicable(extension.value().delta, base.value(), *zav.digests), std::move(installed)};
    });
    auto probed = co_await std::move(probing);
    const bool delta_ok = probed.first;
    const bool apt = already_installed(probed.second, update.version);

    UpdateInfo info;
    info.version = update.version;
    info.current_version = update.current_version;
    info.notes = update.notes;
    info.mandatory = extension.value().mandatory;
    info.min_version = extension.value().min_version;
    // An installed package needs no download, so no patch is announced even when one would apply.
    info.delta = delta_ok && !apt;
    info.already_installed = apt;
    // The size follows the order in which the install tries its sources. With a patch of 3000
    // bytes and a zstd copy of 40000, a usable base gives 3000 and no base gives 40000. If only
    // the plain artefact remains the size stays empty, as the manifest does not state it.
    if (apt) info.download_size = 0;
    else if (delta_ok) info.download_size = extension.value().delta->size;
    else if (extension.value().full_zst) info.download_size = extension.value().full_zst->size;

    // This comes after `info` is filled because `update` and the extension are moved from here.
    // The mutex is taken only now, so the network and hashing work above never holds it.
    auto guard = co_await zav.pending->mutex.lock();
    zav.pending->value = PendingUpdate{std::move(update), std::move(extension).value(), apt};
    co_return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace

// The endpoint list is refreshed even after a failed check, and its own failure does not alter the
// result. The check has already read its endpoints by then, so a new list can serve the next one
// at the earliest.
Task<PluginResult<std::optional<UpdateInfo>>> check_for_update(const Zav& zav) {
    auto checking = check_proper(zav);
    auto result = co_await std::move(checking);
    auto refreshing = refresh_endpoints(zav);
    co_await std::move(refreshing);
    co_return result;
}

}  // namespace velta::updates
