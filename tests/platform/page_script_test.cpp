// The page's script in a bare JavaScript context, its message channel a
// stand-in whose reply each case chooses: every call settles, as the shell's
// answer says or, for a reply that comes back empty, with the shell's "no
// answer".

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "platform/shell/page_script.h"

namespace velta::platform {
namespace {

// How the page's invoke("test_x") settled when its message's reply was
// `reply`: "resolved <value's JSON>", "rejected <error>" or "pending".
std::string settled(const std::string& reply) {
    JSCContext* context = jsc_context_new();
    const std::string channel = R"JS(
      var window = globalThis;
      window.crypto = { getRandomValues: function (a) { a[0] = 7; return a; } };
      window.webkit = { messageHandlers: { corvane: { postMessage: function () { return )JS" +
                                reply + R"JS(; } } } };
    )JS";
    const std::string page = page_ipc_script("token");
    constexpr const char* kCall = R"JS(
      var outcome = "pending";
      window.__CORVANE_SHELL__.invoke("test_x", {}).then(
        function (v) { outcome = "resolved " + JSON.stringify(v); },
        function (e) { outcome = "rejected " + String(e); });
    )JS";
    std::string outcome;
    // Each evaluation runs the promises' reactions it queued before it returns.
    for (const std::string& script : {channel, page, std::string(kCall), std::string("outcome")}) {
        JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
        if (JSCException* e = jsc_context_get_exception(context)) {
            outcome = std::string("exception ") + jsc_exception_get_message(e);
            g_object_unref(value);
            break;
        }
        char* text = jsc_value_to_string(value);
        outcome = text;
        g_free(text);
        g_object_unref(value);
    }
    g_object_unref(context);
    return outcome;
}

TEST(PageScript, EveryCallSettlesAsItsReplySaysAndAnEmptyReplyHasNoAnswer) {
    const struct {
        const char* reply;
        std::string outcome;
    } cases[] = {
        {"Promise.resolve()", "rejected " + no_answer_text("test_x")},
        {"Promise.resolve(null)", "rejected " + no_answer_text("test_x")},
        {"Promise.resolve('+1')", "rejected " + no_answer_text("test_x")},
        {R"(Promise.reject(new Error('+{"a":[1,"é"]}')))", R"(resolved {"a":[1,"é"]})"},
        {R"(Promise.reject(new Error('-"refused"')))", "rejected refused"},
        {"Promise.reject(new Error('the engine refused'))", "rejected Error: the engine refused"},
        {"Promise.reject(new Error('+{'))", "rejected SyntaxError: JSON Parse error: Expected '}'"},
    };
    for (const auto& c : cases) EXPECT_EQ(settled(c.reply), c.outcome) << c.reply;
}

}  // namespace
}  // namespace velta::platform
