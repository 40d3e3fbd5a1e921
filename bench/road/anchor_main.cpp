// The anchor of the page-road benchmark: a bare WebKitGTK page whose script
// message handler answers a string of the size asked, made in the message's
// own context during the callback and handed to the engine's plain reply.
// The page runs the same loop as ours; each message is the call's arguments
// as JSON text, as the page's `invoke` sends them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <string>

#include "road/road_loop.h"

namespace {

using namespace velta::bench::road;

// The state main shares with on_message through the signal's user data. It lives on main's stack
// and must outlast gtk_main. The samples and arrived pointers are borrowed from main's locals.
struct Anchor {
    SampleFile* samples = nullptr;
    ArrivalClock arrivals;
    ArrivalCount* arrived = nullptr;
    // Each entry holds one reference to its bytes, which main drops after the loop has ended.
    std::map<std::size_t, GBytes*> answers;  // the answers' bytes, made once
    int status = 0;
};

// The value made here is a new reference, so it is released once the reply has been given it.
void answer_text(WebKitScriptMessageReply* reply, JSCContext* ctx, GBytes* bytes) {
    JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer data) {
    auto* anchor = static_cast<Anchor*>(data);
    // The clock is read before any other work, so each gap runs from arrival to arrival. Handling
    // this message then counts toward the gap that the next arrival closes.
    const double gap_us = anchor->arrivals.tick();
    anchor->arrived->add();
    // The text is a fresh copy that has to be freed with g_free, and a null one becomes empty text
    // because a string view cannot be built from null.
    gchar* text = jsc_value_to_string(msg);
    auto step = parse_road_step(text ? text : "");
    g_free(text);
    if (!step) {
        webkit_script_message_reply_return_error_message(reply, "malformed step");
        return TRUE;
    }
    if (step->last) {
        // The gap belongs to the call before this one, the one whose sample this message carries.
        // If that call arrived at 1000 us and this one at 1140, its us is 140.
        step->last->us = gap_us;
        anchor->samples->add(*step->last);
    }
    JSCContext* ctx = jsc_value_get_context(msg);
    // The closing step carries size 0, so it must be answered before the size lookup. Its own
    // sample was added above, hence the flush comes after.
    if (step->done) {
        anchor->samples->flush();
        if (!step->error.empty()) {
            std::fprintf(stderr, "corvane_road_anchor: the page's loop failed: %s\n", step->error.c_str());
            anchor->status = 2;
        }
        GBytes* none = g_bytes_new_static("", 0);
        answer_text(reply, ctx, none);
        g_bytes_unref(none);
        gtk_main_quit();
        return TRUE;
    }
    auto answer = anchor->answers.find(step->size);
    if (answer == anchor->answers.end()) {
        webkit_script_message_reply_return_error_message(reply, "no answer of that size");
        return TRUE;
    }
    answer_text(reply, ctx, answer->second);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    auto args = parse_road_args(argc, argv, why);
    if (!args) {
        std::fprintf(stderr, "corvane_road_anchor: %s\n", why.c_str());
        return 64;
    }
    SampleFile samples(args->samples_path);
    if (!samples.ok()) {
        std::fprintf(stderr, "corvane_road_anchor: cannot write %s\n", args->samples_path.c_str());
        return 73;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "corvane_road_anchor: no display\n");
        return 69;
    }
    Anchor anchor;
    anchor.samples = &samples;
    ArrivalCount arrived(args->count_path);
    anchor.arrived = &arrived;
    for (std::size_t size : args->plan.sizes) {
        // The string is on the heap because the bytes only point into it; the free function
        // deletes it when the last reference goes.
        auto* text = new std::string(size, 'x');
        anchor.answers.emplace(size, g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) {
            delete static_cast<std::string*>(p);
        }, text));
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The signal is connected before the handler is registered, so no message can come in with
    // nobody listening. The detail after the colons must match the registered name and the one the
    // page's script uses.
    g_signal_connect(content, "script-message-with-reply-received::anchor", G_CALLBACK(on_message), &anchor);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "anchor", nullptr);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The view takes its own references to the settings and the content manager, which is why both
    // are released right after.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                              settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // postMessage is bound because it would lose its receiver when called through a plain
    // variable. The two helpers must come before the loop's script, which starts running at once.
    // The answer here is a bare string, so the expected length is the size itself.
    const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>anchor</title></head><body><script>\n"
        "var post = window.webkit.messageHandlers.anchor.postMessage.bind(window.webkit.messageHandlers.anchor);\n"
        "function roadCall(args) { return post(JSON.stringify(args)); }\n"
        "function roadLength(size) { return size; }\n" +
        road_loop_script(args->plan) + "</script></body></html>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    // Closing the window also ends the loop, with up to 15 lines still pending, so they are
    // written here.
    samples.flush();
    for (auto& [size, bytes] : anchor.answers) g_bytes_unref(bytes);
    return anchor.status;
}
