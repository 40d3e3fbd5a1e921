/*
 * Routes the page's commands to the update code and turns the outcomes into answers. handle
 * matches the command name, moves the call's resolver into one of the run_ coroutines, starts it
 * detached on tasks_ and returns without waiting for it. The coroutine holds its own shared_ptr to
 * the Zav, so that state outlives the plugin object if need be. Results go back as JSON text,
 * failures as the error's plain text. Work that may block goes through run_blocking, and the
 * coroutine resumes with its result.
 */
#include "updates/zav_plugin.h"

#include <fmt/format.h>

#include "core/runtime.h"
#include "core/task_handle.h"
#include "json/writer.h"
#include "updates/apt_repository.h"
#include "core/runtime.h"
#include "updates/sign_in_tokens.h"
#include "updates/unlock.h"
#include "updates/update_check.h"
#include "updates/update_install.h"

namespace velta::updates {

namespace {

// For commands with nothing to report: success is the JSON literal null, so the page still
// receives a parsable value.
void answer(platform::Resolver& r, const PluginResult<>& result) {
    if (result) r.resolve("null");
    else r.reject(result.error().text());
}

// zav is taken by value so that the reference given to unlock stays valid across the suspension;
// the detached task has no caller to keep it alive.
Task<void> run_unlock(std::shared_ptr<const Zav> zav, platform::Resolver r, std::string password) {
    auto unlocking = unlock(*zav, std::move(password));
    auto result = co_await std::move(unlocking);
    answer(r, result);
}

// Nothing is awaited here: the co_return is what makes this a coroutine, so that it can be spawned
// like the others.
Task<void> run_lock(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    answer(r, lock(*zav));
    co_return;
}

// Signs in, then stores the tokens; an error at either step ends it and becomes the answer. It
// takes zav by reference, which holds because run_login keeps the shared_ptr in its frame until
// this task is done.
Task<PluginResult<>> login(const Zav& zav) {
    if (!zav.config.authentik) co_return PluginError::authentik_not_configured();
    http::Client http(zav.sign_in.http, {});
    // The client keeps a pointer to http, so http has to be declared first and live in this frame
    // until the sign-in has finished.
    OidcClient client{&http, zav.config.authentik->issuer, zav.config.authentik->client_id, zav.sign_in.clock};
    auto signing_in = oidc_login(client, zav.sign_in);
    auto tokens = co_await std::move(signing_in);
    if (!tokens) co_return tokens.error();
    // Capturing by reference works only because this coroutine stays suspended in the co_await
    // below while the job runs; detaching the job would leave both references dangling.
    auto storing = run_blocking(zav.sign_in.http.blocking,
                                  [&zav, &tokens] { return store_signin_tokens(zav.files, tokens.value()); });
    // The outcome of the storing is the outcome of the login: tokens that were obtained but not
    // written are reported as a failure.
    co_return co_await std::move(storing);
}

Task<void> run_login(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    auto signing_in = login(*zav);
    auto result = co_await std::move(signing_in);
    answer(r, result);
}

Task<void> run_check(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    auto checking = check_for_update(*zav);
    auto result = co_await std::move(checking);
    if (result) r.resolve(update_info_json(result.value()));
    else r.reject(result.error().text());
}

Task<void> run_install(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    auto installing = install_update_command(*zav);
    auto result = co_await std::move(installing);
    if (result) {
        // The answer must be JSON, so the bare word is quoted: patch is sent as "patch", quotes
        // included.
        std::string quoted;
        json::append_quoted(quoted, result.value());
        r.resolve(quoted);
    } else {
        r.reject(result.error().text());
    }
}

Task<void> run_apt_enable(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    auto enabling = apt_enable(*zav);
    auto result = co_await std::move(enabling);
    if (result) r.resolve(apt_status_json(result.value()));
    else r.reject(result.error().text());
}

// The first status asks dpkg-query (about half a second): off the window's thread.
Task<void> run_status(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    // The job copies the shared_ptr, not a reference to this frame. Reading the status yields a
    // plain value with no error case, hence no reject here.
    auto reading = run_blocking(zav->sign_in.http.blocking, [zav] { return plugin_status(*zav); });
    r.resolve(plugin_status_json(co_await std::move(reading)));
}

Task<void> run_set_channel(std::shared_ptr<const Zav> zav, platform::Resolver r, std::string channel) {
    // The channel is copied into the job, which therefore owns everything it reads. The answer is
    // the whole status after the change, in the same shape as that of the status command.
    auto writing = run_blocking(zav->sign_in.http.blocking, [zav, channel] { return set_channel(*zav, channel); });
    auto status = co_await std::move(writing);
    if (status) r.resolve(plugin_status_json(status.value()));
    else r.reject(status.error().text());
}

// The dismissal writes a file and the restart reads this run's arguments and
// stats the program's files: both off the window's thread. A restart that
// returns could not start the program.
Task<void> run_apt_dismiss(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    auto writing = run_blocking(zav->sign_in.http.blocking, [zav] { return apt_dismiss(*zav); });
    answer(r, co_await std::move(writing));
}

Task<void> run_restart(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    auto restarting = run_blocking(zav->sign_in.http.blocking, [zav] { restart_app(*zav); });
    co_await std::move(restarting);
    // The only answer this command gives: when the restart works, the process is replaced and
    // nothing after the await runs.
    r.reject("redémarrage impossible");
}

// The same for the APT status.
Task<void> run_apt_status(std::shared_ptr<const Zav> zav, platform::Resolver r) {
    auto reading = run_blocking(zav->sign_in.http.blocking, [zav] { return read_apt_status(*zav); });
    auto status = co_await std::move(reading);
    if (status) r.resolve(apt_status_json(status.value()));
    else r.reject(status.error().text());
}

class ZavPlugin final : public platform::Plugin {
public:
    ZavPlugin(std::shared_ptr<const Zav> zav, Executor tasks) : zav_(std::move(zav)), tasks_(std::move(tasks)) {}

    std::string_view name() const override { return "zav"; }

    // Returns true when the command is known, even if it was rejected for a missing argument, and
    // false otherwise. r refers to the resolver inside c, so string_arg must run before r is moved
    // away: it rejects through that same resolver. For example, set_channel without "channel" is
    // rejected there, and handle returns true without starting a task.
    bool handle(platform::PluginCall& c) override {
        platform::Resolver& r = c.call.resolver;
        if (c.command == "status") {
            spawn_detached(tasks_, run_status(zav_, std::move(r)));
        } else if (c.command == "set_channel") {
            auto channel = string_arg(c, "channel");
            if (!channel) return true;
            spawn_detached(tasks_, run_set_channel(zav_, std::move(r), std::move(*channel)));
        } else if (c.command == "unlock") {
            auto password = string_arg(c, "password");
            if (!password) return true;
            spawn_detached(tasks_, run_unlock(zav_, std::move(r), std::move(*password)));
        } else if (c.command == "lock") {
            spawn_detached(tasks_, run_lock(zav_, std::move(r)));
        } else if (c.command == "login") {
            spawn_detached(tasks_, run_login(zav_, std::move(r)));
        } else if (c.command == "check") {
            spawn_detached(tasks_, run_check(zav_, std::move(r)));
        } else if (c.command == "install") {
            spawn_detached(tasks_, run_install(zav_, std::move(r)));
        } else if (c.command == "restart") {
            spawn_detached(tasks_, run_restart(zav_, std::move(r)));
        } else if (c.command == "apt_status") {
            spawn_detached(tasks_, run_apt_status(zav_, std::move(r)));
        } else if (c.command == "apt_dismiss") {
            spawn_detached(tasks_, run_apt_dismiss(zav_, std::move(r)));
        } else if (c.command == "apt_enable") {
            spawn_detached(tasks_, run_apt_enable(zav_, std::move(r)));
        } else {
            // The resolver has not been moved on this path, so the caller can still answer the
            // call.
            return false;
        }
        return true;
    }

private:
    // Gives the argument, or rejects the call and gives nullopt, after which the caller must not
    // answer again. For unlock without its password the text is: invalid args `password` for
    // command `unlock`: command unlock missing required key password.
    static std::optional<std::string> string_arg(platform::PluginCall& c, std::string_view key) {
        auto value = c.args.string_member(key);
        if (!value)
            c.call.resolver.reject(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                               key, c.command, c.command, key));
        return value;
    }

    // Copied into each task; const, so commands change shared state only through the slots it
    // points to and the data files.
    std::shared_ptr<const Zav> zav_;
    Executor tasks_;
};

}  // namespace

// Built afresh on each call, nothing is cached here. The values are matched to PluginStatus by
// position, so a change in the order of its fields must be repeated here. Both callers in this
// plugin run it on the blocking pool.
PluginStatus plugin_status(const Zav& zav) {
    return {zav.version, current_channel(zav.files, zav.config),
            offered_channels(zav.config.channel, zav.config.fallback_channel), install_kind(zav.tools)};
}

// Writes the object by hand in a fixed key order; the strings go through append_quoted. Channels a
// and b come out as "channels":["a","b"], and an empty list as [].
std::string plugin_status_json(const PluginStatus& s) {
    std::string out = "{\"version\":";
    json::append_quoted(out, s.version);
    out += ",\"channel\":";
    json::append_quoted(out, s.channel);
    out += ",\"channels\":[";
    for (std::size_t i = 0; i < s.channels.size(); ++i) {
        // The comma goes before every element but the first, so none trails.
        if (i) out += ',';
        json::append_quoted(out, s.channels[i]);
    }
    out += "],\"install\":";
    json::append_quoted(out, s.install);
    out += "}";
    return out;
}

// Accepts only an exact match with an offered channel and checks it before touching the disk, so a
// refused name leaves the earlier choice in place. Blocking: it writes a file.
PluginResult<PluginStatus> set_channel(const Zav& zav, const std::string& channel) {
    const auto offered = offered_channels(zav.config.channel, zav.config.fallback_channel);
    if (std::find(offered.begin(), offered.end(), channel) == offered.end())
        return PluginError::channel_not_offered(channel);
    auto dir = plugin_data_dir(zav.files);
    if (!dir) return dir.error();
    auto written = write_file_creating_parent(dir.value() / kChannelFile, channel);
    if (!written) return written.error();
    // Computed after the write, so that the status is not one taken before the change.
    return plugin_status(zav);
}

// The class is local to this source, so this is the way to create one from outside.
std::shared_ptr<platform::Plugin> make_zav_plugin(std::shared_ptr<const Zav> zav, Executor tasks) {
    return std::make_shared<ZavPlugin>(std::move(zav), std::move(tasks));
}

}  // namespace velta::updates
