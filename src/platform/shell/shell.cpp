/*
 * Runs the application's window: a GTK toplevel holding a WebKit view, with content served through
 * URI schemes the program registers. A page call enters at on_message, is checked against the
 * page's token and goes to the router with a sink for its answer; answers and event scripts then
 * share PageQueue on their way back. Shell::create sets up GTK, the web context and the schemes;
 * run makes the window, or leaves that to an automation session, and turns the loop until the
 * window is destroyed, a signal arrives or quit is called. Work from other threads reaches the
 * loop through post_to_main.
 */
#include "platform/shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/random.h>

#include <csignal>

#include "core/log.h"
#include "core/thread_marks.h"
#include "platform/shell/core_plugins.h"
#include "platform/shell/gpu_policy.h"
#include "platform/shell/context_menu.h"
#include "platform/shell/ipc_router.h"
#include "platform/shell/json_text.h"
#include "platform/shell/page_background.h"
#include "platform/shell/page_script.h"
#include "platform/shell/page_tooltips.h"
#include "platform/shell/webkit_data_dir.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::shell";

// Runs `fn` on the window's loop: at once when called from the loop itself,
// else queued. Never run in place on another thread, not even one that could
// take the loop's context while it is not turning (before or after the run):
// the web engine's objects belong to the window's thread.
void post_to_main(std::function<void()> fn) {
    // A thread owns the context only while it is turning it, so a call made on the main thread
    // before gtk_main is queued as well and runs once the loop starts.
    GMainContext* loop = g_main_context_default();
    if (g_main_context_is_owner(loop)) {
        fn();
        return;
    }
    // The source carries a bare pointer, so the function moves to the heap. The destroy notify
    // frees it, whether the source ran or was dropped with its context.
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    // An idle source starts at a lower priority; at the default one, posted work does not wait
    // until the loop has nothing else to do.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, loop);
    // The context keeps its own reference from the attach on; this drops the one from the
    // creation.
    g_source_unref(source);
}

// What goes to the page, in the order handed over from any thread: the
// events' scripts and the calls' answers. Shared by the shell and every call
// still waiting for its answer, so an answer that comes late finds it whatever
// has gone; drained on the window's thread, which alone touches the engine's
// objects (it makes values of its own when a reply is answered or let go).
class PageQueue : public std::enable_shared_from_this<PageQueue> {
public:
    void add_script(std::string script) { add(Item{0, nullptr, std::move(script)}); }
    // `reply` is a reference the queue now owns; it is answered with `text`
    // (page_answer_text's), then let go.
    void add_answer(std::uint64_t call, WebKitScriptMessageReply* reply, std::string text) {
        add(Item{call, reply, std::move(text)});
    }

    // The window's thread: the view the scripts run in; nullptr once it is
    // gone, and the scripts are then dropped (answers are still given).
    void set_view(WebKitWebView* view) {
        require_window_thread("the page's view");
        view_ = view;
    }

private:
    struct Item {
        // For the log. Scripts carry 0, which no call has, since calls are numbered from 1.
        std::uint64_t call;
        WebKitScriptMessageReply* reply;  // null for a script
        std::string text;
    };

    void add(Item item) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            // Only the add that finds the queue empty asks for a drain; later ones ride along with
            // it. Three events added from a worker before the loop turns make one drain with a
            // batch of three.
            first = items_.empty();
            items_.push_back(std::move(item));
        }
        // After the lock is released: on the loop's own thread drain runs right here and takes the
        // same mutex, which is not recursive. The captured shared pointer keeps the queue alive
        // until a queued drain has run.
        if (first) post_to_main([self = shared_from_this()] { self->drain(); });
    }

    // Each event stands alone in the page (its delivery catches its own
    // failure), so the scripts of one turn run as one.
    void drain() {
        require_window_thread("the page's script");
        std::vector<Item> batch;
        {
            std::lock_guard lock(mutex_);
            // The swap empties the queue under the lock, so an add made while the batch is being
            // worked off finds it empty and asks for a drain of its own.
            batch.swap(items_);
        }
        std::string script;
        for (Item& item : batch) {
            if (!item.reply) {
                script += item.text;
                continue;
            }
            // The scripts gathered so far run before the answer, which keeps the order of the
            // queue. With script, script, answer, script, the first two are handed over as one,
            // then the answer, then the last one alone.
            run_script(script);
            script.clear();
            webkit_script_message_reply_return_error_message(item.reply, item.text.c_str());
            // Gives up the reference that came in with add_answer.
            webkit_script_message_reply_unref(item.reply);
            log::trace(kLogTarget, "page : appel {} répondu", item.call);
        }
        run_script(script);
    }

    void run_script(std::string& script) {
        // Two answers in a row leave nothing to run between them. Without a view the text is
        // dropped, while drain goes on to release the replies.
        if (!view_ || script.empty()) return;
        // The engine drops a script that is not UTF-8 whole; a stray byte of
        // an event's payload becomes U+FFFD instead.
        script = page_valid_text(std::move(script));
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    std::mutex mutex_;
    std::vector<Item> items_;
    WebKitWebView* view_ = nullptr;  // the window's thread only
};

// A page call's one answer, handed to the page's queue with its message's
// reply; a call let go unanswered (its task destroyed, the runtime stopping)
// is refused by the shell instead, so the page's call never stays pending.
class PageCallSink final : public ReplySink {
public:
    // Takes a reference of its own on the reply, since the message handler returns before a later
    // answer comes.
    PageCallSink(std::shared_ptr<PageQueue> queue, WebKitScriptMessageReply* reply, std::uint64_t call,
                 std::string command)
        : queue_(std::move(queue)),
          reply_(webkit_script_message_reply_ref(reply)),
          call_(call),
          command_(std::move(command)) {}
    // Reached when the last holder of the sink lets go. After an answer reply_ is null and nothing
    // happens; otherwise the refusal takes the same path as an answer, as a quoted JSON string
    // marked as an error.
    ~PageCallSink() override {
        if (!reply_) return;
        log::warn(kLogTarget, "page : appel {} ({}) laissé sans réponse", call_, command_);
        deliver(false, json_quote(no_answer_text(command_)));
    }

    void deliver(bool ok, std::string json) override {
        // Emptying reply_ first makes the answer a single one: a second deliver finds null and
        // does nothing, and the destructor sees that the call was answered. The reference passes
        // to the queue.
        if (WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr))
            queue_->add_answer(call_, reply, page_answer_text(ok, std::move(json)));
    }

private:
    std::shared_ptr<PageQueue> queue_;
    WebKitScriptMessageReply* reply_;  // ours until handed to the queue
    std::uint64_t call_;
    std::string command_;
};

// A property that is absent or of another type reads as an empty string, so callers cannot tell it
// from an empty text.
std::string js_string_property(JSCValue* obj, const char* name) {
    JSCValue* v = jsc_value_object_get_property(obj, name);
    std::string out;
    if (jsc_value_is_string(v)) {
        gchar* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
    }
    g_object_unref(v);
    return out;
}

// Raw bodies cross the message boundary as Base64 text: the script-message
// serialisation does not keep ArrayBuffers.
std::optional<std::string> js_body_property(JSCValue* obj) {
    JSCValue* v = jsc_value_object_get_property(obj, "body");
    std::optional<std::string> out;
    // Only a text counts as a body. An empty one still gives a value, of size 0, so a raw call
    // with no bytes stays apart from a call with arguments.
    if (jsc_value_is_string(v)) {
        gchar* text = jsc_value_to_string(v);
        gsize size = 0;
        guchar* bytes = g_base64_decode(text, &size);
        out = std::string(reinterpret_cast<const char*>(bytes), size);
        g_free(bytes);
        g_free(text);
    }
    g_object_unref(v);
    return out;
}

std::map<std::string, std::string> js_header_pairs(JSCValue* obj) {
    std::map<std::string, std::string> out;
    JSCValue* list = jsc_value_object_get_property(obj, "headers");
    if (jsc_value_is_array(list)) {
        JSCValue* len = jsc_value_object_get_property(list, "length");
        auto n = static_cast<guint>(jsc_value_to_int32(len));
        g_object_unref(len);
        // The page sends names and values in one flat list: name, value, name, value. Comparing i
        // + 1 with n drops an odd last item (of 5, the pairs at 0 and 2 are read) and holds for an
        // empty list, where n - 1 would wrap round.
        for (guint i = 0; i + 1 < n; i += 2) {
            JSCValue* k = jsc_value_object_get_property_at_index(list, i);
            JSCValue* v = jsc_value_object_get_property_at_index(list, i + 1);
            gchar* ks = jsc_value_to_string(k);
            gchar* vs = jsc_value_to_string(v);
            std::string key = ks;
            // Names are kept in lower case, so Content-Type and content-type share one entry and
            // the later value stands.
            for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
            out[key] = vs;
            g_free(ks);
            g_free(vs);
            g_object_unref(k);
            g_object_unref(v);
        }
    }
    g_object_unref(list);
    return out;
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// failing.
bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Sixteen random bytes as 32 hexadecimal digits. A read that was interrupted is simply tried
// again.
std::string random_token() {
    unsigned char bytes[16];
    // getrandom on 16 bytes does not return short once the pool is ready.
    while (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    }
    std::string hex;
    // Two digits for a byte, the leading zero included: 10 gives 0a. The length is thus fixed, and
    // the text has nothing to escape inside the script's quotes.
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

}  // namespace

// The state behind Shell. Signal callbacks get its address as their data, so it must stay in place
// while they are connected. Members are built in the order they are declared: ctx comes before
// router, which keeps a reference to its grants.
struct Shell::Impl {
    Shell* self;
    AppContext ctx;
    ShellOptions options;
    std::shared_ptr<PageQueue> page = std::make_shared<PageQueue>();  // before the hub, which feeds it
    IpcRouter router;
    EventHub hub;
    FsScope fs;
    std::function<void(const WindowEvent&)> window_handler;
    std::function<Result<Unit>(Shell&)> setup_hook;
    std::function<void()> exit_handler;
    struct SchemeEntry {
        std::string name;
        SchemeHandler handler;
    };
    // Each entry has its own allocation because WebKit holds its address as the request callback's
    // data; entries stored directly in the vector would move when it grows.
    std::vector<std::unique_ptr<SchemeEntry>> schemes;
    // Names of the schemes registered as the application's origin. Navigation within them is
    // allowed, and the origin of a call is classified against them.
    std::vector<std::string> own_schemes;
    std::vector<NavigationHandler> navigation_handlers;
    // Cleared when the shell is destroyed; Shell::post looks at it before running its function.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::uint64_t calls_taken = 0;  // the window's thread

    // Window and view are null until create_window and again once the window is gone, so callbacks
    // that may run outside that span test them first.
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Null while the constructor runs; register_uri_scheme uses that to tell whether a scheme can
    // be registered at once.
    WebKitWebContext* web = nullptr;
    int exit_status = 0;
    // Made once and kept for the shell's life: the injected script is built with it, so a reloaded
    // page carries the same token.
    std::string page_token = random_token();

    Impl(Shell* s, AppContext c, ShellOptions o)
        : self(s),
          ctx(std::move(c)),
          options(o),
          router(ctx.grants),
          hub([page = page](std::string script) { page->add_script(std::move(script)); }) {}

    void report(WindowEvent::Kind kind, bool focused) {
        if (window_handler) window_handler(WindowEvent{std::string(kMainWindowLabel), kind, focused});
    }

    // Whether the view may go to this address itself. What is refused here is offered to the
    // navigation handlers by on_decide_policy.
    bool navigation_allowed(std::string_view uri) const {
        if (uri == "about:blank" || uri == "about:srcdoc" || has_prefix(uri, "data:") || has_prefix(uri, "blob:"))
            return true;
        for (const auto& s : own_schemes) {
            std::string origin = s + "://localhost";
            if (uri == origin || has_prefix(uri, origin + "/") || has_prefix(uri, origin + "?") ||
                has_prefix(uri, origin + "#"))
                return true;
        }
        return false;
    }

    // ------------------------------------------------------------ callbacks
    static gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Everything the call needs is read here, once, into plain values.
        require_window_thread("a page message");
        // Checked before the rest of the message is read: a refused one gets no call number and no
        // sink, and is answered on the spot.
        if (js_string_property(msg, "token") != impl->page_token) {
            // Another frame reached the handler; it is not the application's page.
            log::warn(kLogTarget, "message IPC sans le jeton de la page : refusé");
            webkit_script_message_reply_return_error_message(reply, "IPC message refused");
            return TRUE;
        }
        InvokeRequest req;
        req.name = js_string_property(msg, "cmd");
        req.body = js_body_property(msg);
        // The presence of a body makes the call a raw one, not its length; its args then stay
        // empty. Without a body, missing args become an empty object, so the text still parses as
        // JSON.
        if (!req.body) {
            req.args_json = js_string_property(msg, "args");
            if (req.args_json.empty()) req.args_json = "{}";
        } else {
            req.args_json.clear();
        }
        req.headers = js_header_pairs(msg);
        req.window_label = std::string(kMainWindowLabel);
        req.webview_label = std::string(kMainWindowLabel);
        // The address comes from the view, not from the message, so the page does not state its
        // own origin.
        const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
        req.origin = classify_origin(uri ? uri : "", impl->own_schemes);
        // The reply is held until the call's answer, which may come from any thread.
        const std::uint64_t call = ++impl->calls_taken;
        log::trace(kLogTarget, "page : appel {} reçu : {}", call, req.name);
        // From here the sink owns the answer. If the router or a handler drops the resolver, the
        // sink's destructor answers instead.
        auto sink = std::make_shared<PageCallSink>(impl->page, reply, call, req.name);
        impl->router.route(Invocation{std::move(req), Resolver(std::move(sink)), {}});
        // TRUE tells WebKit that the reply is being taken care of, even though the answer may come
        // later.
        return TRUE;
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* entry = static_cast<SchemeEntry*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        auto r = entry->handler(uri ? uri : "");
        // A handler's failure becomes a load error with its text; no response is made for it.
        if (!r.ok()) {
            GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, r.error().text().c_str());
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        AssetResponse& a = *r;
        // Read before the body is moved away on the next line.
        gsize size = a.body.size();
        // The body moves to the heap and the GBytes point into it, so a large asset is not copied
        // here. The string is deleted when the last reference to the bytes goes, which may be
        // after this function returns.
        auto* owned = new std::string(std::move(a.body));
        GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(resp, static_cast<guint>(a.status), nullptr);
        if (!a.content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, a.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [k, v] : a.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
        // Replaces instead of appending, so a Content-Type among the response's own headers does
        // not appear twice. With content_type empty, that header stands.
        if (!a.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", a.content_type.c_str());
        // The response takes ownership of the headers, so they are not released here.
        webkit_uri_scheme_response_set_http_headers(resp, headers);
        webkit_uri_scheme_request_finish_with_response(request, resp);
        g_object_unref(resp);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Other decisions, such as those on responses, are left to WebKit's default by returning
        // FALSE.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = uri_c ? uri_c : "";
        // Only a navigation in place can be let through. A request for a new window goes to the
        // handlers below even for the application's own address, and is never opened by the view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->navigation_allowed(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        bool taken = false;
        // Handlers are asked in the order they were added until one takes the address; the rest
        // are not called. Taken or not, the view itself ignores the navigation.
        for (const auto& h : impl->navigation_handlers)
            if (!taken && h(uri)) taken = true;
        if (!taken) log::info(kLogTarget, "navigation refusée : {}", uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // At the commit a new document replaces the old one. Listeners name callbacks by ids from
        // the old document's script, and the new document starts with an empty registry.
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->hub.forget_page_listeners();
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        // Reported before the window goes. Returning FALSE lets GTK destroy it, which leads to
        // on_destroy.
        static_cast<Impl*>(data)->report(WindowEvent::Kind::CloseRequested, false);
        return FALSE;  // closing is not intercepted
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // The handler hears of the end while window and view are still set. They are then cleared,
        // so that run does not destroy the window a second time and the queue drops later scripts.
        impl->report(WindowEvent::Kind::Destroyed, false);
        impl->window = nullptr;
        impl->view = nullptr;
        impl->page->set_view(nullptr);
        gtk_main_quit();
    }

    static void on_active(GObject* obj, GParamSpec*, gpointer data) {
        static_cast<Impl*>(data)->report(WindowEvent::Kind::Focused, gtk_window_is_active(GTK_WINDOW(obj)));
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer data) {
        // Read before the menu is trimmed, since the trimming changes the menu in place; the log
        // can then show both lists.
        const std::string offered = menu_entry_names(menu);
        keep_editing_entries(menu, static_cast<Impl*>(data)->options.devtools);
        log::debug(kLogTarget, "menu contextuel : proposé [{}], gardé [{}]", offered, menu_entry_names(menu));
        return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // nothing left: no menu
    }

    // The page's canvas colour behind the view and in the window, so the
    // first frames, before the page paints, already have it.
    void paint_page_background() {
        // Needs both the view and the window, so create_window calls it after making them and
        // before the page starts to load.
        const std::string colour(page_background(gtk_prefers_dark()));
        GdkRGBA rgba{};
        if (gdk_rgba_parse(&rgba, colour.c_str())) webkit_web_view_set_background_color(view, &rgba);
        GtkCssProvider* css = gtk_css_provider_new();
        const std::string rule = "window { background-color: " + colour + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The style context holds its own reference to the provider.
        g_object_unref(css);
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // The page asked to close. Destroying the window directly sends no delete-event, so the
        // window handler gets Destroyed without a CloseRequested before it.
        if (impl->window) gtk_widget_destroy(GTK_WIDGET(impl->window));
    }

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        log::debug(kLogTarget, "session d'automatisation : création de la vue");
        // The shell has one view: the first request of the session makes it, and a later one gets
        // the same view back.
        if (!impl->view) impl->create_window(true);
        return impl->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        log::info(kLogTarget, "session d'automatisation ouverte");
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Corvane");
        webkit_application_info_set_version(info, 0, 2, 3);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
    }

    // ------------------------------------------------------------ set-up
    static void apply_gpu_policy(WebKitSettings* settings, bool automation) {
        const char* forced = g_getenv(kGpuEnv.data());
        // An unset variable is passed as nullopt, so the choice can tell it from one set to an
        // empty text.
        const GpuChoice choice = choose_gpu_use(forced ? std::optional<std::string_view>(forced) : std::nullopt,
                                                render_node_usable(), automation);
        // Only the software choice changes the setting; otherwise WebKit's own policy stays in
        // force.
        if (choice.use == GpuUse::Software)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        log::info(kLogTarget, "vue web : {} ({})",
                  choice.use == GpuUse::Software ? "peinte par le processeur" : "composée par le GPU", choice.reason);
    }

    void register_scheme(SchemeEntry* entry) {
        // No destroy notify is given: the entry belongs to schemes and must live as long as WebKit
        // may call back with it.
        webkit_web_context_register_uri_scheme(web, entry->name.c_str(), on_scheme_request, entry, nullptr);
        WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
        webkit_security_manager_register_uri_scheme_as_secure(sec, entry->name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, entry->name.c_str());
    }

    // Builds the view first, then the window around it, and starts the load last, when the script,
    // the message handler and the signals are in place. Called from run, or by an automation
    // session asking for its view.
    void create_window(bool automation) {
        // The first configured window is the one built; the list must hold at least one.
        const WindowConfig& cfg = ctx.config.windows.front();
        content = webkit_user_content_manager_new();
        std::string source = page_ipc_script(page_token);
        // Injected in the top frame only, so frames inside the page get neither the invoke
        // function nor the token. At document start, it runs before the page's own scripts.
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        std::string signal = "script-message-with-reply-received::" + std::string(kIpcHandlerName);
        // Connected before the handler's name is registered, so no message can arrive without a
        // receiver.
        g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandlerName.data(),
                                                                                nullptr);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, options.devtools);
        // Debug builds: page console messages reach the terminal.
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.devtools);
        webkit_settings_set_enable_javascript(settings, !cfg.javascript_disabled);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        apply_gpu_policy(settings, automation);

        // The web context, the content manager and the automation flag can be given only while the
        // view is being constructed, hence g_object_new with properties.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        g_object_unref(content);  // the view holds it
        page->set_view(view);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
        tie_tooltips_to_controls(view);

        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window, cfg.title.c_str());
        gtk_window_set_default_size(window, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
        GdkGeometry geo{};
        geo.min_width = static_cast<int>(cfg.min_width);
        geo.min_height = static_cast<int>(cfg.min_height);
        // GDK_HINT_MIN_SIZE makes GTK read the two minimum fields alone; the zeros in the rest of
        // the structure are not limits.
        gtk_window_set_geometry_hints(window, nullptr, &geo, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(window, cfg.resizable);
        gtk_window_set_decorated(window, cfg.decorations);
        gtk_window_set_position(window, cfg.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
        gtk_window_set_focus_on_map(window, cfg.focus);
        gtk_window_set_keep_above(window, cfg.always_on_top);
        gtk_window_set_skip_taskbar_hint(window, cfg.skip_taskbar);
        if (ctx.default_icon) {
            const WindowIcon& icon = *ctx.default_icon;
            // g_bytes_new copies the pixels, so the pixbuf does not depend on the context's icon.
            // Rows are packed at four bytes a pixel: an icon 32 wide has rows of 128 bytes, and 32
            // of them take 4096.
            GBytes* px = g_bytes_new(icon.rgba.data(), icon.rgba.size());
            GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                      icon.width * 4);
            g_bytes_unref(px);
            gtk_window_set_icon(window, pb);
            g_object_unref(pb);
        }
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        paint_page_background();

        std::string start(kAssetOrigin);
        start += '/';
        // The start page is loaded as the origin's root, so its address ends in the slash; another
        // url is appended, and settings.html gives the origin followed by /settings.html.
        if (cfg.url != "index.html") start += cfg.url;
        webkit_web_view_load_uri(view, start.c_str());
        if (cfg.visible) gtk_widget_show_all(GTK_WIDGET(window));
        if (cfg.maximized) gtk_window_maximize(window);
    }
};

// The core plugins get references into impl_ and functions that capture this, so the shell must
// outlive them. The asset scheme is only recorded here; create registers it with WebKit once the
// web context is known.
Shell::Shell(AppContext context, ShellOptions options)
    : impl_(std::make_unique<Impl>(this, std::move(context), options)) {
    const CorePluginHost host{
        this->context(), this->events(),
        [this](std::string_view event, std::string_view payload) { return emit(event, payload); },
        [this] { return main_window(); }};
    for (auto& p : make_core_plugins(host)) impl_->router.add_plugin(std::move(p));
    const AssetBundle* bundle = impl_->ctx.assets.get();
    std::string csp = impl_->ctx.config.security.csp;
    // The closure copies the policy text but only points to the bundle, which ctx.assets holds;
    // both live in the same Impl.
    register_uri_scheme(std::string(kAssetScheme), [bundle, csp](std::string_view uri) {
        return serve_asset(*bundle, uri, csp, kAssetOrigin);
    });
}

// Cleared before impl_ is torn down: a function posted on the loop's thread during the teardown
// would run at once, and finds the flag false instead.
Shell::~Shell() { *impl_->alive = false; }

void Shell::add_plugin(std::shared_ptr<Plugin> plugin) { impl_->router.add_plugin(std::move(plugin)); }
void Shell::set_command_handler(CommandHandler handler) { impl_->router.set_command_handler(std::move(handler)); }
void Shell::set_window_event_handler(std::function<void(const WindowEvent&)> h) { impl_->window_handler = std::move(h); }
void Shell::set_setup_hook(std::function<Result<Unit>(Shell&)> hook) { impl_->setup_hook = std::move(hook); }
void Shell::set_exit_handler(std::function<void()> handler) { impl_->exit_handler = std::move(handler); }
void Shell::add_navigation_handler(NavigationHandler handler) {
    impl_->navigation_handlers.push_back(std::move(handler));
}

void Shell::register_uri_scheme(std::string scheme, SchemeHandler handler, SchemeRole role) {
    // Before the next line, which moves the name away.
    if (role == SchemeRole::ApplicationOrigin) impl_->own_schemes.push_back(scheme);
    impl_->schemes.push_back(std::make_unique<Impl::SchemeEntry>(Impl::SchemeEntry{std::move(scheme), std::move(handler)}));
    // A scheme added after create reaches WebKit at once; one added earlier waits in the list for
    // the loop in create.
    if (impl_->web) impl_->register_scheme(impl_->schemes.back().get());
}

// Prepares everything that comes before the window and fails only when GTK cannot start. The names
// are set first because GTK reads them while it initialises.
Result<std::unique_ptr<Shell>> Shell::create(AppContext context, ShellOptions options) {
    g_set_prgname(context.config.main_binary_name.c_str());
    g_set_application_name(context.config.product_name.c_str());
    // The window's class (WM_CLASS "corvane", "Corvane"), which the desktop entry's StartupWMClass names.
    gdk_set_program_class(context.config.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return AppError::message("impossible d'initialiser GTK (pas d'affichage ?)");
    std::unique_ptr<Shell> shell(new Shell(std::move(context), options));
    Impl& impl = *shell->impl_;
    // Done before the web context is fetched. A failure is logged and the shell goes on. The name
    // is read through the shell, since context has been moved from.
    if (auto dir = prepare_webkit_data_dir(g_get_user_data_dir(), shell->context().config.main_binary_name);
        !dir.ok())
        log::warn(kLogTarget, "dossier de données de WebKit non préparé : {}", dir.error().text());
    impl.web = webkit_web_context_get_default();
    if (impl.options.automation) {
        webkit_web_context_set_automation_allowed(impl.web, TRUE);
        g_signal_connect(impl.web, "automation-started", G_CALLBACK(Impl::on_automation_started), &impl);
    }
    // Catches up on the schemes recorded while web was still null, the constructor's asset scheme
    // among them.
    for (auto& s : impl.schemes) impl.register_scheme(s.get());
    return shell;
}

// Blocks until the loop ends, then clears up the window, runs the exit handler and returns the
// status: 0, or 1 when the setup hook failed.
int Shell::run() {
    Impl& impl = *impl_;
    // The thread is the window's from the window's making to its end: the
    // page's view is one of the engine's objects.
    mark_this_thread(ThreadMark::window);
    // Under automation no window exists yet; the session's request for a view creates it while the
    // loop runs.
    if (!impl.options.automation) impl.create_window(false);
    auto quit_on_signal = [](gpointer) -> gboolean {
        gtk_main_quit();
        // The sources stay attached after a signal, so the g_source_remove calls after the loop
        // still find them.
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
    guint intr = g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
    // The hook runs once, from inside the loop, so what it posts to the main thread runs in place
    // and gtk_main_quit has a loop to end when it fails.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            if (impl->setup_hook) {
                auto r = impl->setup_hook(*impl->self);
                if (!r.ok()) {
                    log::error(kLogTarget, "Failed to setup app: {}", r.error().text());
                    impl->exit_status = 1;
                    gtk_main_quit();
                }
            }
            return G_SOURCE_REMOVE;
        },
        &impl);
    log::info(kLogTarget, "fenêtre principale ouverte, boucle d'événements lancée");
    gtk_main();
    g_source_remove(term);
    g_source_remove(intr);
    // Still set when the loop was ended by a signal, by quit or by a failed setup; a window the
    // user closed has been cleared by on_destroy.
    if (impl.window) {
        GtkWindow* w = impl.window;
        // Without this the destroy below would enter on_destroy and call gtk_main_quit with no
        // loop running. It also means that the window handler gets no Destroyed event on this
        // path.
        g_signal_handlers_disconnect_by_data(w, &impl);
        impl.window = nullptr;
        impl.view = nullptr;
        impl.page->set_view(nullptr);
        gtk_widget_destroy(GTK_WIDGET(w));
    }
    // The exit's own work may block (the store's last checkpoint): off the
    // window's thread from here on.
    mark_this_thread(ThreadMark::none);
    if (impl.exit_handler) impl.exit_handler();
    return impl.exit_status;
}

Result<Unit> Shell::emit(std::string_view event, std::string_view payload_json) {
    return impl_->hub.emit(event, payload_json);
}

void Shell::post(std::function<void()> fn) {
    // A weak hold: a queued function does not prolong the flag's life, and once the shell is gone
    // the lock fails and the function is skipped. It may therefore use the shell without a check
    // of its own.
    std::weak_ptr<std::atomic<bool>> token = impl_->alive;
    post_to_main([token, fn = std::move(fn)] {
        auto a = token.lock();
        if (a && *a) fn();
    });
}

void Shell::quit() {
    // Goes through the loop, so it can be called from any thread; run then continues after
    // gtk_main.
    post_to_main([] { gtk_main_quit(); });
}

const AppContext& Shell::context() const { return impl_->ctx; }
EventHub& Shell::events() { return impl_->hub; }
FsScope& Shell::fs_scope() { return impl_->fs; }
// Null before the window is made and after it is destroyed, so callers must test it.
GtkWindow* Shell::main_window() const { return impl_->window; }

}  // namespace velta::platform
