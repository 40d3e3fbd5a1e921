#include "platform/shell/ipc_router.h"

#include "core/log.h"

namespace velta::platform {

namespace {
constexpr std::string_view kLogTarget = "velta_mails_lib::platform::ipc";
}

void IpcRouter::add_plugin(std::shared_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

Plugin* IpcRouter::plugin(std::string_view name) const {
    for (const auto& p : plugins_)
        if (p->name() == name) return p.get();
    return nullptr;
}

void IpcRouter::route(Invocation call) {
    // The call arrives from the toolkit's C code: nothing may escape it.
    try {
        dispatch(call);
    } catch (const std::exception& e) {
        log::error(kLogTarget, "échec de l'appel {} : {}", call.request.name, e.what());
        call.resolver.reject(e.what());
    }
}

void IpcRouter::dispatch(Invocation& call) {
    const InvokeRequest& req = call.request;
    GateDecision d = check_call(grants_, req.name, req.window_label, req.webview_label, req.origin);
    if (!d.allowed) {
        log::debug(kLogTarget, "appel refusé : {}", req.name);
        call.resolver.reject(d.refusal);
        return;
    }
    // One line per call: what the page asks and when (the name only, never the arguments).
    log::debug(kLogTarget, "appel : {}", req.name);
    if (!d.target.is_plugin) {
        if (handler_ && handler_(call)) return;
        call.resolver.reject(not_found_text(req.name));
        return;
    }
    Plugin* p = plugin(d.target.plugin);
    if (!p) {
        call.resolver.reject(not_found_text(d.target.command));
        return;
    }
    JsonValue args;
    if (!req.body) {
        auto parsed = JsonValue::parse(req.args_json);
        if (!parsed.ok() || !parsed->is_object()) {
            call.resolver.reject("invalid args for command " + d.target.command + ": not a JSON object");
            return;
        }
        args = std::move(parsed).value();
    }
    call.acl = std::move(d.entries);
    auto scope = grants_.global_scopes.find(d.target.plugin);
    PluginCall pc{d.target.command, call, args, scope == grants_.global_scopes.end() ? nullptr : &scope->second};
    if (!p->handle(pc)) call.resolver.reject(not_found_text(d.target.command));
}

}  // namespace velta::platform
