#include "support/file_dialog_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace corvane_test {

namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

constexpr const char* kIntrospection = R"(
<node>
  <interface name='org.freedesktop.portal.FileChooser'>
    <method name='OpenFile'>
      <arg type='s' name='parent_window' direction='in'/>
      <arg type='s' name='title' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
    <method name='SaveFile'>
      <arg type='s' name='parent_window' direction='in'/>
      <arg type='s' name='title' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
    <property name='version' type='u' access='read'/>
  </interface>
</node>)";

}  // namespace

struct FileDialogPortal::State {
    std::mutex mutex;
    std::vector<std::vector<std::string>> answers;
    std::vector<Asked> asked;
    unsigned serial = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    std::thread thread;
};

namespace {

// The request's object path as the portal names it, which is also the one GTK
// listens on: the caller's unique name without ':' and with '.' as '_', and its token.
std::string request_path(std::string sender, const std::string& token) {
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kObjectPath) + "/request/" + sender + "/" + token;
}

void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<FileDialogPortal::State*>(data);
    const std::string caller = sender ? sender : "";
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    const gchar* token = nullptr;
    gboolean multiple = FALSE;
    (void)g_variant_lookup(options, "multiple", "b", &multiple);

    std::vector<std::string> files;
    std::string handle;
    {
        std::lock_guard lock(state->mutex);
        handle = request_path(caller, g_variant_lookup(options, "handle_token", "&s", &token)
                                          ? std::string(token)
                                          : "t" + std::to_string(++state->serial));
        state->asked.push_back({method, title ? title : "", multiple == TRUE});
        if (!state->answers.empty()) {
            files = std::move(state->answers.front());
            state->answers.erase(state->answers.begin());
        }
    }
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));

    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& f : files) {
        if (gchar* uri = g_filename_to_uri(f.c_str(), nullptr, nullptr)) {
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
        }
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // GTK reads "uris" whatever the response, so a cancel carries an empty list.
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
    // Sent to the caller alone: GTK listens without a match rule on the bus.
    g_dbus_connection_emit_signal(connection, caller.c_str(), handle.c_str(), "org.freedesktop.portal.Request",
                                  "Response",
                                  g_variant_new("(u@a{sv})", files.empty() ? 1u : 0u, g_variant_builder_end(&results)),
                                  nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(3);
}

const GDBusInterfaceVTable kVtable = {on_method, on_property, nullptr, {}};

void release(FileDialogPortal::State& s) {
    if (s.thread.joinable()) {
        // Queued on the loop's own context: a quit before the loop runs would be lost.
        g_main_context_invoke(
            s.context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            s.loop);
        s.thread.join();
    }
    if (s.connection) {
        if (s.registration) g_dbus_connection_unregister_object(s.connection, s.registration);
        g_dbus_connection_close_sync(s.connection, nullptr, nullptr);
        g_object_unref(s.connection);
    }
    if (s.node) g_dbus_node_info_unref(s.node);
    if (s.loop) g_main_loop_unref(s.loop);
    if (s.context) g_main_context_unref(s.context);
}

}  // namespace

std::unique_ptr<FileDialogPortal> FileDialogPortal::start(const std::string& bus_address, std::string& why) {
    std::unique_ptr<FileDialogPortal> portal(new FileDialogPortal());
    portal->state_ = std::make_unique<State>();
    State& s = *portal->state_;
    s.context = g_main_context_new();
    s.loop = g_main_loop_new(s.context, FALSE);
    GError* error = nullptr;
    s.connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!s.connection) {
        why = std::string("no connection to the session bus: ") + (error ? error->message : "?");
        g_clear_error(&error);
        return nullptr;
    }
    s.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!s.node) {
        why = error ? error->message : "introspection data refused";
        g_clear_error(&error);
        return nullptr;
    }
    // Calls are dispatched on the context current at registration: the portal's own.
    g_main_context_push_thread_default(s.context);
    s.registration = g_dbus_connection_register_object(s.connection, kObjectPath, s.node->interfaces[0], &kVtable,
                                                       &s, nullptr, &error);
    g_main_context_pop_thread_default(s.context);
    if (!s.registration) {
        why = error ? error->message : "object not registered";
        g_clear_error(&error);
        return nullptr;
    }
    GVariant* owned = g_dbus_connection_call_sync(
        s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kBusName, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!owned) {
        why = std::string("RequestName: ") + (error ? error->message : "?");
        g_clear_error(&error);
        return nullptr;
    }
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    if (reply != 1) {
        why = std::string(kBusName) + " is owned by another client";
        return nullptr;
    }
    s.thread = std::thread([&s] {
        g_main_context_push_thread_default(s.context);
        g_main_loop_run(s.loop);
        g_main_context_pop_thread_default(s.context);
    });
    return portal;
}

FileDialogPortal::~FileDialogPortal() {
    if (state_) release(*state_);
}

void FileDialogPortal::answer_next(std::vector<std::string> paths) {
    std::lock_guard lock(state_->mutex);
    state_->answers.push_back(std::move(paths));
}

std::vector<FileDialogPortal::Asked> FileDialogPortal::asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
}

}  // namespace corvane_test
