/*
 * Asks GIO which proxy a URL should use and reduces its list of candidates to one proxy URL, or to
 * an empty string for a direct connection. The resolver object holds one counted reference to a
 * GProxyResolver, taken on construction and dropped on destruction.
 */
#include "http/proxy_resolver.h"

#include <gio/gio.h>

#include <string_view>

#include "core/log.h"

namespace velta::http {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::http";

// The schemes libcurl can talk to as a proxy.
bool usable_proxy(std::string_view p) {
    for (std::string_view s : {"http://", "https://", "socks4://", "socks4a://", "socks5://", "socks5h://"})
        if (p.substr(0, s.size()) == s) return true;
    return false;
}

}  // namespace

// The default resolver belongs to GIO, so it gets a reference of its own here to balance the
// destructor's unref.
GioProxyResolver::GioProxyResolver() : resolver_(G_PROXY_RESOLVER(g_object_ref(g_proxy_resolver_get_default()))) {}

GioProxyResolver::GioProxyResolver(GProxyResolver* resolver)
    : resolver_(G_PROXY_RESOLVER(g_object_ref(resolver))) {}

GioProxyResolver::~GioProxyResolver() { g_object_unref(resolver_); }

std::string GioProxyResolver::proxy_for(const std::string& url, std::stop_token stop) {
    // GIO's lookup (libproxy, the portal) gives up when its cancellable is.
    GCancellable* cancellable = g_cancellable_new();
    gchar** proxies = nullptr;
    GError* error = nullptr;
    {
        // The inner scope matters: the callback's destructor unregisters it and waits for a run in
        // progress on another thread, so the cancellable cannot be used after the unref below. If
        // stop was already requested, the callback runs at once and the lookup starts cancelled.
        std::stop_callback cancel(stop, [cancellable] { g_cancellable_cancel(cancellable); });
        proxies = g_proxy_resolver_lookup(resolver_, url.c_str(), cancellable, &error);
    }
    g_object_unref(cancellable);
    std::string chosen;
    if (!proxies) {
        log::debug(kLog, "recherche du proxy impossible, connexion directe : {}", error ? error->message : "?");
        if (error) g_error_free(error);
        return chosen;
    }
    for (gchar** p = proxies; *p; ++p) {
        std::string_view candidate(*p);
        if (candidate == "direct://") break;
        if (usable_proxy(candidate)) {
            chosen.assign(candidate);
            break;
        }
    }
    g_strfreev(proxies);
    return chosen;
}

std::shared_ptr<ProxyResolver> fixed_proxy_resolver(const std::string& proxy_url) {
    GProxyResolver* simple = g_simple_proxy_resolver_new(proxy_url.c_str(), nullptr);
    auto out = std::make_shared<GioProxyResolver>(simple);
    // The constructor took its own reference, so dropping this one leaves the wrapper as the
    // holder.
    g_object_unref(simple);
    return out;
}

}  // namespace velta::http
