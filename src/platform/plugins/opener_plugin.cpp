/*
 * Opens a URL in the system's default handler when the opener scope permits it.
 * OpenerPlugin::handle checks the argument and the scope and refuses at once if either fails;
 * otherwise it starts an asynchronous GIO launch, and on_launched settles the call when that ends.
 */
#include <gio/gio.h>

#include "core/log.h"
#include "core/ui_language.h"
#include "platform/permissions/gate.h"
#include "platform/plugins/standard_plugins.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::opener";

// GLib hands a callback one untyped pointer, so the resolver travels on the heap in this struct.
// handle allocates it and on_launched deletes it.
struct PendingOpen {
    Resolver resolver;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingOpen*>(data);
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &err)) {
        pending->resolver.resolve("null");
    } else {
        // The message belongs to err, so it must be passed on before err is freed.
        pending->resolver.reject(err ? err->message : "the URL could not be opened");
        if (err) g_error_free(err);
    }
    delete pending;
}

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "opener"; }

    bool handle(PluginCall& c) override {
        if (c.command != "open_url") return false;
        Resolver& r = c.call.resolver;
        auto url = c.args.string_member("url");
        if (!url) {
            r.reject("invalid args `url` for command `open_url`: command open_url missing required key url");
            return true;
        }
        if (!opener_url_allowed(c.global_scope, *url)) {
            log::info(kLogTarget, "ouverture refusée hors du périmètre : {}", *url);
            r.reject(std::string(localized("ouverture de l'adresse non autorisée : ", "not allowed to open the URL: ",
                                           "Öffnen der Adresse nicht erlaubt: ")) +
                     *url);
            return true;
        }
        // `with` (a named program) is never passed by the front end; the system default handles every URL.
        auto* pending = new PendingOpen{std::move(r)};
        // The callback is dispatched in this thread's default main context, so that context must
        // keep running for the page to get its answer.
        g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, on_launched, pending);
        return true;
    }
};

}  // namespace

// The deny list is walked first, so an allow match cannot override it. Entries whose key is not
// "url" are skipped in both lists, and a null scope or an empty allow list refuses everything.
bool opener_url_allowed(const Scope* scope, std::string_view url) {
    if (!scope) return false;
    for (const auto& d : scope->deny)
        if (d.key == "url" && glob_match(d.value, url)) return false;
    for (const auto& a : scope->allow)
        if (a.key == "url" && glob_match(a.value, url)) return true;
    return false;
}

std::shared_ptr<Plugin> make_opener_plugin() { return std::make_shared<OpenerPlugin>(); }

}  // namespace velta::platform
