#pragma once
// One call from the page: its name, JSON argument text or raw bytes, and the
// one-shot resolver that answers it. This is what command handlers receive.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/permissions/gate.h"

namespace velta::platform {

// Where an answer goes. deliver() is called at most once, from any thread.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // ok: `json` is the success value; else the failure value (a JSON value).
    virtual void deliver(bool ok, std::string json) = 0;
};

// Answers a call exactly once; later answers are ignored. Movable, usable from
// any thread. Dropping it unanswered answers nothing itself; the shell then
// refuses the page's call ("Command <name> gave no answer").
class Resolver {
public:
    Resolver() = default;
    explicit Resolver(std::shared_ptr<ReplySink> sink) : sink_(std::move(sink)) {}

    // `json_text` is the compact JSON text of the result ("null" for none).
    void resolve(std::string json_text);
    // Rejects with the text as a JSON string: the error's display text.
    void reject(std::string_view message);
    // Rejects with a JSON value given as text.
    void reject_json(std::string json_value);
    bool answered() const { return !sink_; }

private:
    std::shared_ptr<ReplySink> sink_;
};

struct InvokeRequest {
    std::string name;
    std::string args_json = "{}";       // the JSON argument object
    std::optional<std::string> body;    // a raw byte payload instead of JSON arguments
    std::map<std::string, std::string> headers;
    std::string window_label;
    std::string webview_label;
    CallOrigin origin;
};

struct Invocation {
    InvokeRequest request;
    Resolver resolver;
    std::vector<GrantEntry> acl;  // the grant entries that admitted the call
};

// The program's own commands. Returns false when the name is unknown, leaving
// the invocation untouched; the shell then answers "Command <name> not found".
// Returning true means the handler took the resolver and answers exactly once,
// now or later, from any thread.
using CommandHandler = std::function<bool(Invocation& call)>;

}  // namespace velta::platform
