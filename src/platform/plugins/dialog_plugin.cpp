/*
 * Shows file choosers and message boxes for the page and answers its call once the user responds.
 * DialogPlugin reads the options, moves the call's resolver into a heap-allocated PendingDialog,
 * connects a response handler and returns at once. The handler then resolves the call, deletes the
 * PendingDialog and releases the dialog. Files and folders picked in a chooser are also opened to
 * the file-system plugin through the shell's scope.
 */
#include <glib.h>
#include <gtk/gtk.h>

#include "core/log.h"
#include "platform/plugins/dialog_buttons.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/json_text.h"
#include "platform/shell/shell.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::dialog";

MessageButton system_button(const char* gtk_label, const char* answer) {
    // The label is looked up in GTK's own translations, so it follows the user's language, while
    // the answer stays the fixed English word the page compares with.
    return {g_dgettext("gtk30", gtk_label), answer};
}

std::vector<MessageButton> system_buttons(std::string_view name) {
    if (name == "OkCancel") return {system_button("_OK", "Ok"), system_button("_Cancel", "Cancel")};
    if (name == "YesNo") return {system_button("_Yes", "Yes"), system_button("_No", "No")};
    if (name == "YesNoCancel")
        return {system_button("_Yes", "Yes"), system_button("_No", "No"), system_button("_Cancel", "Cancel")};
    return {system_button("_OK", "Ok")};
}

// What a response handler needs after the call has returned. choose or message allocates it and
// the handler deletes it, so the handler may run only once. scope is set for choosers only; a
// message box leaves it null.
struct PendingDialog {
    Resolver resolver;
    std::vector<MessageButton> buttons;
    bool directory = false;
    bool multiple = false;
    FsScope* scope = nullptr;
};

void add_filters(GtkFileChooser* chooser, const JsonValue& filters) {
    for (std::size_t i = 0; i < filters.size(); ++i) {
        JsonValue f = filters.at(i);
        auto extensions = f.string_list_member("extensions");
        if (!extensions) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.string_member("name").value_or("").c_str());
        for (const auto& ext : *extensions) {
            // Handled apart because the general form below would make "*.*", which misses names
            // without a dot.
            if (ext == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Patterns are case-sensitive; accept both spellings of the extension.
            gchar* lower = g_ascii_strdown(ext.c_str(), -1);
            // "pdf" gives the patterns "*.pdf" and "*.PDF".
            gchar* upper = g_ascii_strup(ext.c_str(), -1);
            gtk_file_filter_add_pattern(filter, (std::string("*.") + lower).c_str());
            gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
            g_free(lower);
            g_free(upper);
        }
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// A folder is simply opened. When saving, "/home/u/report.pdf" opens /home/u, if it exists, and
// proposes "report.pdf"; a relative "report.pdf" only proposes the name. When opening, an absolute
// path preselects the file and a relative one to a file has no effect.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    if (path.empty()) return;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    // The directory part of a bare file name is ".", which exists, so without the absolute test
    // the chooser would jump to the process's working directory.
    if (g_path_is_absolute(path.c_str()) && g_file_test(dir, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, dir);
    if (saving) {
        gtk_file_chooser_set_current_name(chooser, g_path_is_absolute(path.c_str()) ? base : path.c_str());
    } else if (g_path_is_absolute(path.c_str())) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    g_free(dir);
    g_free(base);
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    // Cancelling or closing is not an error for the page: the call resolves with null.
    if (response != GTK_RESPONSE_ACCEPT) {
        pending->resolver.resolve("null");
    } else {
        std::vector<std::string> picked;
        // The caller owns both the list and its strings, so each name is copied and freed before
        // the list itself.
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n; n = n->next) {
            picked.emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
        // The file-system plugin may reach what the user chose, and only that.
        for (const auto& p : picked) {
            // Access is granted before the call resolves, so the page's next file-system call
            // already finds it.
            if (pending->directory) {
                pending->scope->allow_directory(p);
            } else {
                pending->scope->allow_file(p);
            }
        }
        if (picked.empty()) {
            pending->resolver.resolve("null");
        } else if (pending->multiple) {
            // With multiple set, even a single pick is answered as an array; otherwise the answer
            // is one string.
            pending->resolver.resolve(json_string_array(picked));
        } else {
            pending->resolver.resolve(json_quote(picked.front()));
        }
    }
    delete pending;
    // The native chooser is not a widget and belongs to whoever created it; this gives up the
    // reference obtained in choose.
    g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    const auto& b = pending->buttons;
    // Response ids are button indexes, and GTK's own ones, such as closing the window, are
    // negative. With Yes, No and Cancel, 1 answers "No" and a close answers index 2, "Cancel". The
    // list must not be empty, which message_buttons ensures by falling back to OK.
    std::size_t index = response >= 0 && static_cast<std::size_t>(response) < b.size()
                            ? static_cast<std::size_t>(response)
                            : b.size() - 1;
    pending->resolver.resolve(json_quote(b[index].answer));
    // b refers into pending, so the answer is read before this.
    delete pending;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

class DialogPlugin final : public Plugin {
public:
    explicit DialogPlugin(Shell& shell) : shell_(shell) {}
    std::string_view name() const override { return "dialog"; }

    // True means the command was taken, not that it is finished: the reply comes later from the
    // response handler. False leaves an unknown command to the caller.
    bool handle(PluginCall& c) override {
        if (c.command == "open" || c.command == "save") {
            choose(c, c.command == "save");
            return true;
        }
        if (c.command == "message") {
            message(c);
            return true;
        }
        return false;
    }

private:
    void choose(PluginCall& c, bool saving) {
        JsonValue options = c.args["options"];
        // The resolver leaves the call here, so from now on only the response handler can answer
        // it.
        auto* pending = new PendingDialog{std::move(c.call.resolver), {}, false, false, &shell_.fs_scope()};
        // Saving ignores both options, so its answer is one path, granted as a file.
        pending->directory = !saving && options.bool_member("directory").value_or(false);
        pending->multiple = !saving && options.bool_member("multiple").value_or(false);
        GtkFileChooserAction action = saving              ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : pending->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string title = options.string_member("title").value_or("");
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), shell_.main_window(), action,
                                        nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
        // The answer is built from file names, so places without a local path are kept out.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, options["filters"]);
        apply_default_path(chooser, options.string_member("defaultPath").value_or(""), saving);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    void message(PluginCall& c) {
        std::string text = c.args.string_member("message").value_or("");
        std::string title = c.args.string_member("title").value_or("");
        std::string kind = c.args.string_member("kind").value_or("info");
        GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : GTK_MESSAGE_INFO;
        auto* pending = new PendingDialog{std::move(c.call.resolver), message_buttons(c.args["buttons"]), false,
                                          false, nullptr};
        // The page's text goes in through "%s", so a percent sign in it is not read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(shell_.main_window(),
                                                   static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                                                               GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   type, GTK_BUTTONS_NONE, "%s", text.c_str());
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        // The index doubles as the response id, which is how on_message_response finds the answer.
        for (std::size_t i = 0; i < pending->buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), pending->buttons[i].label.c_str(), static_cast<gint>(i));
        const auto focused = static_cast<gint>(focused_button(kind, pending->buttons.size()));
        // The default response takes Return, and the focus set after showing the box takes Space;
        // both go to the same button.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), focused);
        g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
        log::debug(kLogTarget, "boîte de message : {}", title);
        gtk_widget_show(dialog);
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), focused))
            gtk_widget_grab_focus(button);
    }

    Shell& shell_;
};

}  // namespace

std::vector<MessageButton> message_buttons(const JsonValue& buttons) {
    if (buttons.is_string()) return system_buttons(buttons.as_string());
    if (buttons.is_object()) {
        if (auto ok = buttons.string_member("OkCustom")) return {{*ok, *ok}};
        for (const char* key : {"OkCancelCustom", "YesNoCancelCustom"}) {
            auto labels = buttons.string_list_member(key);
            if (!labels) continue;
            std::size_t want = std::string_view(key) == "OkCancelCustom" ? 2 : 3;
            // A wrong number of labels, such as one for OkCancelCustom, ends the search and gives
            // the plain OK button.
            if (labels->size() != want) break;
            std::vector<MessageButton> out;
            for (const auto& l : *labels) out.push_back({l, l});
            return out;
        }
    }
    return system_buttons("Ok");
}

std::size_t focused_button(std::string_view kind, std::size_t button_count) {
    // A warning with two buttons gives 1, an info box with three gives 0. The count test also
    // keeps 0 from wrapping round in the subtraction.
    return kind == "warning" && button_count > 1 ? button_count - 1 : 0;
}

std::shared_ptr<Plugin> make_dialog_plugin(Shell& shell) { return std::make_shared<DialogPlugin>(shell); }

}  // namespace velta::platform
