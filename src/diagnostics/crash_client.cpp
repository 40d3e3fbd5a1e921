/*
 * Completes crash events and queues them for sending. capture_panic builds an event from the
 * current stack and gives it to capture_event, which fills in missing members, runs the
 * before-send hook and passes the resulting envelope to the transport. The hook comes last before
 * serialisation, so it sees all that would be sent.
 */
#include "diagnostics/crash_client.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "diagnostics/crash_event.h"
#include "diagnostics/scrub.h"
#include "json/writer.h"

namespace velta::diagnostics {

namespace {

using json::Object;
using json::Value;

constexpr std::string_view kPackageName = "velta-mails";
constexpr std::string_view kPackageVersion = "0.2.3";
// The client's own frames on top of a captured stack: capture_panic and the stack walk.
constexpr std::size_t kOwnFrames = 2;

std::string client_name() { return fmt::format("{}-crash/{}", kPackageName, kPackageVersion); }

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339_now() {
    using namespace std::chrono;
    // Rounding down to milliseconds makes %S print exactly three decimals, as in 07.042.
    auto now = floor<milliseconds>(system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

void set_default(Object& o, std::string_view key, Value v) {
    if (!o.contains(key)) o.insert_or_assign(std::string(key), std::move(v));
}

}  // namespace

const std::string& crash_release() {
    static const std::string release = fmt::format("{}@{}", kPackageName, kPackageVersion);
    return release;
}

std::string crash_envelope(const Value& event) {
    const Value* id = event.find("event_id");
    Object header{{"sent_at", rfc3339_now()}};
    if (id) header["event_id"] = *id;
    // Serialised once, because the item header states this text's length in bytes and the same
    // text must follow it.
    std::string payload = json::to_text(event);
    Object item{{"type", "event"}, {"length", Value(static_cast<std::uint64_t>(payload.size()))},
                {"content_type", "application/json"}};
    return fmt::format("{}\n{}\n{}\n", json::to_text(Value(std::move(header))),
                       json::to_text(Value(std::move(item))), payload);
}

CrashClient::CrashClient(CrashClientOptions options) : options_(std::move(options)) {
    // Filled in before any event can arrive, since calling an empty std::function throws.
    if (!options_.before_send) options_.before_send = &scrub_event;
    transport_ = std::make_unique<CrashTransport>(options_.dsn, client_name());
}

void CrashClient::capture_event(Value event) {
    Object* e = event.if_object();
    // An event that is not a JSON object has no members to complete and is dropped.
    if (!e) return;
    // The defaults are computed even when the event already has the member; set_default then
    // discards them.
    set_default(*e, "event_id", Value(new_event_id()));
    set_default(*e, "timestamp", Value(now_seconds()));
    set_default(*e, "platform", Value("native"));
    set_default(*e, "level", Value("error"));
    set_default(*e, "release", Value(options_.release));
    set_default(*e, "environment", Value(options_.environment));
    set_default(*e, "sdk", Value(Object{{"name", std::string(kPackageName) + "-crash"},
                                        {"version", std::string(kPackageVersion)}}));
    set_default(*e, "contexts", Value(runtime_contexts()));
    set_default(*e, "debug_meta", Value(Object{{"images", Value(loaded_images())}}));

    // e points into event, so it must not be used after this move.
    std::optional<Value> kept = options_.before_send(std::move(event));
    if (!kept) return;
    transport_->send(crash_envelope(*kept));
}

void CrashClient::capture_panic(std::string_view type, std::string_view message) {
    capture_event(panic_event(type, message, current_stack_frames(kOwnFrames)));
}

bool CrashClient::flush(std::chrono::milliseconds timeout) { return transport_->flush(timeout); }

}  // namespace velta::diagnostics
