/*
 * Plays the desktop portal on a D-Bus session bus. start() launches a thread that connects,
 * exports the interfaces, claims the portal's name and reports the outcome through a promise, then
 * runs a main loop. Bus calls arrive in on_call() on that thread, which takes a file dialog's
 * answer through take_answer(). The test's thread fills the same queue with answer_next(), so both
 * sides lock the mutex. The destructor ends the loop and joins the thread before it releases the
 * connection.
 */
#include "support/file_dialog_portal.h"

#include <gio/gio.h>

#include <future>
#include <memory>

namespace corvane_test {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// GDBus checks incoming arguments against this description, so on_call() can unpack them without
// testing their types. A method added here also needs a branch in on_call().
constexpr const char* kChooserXml = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/><arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/><arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/><arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetAvailable"><arg type="b" name="available" direction="out"/></method>
    <method name="GetMetered"><arg type="b" name="metered" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" name="connectivity" direction="out"/></method>
    <method name="GetStatus"><arg type="a{sv}" name="status" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" name="hostname" direction="in"/><arg type="u" name="port" direction="in"/>
      <arg type="b" name="reachable" direction="out"/>
    </method>
    <property name="available" type="b" access="read"/>
    <property name="metered" type="b" access="read"/>
    <property name="connectivity" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

constexpr guint32 kFullConnectivity = 4;

// A key that is missing or holds another type gives an empty string. The "&s" format only borrows
// the text from options, so it is copied into the result before the caller releases them.
std::string option(GVariant* options, const char* key) {
    const char* value = nullptr;
    if (g_variant_lookup(options, key, "&s", &value) && value) return value;
    return {};
}

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* portal = static_cast<FileDialogPortal*>(data);
    if (g_strcmp0(interface, "org.freedesktop.portal.NetworkMonitor") == 0) {
        GVariant* answer = nullptr;
        if (g_strcmp0(method, "GetConnectivity") == 0) {
            answer = g_variant_new("(u)", kFullConnectivity);
        } else if (g_strcmp0(method, "GetStatus") == 0) {
            GVariantBuilder status;
            g_variant_builder_init(&status, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&status, "{sv}", "available", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&status, "{sv}", "metered", g_variant_new_boolean(FALSE));
            g_variant_builder_add(&status, "{sv}", "connectivity", g_variant_new_uint32(kFullConnectivity));
            answer = g_variant_new("(@a{sv})", g_variant_builder_end(&status));
        } else {
            // The methods left are GetAvailable, CanReach and GetMetered, which return one
            // boolean: false for GetMetered, true for the others.
            answer = g_variant_new("(b)", g_strcmp0(method, "GetMetered") != 0);
        }
        // Returning a value consumes both the floating answer and the invocation, so a call must
        // be answered once and the function left here.
        g_dbus_method_invocation_return_value(invocation, answer);
        return;
    }
    if (g_strcmp0(interface, "org.freedesktop.portal.ProxyResolver") == 0) {
        const gchar* direct[] = {"direct://", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
        return;
    }
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    // The two strings are borrowed from parameters, but "@a{sv}" hands out a new reference to the
    // options, which has to be released below.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    // A failed lookup leaves the variable untouched, so a missing "multiple" counts as false.
    gboolean multiple = FALSE;
    (void)g_variant_lookup(options, "multiple", "b", &multiple);
    FileDialogPortal::Asked asked{method, title ? title : "", option(options, "current_name"), multiple == TRUE};
    const std::string token = option(options, "handle_token");
    g_variant_unref(options);

    // The request's path as the caller computed it: its unique name without the
    // colon, dots as underscores, then its token.
    std::string who = sender ? sender + 1 : "";
    // A sender ":1.42" with token "t1" gives "/org/freedesktop/portal/desktop/request/1_42/t1".
    for (auto& c : who)
        if (c == '.') c = '_';
    const std::string request = std::string(kPath) + "/request/" + who + "/" + token;
    // The method reply goes out before the Response signal on the same connection, so the caller
    // has its request handle by the time the answer arrives.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));

    const std::vector<std::string> files = portal->take_answer(std::move(asked));
    // Response code 0 means that files were chosen and 1 that the dialog was cancelled, decided by
    // whether the queued answer is empty.
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    GVariantBuilder uris;
    // The builder has a definite array type, so it can be ended without elements and still give a
    // valid empty list.
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& f : files) {
        // The conversion needs an absolute path; for a relative one it returns null and the file
        // is left out of the list.
        gchar* uri = g_filename_to_uri(f.c_str(), nullptr, nullptr);
        if (uri) g_variant_builder_add(&uris, "s", uri);
        g_free(uri);
    }
    // GTK reads "uris" whatever the response, so a cancel carries an empty list.
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
    // The caller listens without a match rule: the answer goes to it alone.
    g_dbus_connection_emit_signal(connection, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", files.empty() ? 1u : 0u, g_variant_builder_end(&results)),
                                  nullptr);
}

// Names other than the three network properties can only be "version" by the XML above: 1 for the
// proxy resolver, 3 for the file chooser and the network monitor.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                      GError**, gpointer) {
    if (g_strcmp0(name, "available") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "metered") == 0) return g_variant_new_boolean(FALSE);
    if (g_strcmp0(name, "connectivity") == 0) return g_variant_new_uint32(kFullConnectivity);
    return g_variant_new_uint32(g_strcmp0(interface, "org.freedesktop.portal.ProxyResolver") == 0 ? 1u : 3u);
}

// The setter is null because the XML declares its properties read-only.
const GDBusInterfaceVTable kVtable = {on_call, on_property, nullptr, {}};

}  // namespace

// Blocks until the thread has either claimed the name or failed, so a returned portal is ready for
// the program to be launched. On success `why` is left empty.
std::unique_ptr<FileDialogPortal> FileDialogPortal::start(const std::string& address, std::string& why) {
    if (address.empty()) {
        why = "no session bus";
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<FileDialogPortal> p(new FileDialogPortal());
    // A context of its own keeps the portal's callbacks apart from the default context that GTK or
    // a test may be running.
    p->context_ = g_main_context_new();
    p->loop_ = g_main_loop_new(p->context_, FALSE);
    // The thread owns the promise: its shared state lives as long as the thread uses it.
    auto started = std::make_shared<std::promise<std::string>>();
    auto ready = started->get_future();
    const std::string bus = address;
    FileDialogPortal* self = p.get();
    p->thread_ = std::thread([self, bus, started] {
        // GDBus delivers calls to the context that is the thread's default when an object is
        // registered, so this has to come before the registrations below.
        g_main_context_push_thread_default(self->context_);
        GError* err = nullptr;
        // This opens a separate connection instead of GLib's shared one, so closing it in the
        // destructor disturbs no other user of the bus. The flags ask for client authentication
        // and for the bus greeting that assigns a unique name.
        self->connection_ = g_dbus_connection_new_for_address_sync(
            bus.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        std::string failed;
        GDBusNodeInfo* node = nullptr;
        if (!self->connection_) {
            failed = err ? err->message : "cannot connect";
        } else if (!(node = g_dbus_node_info_new_for_xml(kChooserXml, &err))) {
            failed = err ? err->message : "bad introspection";
        } else {
            // Stops at the first failure. The ids gathered until then are kept, so the destructor
            // can withdraw a partial export.
            for (GDBusInterfaceInfo** i = node->interfaces; *i && failed.empty(); ++i) {
                const guint id = g_dbus_connection_register_object(self->connection_, kPath, *i, &kVtable, self,
                                                                   nullptr, &err);
                if (id == 0) failed = err ? err->message : "cannot export";
                else self->registrations_.push_back(id);
            }
        }
        // The registered objects hold their own references to the interface descriptions, so the
        // parsed tree can go.
        if (node) g_dbus_node_info_unref(node);
        // The name is requested after the objects are exported, so a client that sees the name
        // finds the interfaces in place.
        if (failed.empty()) {
            GVariant* owned = g_dbus_connection_call_sync(
                self->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
            // Stays 0 if the call fails, so a failed call and a name owned by someone else both
            // end as an error; 1 means that this connection owns the name.
            guint32 reply = 0;
            if (owned) {
                g_variant_get(owned, "(u)", &reply);
                g_variant_unref(owned);
            }
            if (reply != 1) failed = err ? err->message : "the portal's name is taken";
        }
        if (err) g_error_free(err);
        // This releases start(), with an empty text for success. After a failure the loop is
        // skipped and the thread ends by itself.
        started->set_value(failed);
        if (failed.empty()) g_main_loop_run(self->loop_);
        g_main_context_pop_thread_default(self->context_);
    });
    why = ready.get();
    if (!why.empty()) return nullptr;  // the destructor joins the finished thread
    return p;
}

// Also runs on a half-built portal when start() fails, hence the null checks.
FileDialogPortal::~FileDialogPortal() {
    // Queued on the portal's own context, so a loop not yet running still ends.
    if (loop_)
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
    // The thread writes connection_ and registrations_, so they may be read without a lock only
    // after the join.
    if (thread_.joinable()) thread_.join();
    if (connection_) {
        for (const unsigned id : registrations_) g_dbus_connection_unregister_object(connection_, id);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
}

// Answers are used oldest first and one per dialog, so they have to be queued before the dialog
// they are meant for is opened.
void FileDialogPortal::answer_next(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(paths));
}

std::vector<FileDialogPortal::Asked> FileDialogPortal::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

// Records the dialog and takes its answer under one lock, so the two lists stay in step. An empty
// result means cancel, whether the queue was empty or an empty answer was queued.
std::vector<std::string> FileDialogPortal::take_answer(Asked asked) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(asked));
    if (answers_.empty()) return {};
    auto next = std::move(answers_.front());
    answers_.erase(answers_.begin());
    return next;
}

}  // namespace corvane_test
