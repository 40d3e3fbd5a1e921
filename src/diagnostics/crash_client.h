#pragma once
// The crash-report client: completes an event with what the client knows
// (id, time, release, environment, contexts, modules), passes it through the
// before-send hook and hands the envelope to the transport thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/crash_dsn.h"
#include "diagnostics/crash_transport.h"
#include "json/value.h"

namespace velta::diagnostics {

// "velta-mails@0.2.3", built once.
const std::string& crash_release();

struct CrashClientOptions {
    CrashDsn dsn;
    std::string release = crash_release();
    std::string environment = "production";
    // None drops the event; the default is the scrubber (consent and redaction).
    std::function<std::optional<json::Value>(json::Value)> before_send;
};

// One envelope: header line, item header line, the event.
std::string crash_envelope(const json::Value& event);

class CrashClient {
public:
    explicit CrashClient(CrashClientOptions options);

    // An event in wire form; members it already has are kept.
    void capture_event(json::Value event);
    // A fault that ends the calling thread (and the process): its type, its
    // message and the stack of the calling thread.
    void capture_panic(std::string_view type, std::string_view message);
    bool flush(std::chrono::milliseconds timeout);

private:
    CrashClientOptions options_;
    std::unique_ptr<CrashTransport> transport_;
};

}  // namespace velta::diagnostics
