/*
 * Sends calls and events through the shell's message layer and checks what comes back. A call
 * passes the permission gate first, then goes to a plugin or to the command handler, and the
 * answer travels through a Resolver into a sink that counts deliveries. The router tests share one
 * grant table, resolved from the main capability. The event tests follow a payload from emit() to
 * the script handed to the page and to backend listeners. The rest pins how answers, payloads and
 * event names are encoded or refused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/permissions/gate.h"
#include "platform/shell/event_hub.h"
#include "platform/shell/ipc_router.h"
#include "platform/shell/json_text.h"
#include "platform/shell/page_script.h"

using namespace velta::platform;

namespace {

// What one call delivered. The count tells a call that was never answered (0) from one answered
// twice (2), which ok and json alone could not show.
struct Answer {
    bool ok = false;
    std::string json;
    int count = 0;
};

// Writes into an Answer it does not own, so that Answer must outlive the sink, which the Resolver
// keeps alive through a shared_ptr.
class RecordingSink : public ReplySink {
public:
    explicit RecordingSink(Answer& a) : a_(a) {}
    void deliver(bool ok, std::string json) override {
        a_.ok = ok;
        a_.json = std::move(json);
        ++a_.count;
    }

private:
    Answer& a_;
};

class EchoPlugin : public Plugin {
public:
    std::string_view name() const override { return "dialog"; }
    bool handle(PluginCall& c) override {
        // Returning false without answering leaves the reply to the router: "plugin:dialog|save"
        // comes back as "Command save not found".
        if (c.command != "open") return false;
        // Echoing the options member shows that the arguments arrived parsed:
        // {"options":{"multiple":true}} is answered with {"multiple":true}.
        c.call.resolver.resolve(c.args["options"].to_json());
        return true;
    }
};

const GrantTable& grants() {
    // Static so that the returned reference stays valid for every router built from it, and so
    // that the manifests are resolved once.
    static const GrantTable t = resolve_capability(permission_manifests(), main_capability()).value();
    return t;
}

// Sends one call and returns its answer. The sink points at a local, so a handler used with this
// helper must answer before route() returns. The same label serves as window and webview.
Answer route(IpcRouter& router, std::string name, std::string args = "{}", bool local = true,
             std::string window = "main") {
    Answer a;
    InvokeRequest req;
    req.name = std::move(name);
    req.args_json = std::move(args);
    req.window_label = window;
    req.webview_label = window;
    req.origin = {local, local ? "corvane://localhost/" : "https://evil.example/"};
    router.route(Invocation{std::move(req), Resolver(std::make_shared<RecordingSink>(a)), {}});
    return a;
}

}  // namespace

TEST(Resolver, AnswersOnceFromAnyThread) {
    Answer a;
    Resolver r(std::make_shared<RecordingSink>(a));
    std::thread t([&] { r.resolve("42"); });
    // The join puts the two answers in a fixed order: resolve("42") has happened, so the reject
    // that follows is the one to be dropped.
    t.join();
    r.reject("late");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "42");
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(r.answered());

    Answer b;
    // resolve() passes its JSON through as it is, while reject() takes plain text and turns it
    // into a JSON string, here escaping the inner quotes and the newline.
    Resolver(std::make_shared<RecordingSink>(b)).reject("database: \"locked\"\n");
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.json, R"("database: \"locked\"\n")");
}

TEST(IpcRouter, GateThenPluginOrCommandHandler) {
    IpcRouter router(grants());
    router.add_plugin(std::make_shared<EchoPlugin>());
    std::vector<std::string> seen;
    router.set_command_handler([&](Invocation& call) {
        // Recorded before the name is checked, so the list also holds calls this handler declines
        // and shows exactly what the gate let through.
        seen.push_back(call.request.name);
        if (call.request.name != "get_accounts") return false;
        call.resolver.resolve("[]");
        return true;
    });

    struct Case {
        std::string name;
        std::string args;
        bool local;
        std::string window;
        bool ok;
        std::string json;
    };
    // The texts tell the stages apart. A gate refusal quotes the full call name, a missing command
    // only the part after the bar. "plugin:fs|read" stops at the gate although no fs plugin is
    // registered, whereas "plugin:notification|notify" is granted and fails only for lack of a
    // plugin. The "[1,2]" case is rejected before EchoPlugin, which would have resolved it.
    const Case cases[] = {
        {"get_accounts", "{}", true, "main", true, "[]"},
        {"get_account", "{}", true, "main", false, R"("Command get_account not found")"},
        {"get_accounts", "{}", false, "main", false, R"("Command get_accounts not allowed by ACL")"},
        {"plugin:dialog|open", R"({"options":{"multiple":true}})", true, "main", true, R"({"multiple":true})"},
        {"plugin:dialog|open", "{}", true, "other", false, R"("Command plugin:dialog|open not allowed by ACL")"},
        {"plugin:dialog|save", "{}", true, "main", false, R"("Command save not found")"},
        {"plugin:fs|read", "{}", true, "main", false, R"("Command plugin:fs|read not allowed by ACL")"},
        {"plugin:notification|notify", "{}", true, "main", false, R"("Command notify not found")"},
        {"plugin:dialog|open", "[1,2]", true, "main", false,
         R"("invalid args for command open: not a JSON object")"},
    };
    for (const auto& c : cases) {
        Answer a = route(router, c.name, c.args, c.local, c.window);
        EXPECT_EQ(a.count, 1) << c.name;
        EXPECT_EQ(a.ok, c.ok) << c.name;
        EXPECT_EQ(a.json, c.json) << c.name;
    }
    // The handler saw only the local own commands; refused calls never reach it.
    EXPECT_EQ(seen, (std::vector<std::string>{"get_accounts", "get_account"}));
}

// A plugin that hands its arguments on to another thread, as the runtime's
// tasks and the blocking pool do with what a call carries.
class HandOnPlugin : public Plugin {
public:
    // Borrows a name that the main capability grants; under an ungranted one the gate would refuse
    // the call and nothing would be kept.
    std::string_view name() const override { return "dialog"; }
    bool handle(PluginCall& c) override {
        // The value outlives the call it came from, and with it whatever engine state it refers
        // to.
        kept.push_back(c.args["options"]);
        c.call.resolver.resolve("null");
        return true;
    }
    // Has no lock: the test touches it only while no other thread is running a call.
    std::vector<JsonValue> kept;
};

TEST(IpcRouter, ArgumentsCrossThreadsThatThenExit) {
    IpcRouter router(grants());
    auto plugin = std::make_shared<HandOnPlugin>();
    router.add_plugin(plugin);
    const std::string args = R"({"options":{"title":"Pièce jointe","multiple":true,"filters":[{"name":"PDF","extensions":["pdf"]}]}})";
    // Each round gathers nine values, eight from the reader thread and one from this thread, and
    // gives each of the three workers its own copy of the batch.
    for (int round = 0; round < 40; ++round) {
        // Calls read on a thread that ends before their arguments are released...
        std::thread reader([&] {
            for (int i = 0; i < 8; ++i) EXPECT_EQ(route(router, "plugin:dialog|open", args).count, 1);
        });
        // Must come before kept is used again, both because the vector is unguarded and because
        // the values are meant to outlive their thread.
        reader.join();
        // ...and arguments read here, copied and released on threads that then exit.
        EXPECT_EQ(route(router, "plugin:dialog|open", args).count, 1);
        std::vector<JsonValue> batch = std::move(plugin->kept);
        // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly
        // before the next round.
        plugin->kept.clear();
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([batch] {
                for (const JsonValue& v : batch) {
                    JsonValue copy = v;
                    EXPECT_EQ(copy.string_member("title"), "Pièce jointe");
                    EXPECT_EQ(copy["filters"].at(0).string_list_member("extensions"),
                              std::vector<std::string>{"pdf"});
                }
            });
        for (auto& t : workers) t.join();
        // The originals must still be readable after the threads that copied and released them are
        // gone.
        for (const JsonValue& v : batch) EXPECT_EQ(v.bool_member("multiple"), true);
    }
}

TEST(EventHub, DeliversToListenersOfTheNameUntilUnlistened) {
    std::vector<std::string> scripts;
    EventHub hub([&](std::string s) { scripts.push_back(std::move(s)); });
    std::vector<std::string> backend;
    hub.listen_backend("mail:inbox_changed", [&](std::string_view e, std::string_view p) {
        backend.push_back(std::string(e) + " " + std::string(p));
    });
    // listen() returns the id that unlisten() takes later; the number passed in travels next to it
    // in the delivery script, as {first, 7} and {second, 9}.
    std::uint64_t first = hub.listen("mail:inbox_changed", 7);
    std::uint64_t second = hub.listen("mail:inbox_changed", 9);
    hub.listen("sync:changed", 11);

    ASSERT_TRUE(hub.emit("mail:inbox_changed", R"({"accountId":"a"})").ok());
    // One emit makes one script, however many page listeners the name has; the listener on
    // "sync:changed" is not part of it.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], EventHub::delivery_script("mail:inbox_changed", {{first, 7}, {second, 9}},
                                                     R"({"accountId":"a"})"));
    EXPECT_EQ(backend, (std::vector<std::string>{R"(mail:inbox_changed {"accountId":"a"})"}));

    hub.unlisten("mail:inbox_changed", first);
    hub.unlisten("mail:inbox_changed", second);
    ASSERT_TRUE(hub.emit("mail:inbox_changed", "null").ok());
    EXPECT_EQ(scripts.size(), 1u);  // no page listener left
    EXPECT_EQ(backend.size(), 2u);

    // Adds to the listener 11 registered above, so forgetting has two to drop; the emit after it
    // succeeds without producing a script.
    hub.listen("sync:changed", 12);
    hub.forget_page_listeners();
    ASSERT_TRUE(hub.emit("sync:changed", "null").ok());
    EXPECT_EQ(scripts.size(), 1u);

    auto bad = hub.emit("mail inbox", "null");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "invalid: illegal event name: mail inbox");
}

// An answer reaches the page as its mark and its text as they are; a byte
// that is not UTF-8, or a NUL, which would cost the page the whole answer,
// becomes U+FFFD.
TEST(PageAnswer, TheAnswerIsItsMarkAndItsTextMadeUtf8) {
    // Holds text that would end a string literal or a script element if it were pasted into code.
    // It must come through unchanged, since only the leading mark is added.
    const std::string hostile = R"(");alert(1);(")" "\n</script>\u2028é";
    EXPECT_EQ(page_answer_text(true, hostile), "+" + hostile);
    EXPECT_EQ(page_answer_text(false, "\"Command x not found\""), "-\"Command x not found\"");
    // The length 7 is needed because the NUL would otherwise end the string early. The bytes 0xFF,
    // NUL and the unfinished 0xC3 each become one U+FFFD, and the closing quote after 0xC3
    // survives.
    EXPECT_EQ(page_answer_text(true, std::string("\"a\xff\0b\xc3\"", 7)), "+\"a\uFFFD\uFFFDb\uFFFD\"");
    EXPECT_EQ(page_answer_text(true, ""), "+");
    EXPECT_EQ(json_quote(std::string("a\x01\"b\\c\td", 8)), R"("a\u0001\"b\\c\td")");
}

TEST(EventHub, PayloadTravelsAsAQuotedStringAndNamesAreChecked) {
    std::string script = EventHub::delivery_script("x", {{1, 2}}, R"({"t":"</script>\u2028"})");
    EXPECT_NE(script.find(json_quote(R"({"t":"</script>\u2028"})")), std::string::npos);

    for (const char* ok : {"mail:inbox_changed", "zav://progression", "mail-link", "événement_1"})
        EXPECT_TRUE(is_valid_event_name(ok)) << ok;
    // Accented letters are accepted above, but a dot, a space, a lone invalid byte and the empty
    // name are not.
    for (const char* bad : {"", "a b", "a.b", "a;b", "a\"b", "\xff"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}
