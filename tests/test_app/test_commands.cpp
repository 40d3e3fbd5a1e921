#include "test_app/test_commands.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>

#include "api/tokens/token_refill.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/mail_api_access.h"
#include "core/task_handle.h"
#include "core/thread_marks.h"
#include "json/parse.h"
#include "json/writer.h"

namespace velta::app {

namespace {

Task<void> refill_now(AppHandle& app, platform::Resolver resolver) {
    AppState* state = app.state();
    if (!state || !state->http()) {
        resolver.reject("no application state");
        co_return;
    }
    auto wait = state->startup()->wait_for_database_async();
    auto db = co_await std::move(wait);
    if (!db.ok()) {
        resolver.reject(db.error().text());
        co_return;
    }
    auto load = [store = state->credentials()](storage::Db& d) -> Result<api::ApiAccess> {
        if (!store) return AppError::message("no credential store");
        return commands::mail_api_access(d, *store);
    };
    api::TokenRefillEnv env{app.executor(), app.blocking(), *state->http(), &app.clock(), load};
    auto running = api::run_token_refill(env, *db);
    api::RefillOutcome outcome = co_await std::move(running);
    if (auto* minted = std::get_if<api::RefillMinted>(&outcome)) resolver.resolve(std::to_string(minted->tokens));
    else if (auto* failed = std::get_if<api::RefillFailed>(&outcome)) resolver.reject(failed->text);
    else resolver.resolve("0");
}

// The value test_sized answers: "<seq>;" over and over, cut to `length`
// characters, so the page can tell each answer from every other.
std::string sized_text(std::uint64_t seq, std::uint64_t length) {
    const std::string unit = std::to_string(seq) + ";";
    std::string out;
    out.reserve(length + 2);
    out += '"';
    while (out.size() < length + 1) out += unit;
    out.resize(length + 1);
    out += '"';
    return out;
}

// {seq, length, fail}: the sized value as the answer, or as the error value.
void answer_sized(const std::string& args, platform::Resolver& resolver) {
    auto parsed = json::parse(args);
    const json::Object* o = parsed.ok() ? parsed->if_object() : nullptr;
    const json::Value* seq = o ? o->find("seq") : nullptr;
    const json::Value* length = o ? o->find("length") : nullptr;
    const json::Value* fail = o ? o->find("fail") : nullptr;
    if (!seq || !seq->if_uint() || !length || !length->if_uint()) {
        resolver.reject("test_sized wants {seq, length}");
        return;
    }
    std::string text = sized_text(*seq->if_uint(), *length->if_uint());
    if (fail && fail->if_bool() && *fail->if_bool()) resolver.reject_json(std::move(text));
    else resolver.resolve(std::move(text));
}

// {event, texts}: each text emitted as it is, one after the other; a text
// need not be JSON.
void emit_texts(AppHandle& app, const std::string& args, platform::Resolver& resolver) {
    auto parsed = json::parse(args);
    const json::Object* o = parsed.ok() ? parsed->if_object() : nullptr;
    const json::Value* event = o ? o->find("event") : nullptr;
    const json::Value* texts = o ? o->find("texts") : nullptr;
    const std::string* event_name = event ? event->if_string() : nullptr;
    if (!event_name || !texts || !texts->if_array()) {
        resolver.reject("test_emit_texts wants {event, texts}");
        return;
    }
    for (const json::Value& text : *texts->if_array()) {
        auto sent = app.emit(*event_name, text.if_string() ? *text.if_string() : json::to_text(text));
        if (!sent.ok()) {
            resolver.reject(sent.error().text());
            return;
        }
    }
    resolver.resolve("null");
}

}  // namespace

bool handle_test_command(AppHandle& app, platform::Invocation& call) {
    const std::string& name = call.request.name;
    if (name == "test_token_refill") {
        spawn_detached(app.executor(), refill_now(app, std::move(call.resolver)));
        return true;
    }
    if (name == "test_thread_mark") {
        // Answered where the page's calls arrive: the window's thread.
        const ThreadMark mark = this_thread_mark();
        call.resolver.resolve(mark == ThreadMark::window           ? "\"window\""
                              : mark == ThreadMark::runtime_worker ? "\"runtime_worker\""
                                                                   : "\"none\"");
        return true;
    }
    if (name == "test_sized") {
        // Odd calls are answered at once, on the window's thread; even ones
        // from a runtime worker: the two ways an answer sets out.
        auto parsed = json::parse(call.request.args_json);
        const json::Object* o = parsed.ok() ? parsed->if_object() : nullptr;
        const json::Value* seq = o ? o->find("seq") : nullptr;
        if (seq && seq->if_uint() && *seq->if_uint() % 2 == 1) {
            answer_sized(call.request.args_json, call.resolver);
            return true;
        }
        asio::post(app.executor(), [args = call.request.args_json, resolver = std::move(call.resolver)]() mutable {
            answer_sized(args, resolver);
        });
        return true;
    }
    if (name == "test_unanswered") {
        // The resolver is let go unanswered on a runtime worker: the shell
        // refuses the page's call for want of an answer.
        asio::post(app.executor(), [resolver = std::move(call.resolver)] {});
        return true;
    }
    if (name == "test_emit_texts") {
        // The window's thread waits while a runtime worker emits, so the
        // events wait together for the page's next turn, and the answer after them.
        std::atomic<bool> emitted{false};
        asio::post(app.executor(), [&app, &emitted, args = call.request.args_json, &resolver = call.resolver] {
            emit_texts(app, args, resolver);
            emitted = true;
        });
        while (!emitted) std::this_thread::yield();
        return true;
    }
    if (name != "test_ping" && name != "test_echo" && name != "test_emit" && name != "test_pid") return false;
    asio::post(app.executor(), [&app, name, args = call.request.args_json,
                                resolver = std::move(call.resolver)]() mutable {
        if (name == "test_ping") {
            resolver.resolve("\"pong\"");
        } else if (name == "test_echo") {
            resolver.resolve(args);
        } else if (name == "test_pid") {
            resolver.resolve(std::to_string(::getpid()));
        } else {
            auto parsed = json::parse(args);
            if (!parsed.ok()) {
                resolver.reject(parsed.error().text());
                return;
            }
            const json::Object* o = parsed->if_object();
            const json::Value* event = o ? o->find("event") : nullptr;
            const json::Value* payload = o ? o->find("payload") : nullptr;
            const std::string* event_name = event ? event->if_string() : nullptr;
            auto sent = app.emit(event_name ? *event_name : "", payload ? json::to_text(*payload) : "null");
            sent.ok() ? resolver.resolve("null") : resolver.reject(sent.error().text());
        }
    });
    return true;
}

}  // namespace velta::app
