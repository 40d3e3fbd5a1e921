#include "platform/shell/page_script.h"

#include <glib.h>

namespace velta::platform {

// Page interface (what the front end's command client uses):
//   window.__CORVANE_SHELL__.invoke(cmd, args = {}, options) -> Promise
//       args: a JSON-serialisable object, or an ArrayBuffer / typed array sent
//       as a raw body; options.headers: an object (or Headers) of text values.
//       Resolves with the parsed answer; rejects with the error value (a string).
//   window.__CORVANE_SHELL__.transformCallback(fn, once = false) -> id
//   window.__CORVANE_SHELL__.unregisterCallback(id)
//   window.__CORVANE_SHELL__.runCallback(id, data)
//   window.__CORVANE_SHELL_EVENTS__.unregisterListener(event, eventId)
// A call's answer is its message's reply, rejected with the answer's text
// (page_answer_text): "+" or "-", then the value's or the error's JSON.
// Events reach a listener registered with "plugin:event|listen" {event, target,
// handler: callback id} as handler({event, id, payload}).
std::string page_ipc_script(std::string_view token) {
    std::string script = R"JS((function () {
  "use strict";
  if (window.__CORVANE_SHELL__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = "@TOKEN@";
  var callbacks = new Map();
  var removedListeners = new Set();

  function newId() {
    var buf = new Uint32Array(1);
    do { window.crypto.getRandomValues(buf); } while (buf[0] === 0 || callbacks.has(buf[0]));
    return buf[0];
  }
  function transformCallback(fn, once) {
    var id = newId();
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.fn === "function") entry.fn(data);
  }
  function headerList(options) {
    var out = [];
    var h = options && options.headers;
    if (!h) return out;
    if (typeof Headers !== "undefined" && h instanceof Headers) {
      h.forEach(function (v, k) { out.push(String(k), String(v)); });
    } else if (Array.isArray(h)) {
      h.forEach(function (kv) { out.push(String(kv[0]), String(kv[1])); });
    } else {
      Object.keys(h).forEach(function (k) { out.push(String(k), String(h[k])); });
    }
    return out;
  }
  // Raw bodies travel as Base64 text (the message channel drops ArrayBuffers).
  function base64(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(""));
  }
  // The shell answers a call through its message's reply, always as an error
  // message: a mark ("+" kAnswerValue, "-" kAnswerError) and the answer's
  // JSON, plain text that the program hands over without making a script
  // value. An error without the mark is the engine's or the shell's refusal.
  function settle(resolve, reject, err) {
    var text = err && err.message;
    var mark = typeof text === "string" ? text.charAt(0) : "";
    if (mark !== "+" && mark !== "-") {
      reject(err);
      return;
    }
    var value;
    try {
      value = JSON.parse(text.slice(1));
    } catch (parseErr) {
      reject(parseErr);
      return;
    }
    if (mark === "+") resolve(value);
    else reject(value);
  }
  function invoke(cmd, args, options) {
    var message = { cmd: String(cmd), headers: headerList(options), token: token };
    return new Promise(function (resolve, reject) {
      if (args instanceof ArrayBuffer) {
        message.body = base64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.body = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = JSON.stringify(args === undefined ? {} : args);
      }
      // The shell answers every call it takes, one let go unanswered with its
      // refusal: the reply always rejects. One that comes back empty has no
      // answer either, and is refused as the shell refuses it.
      post(message).then(function () { reject("Command " + message.cmd + " gave no answer"); },
                         function (err) { settle(resolve, reject, err); });
    });
  }
  // The events of one turn run as one script: an event whose payload does
  // not parse is dropped alone, never the ones after it.
  function deliver(event, listeners, payloadText) {
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (err) {
      console.error("événement " + event + " perdu : sa charge ne se lit pas (" + err.message + ")");
      return;
    }
    for (var i = 0; i < listeners.length; i++) {
      var eventId = listeners[i][0];
      if (removedListeners.has(eventId)) continue;
      try {
        runCallback(listeners[i][1], { event: event, id: eventId, payload: payload });
      } catch (err) {
        // One failing listener must not keep the event from the others.
        console.error(err);
      }
    }
  }
  function unregisterListener(event, eventId) { removedListeners.add(eventId); }

  Object.defineProperty(window, "__CORVANE_SHELL__", {
    value: Object.freeze({ invoke: invoke, transformCallback: transformCallback,
                           unregisterCallback: unregisterCallback, runCallback: runCallback }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, "__CORVANE_SHELL_EVENTS__", {
    value: Object.freeze({ deliver: deliver, unregisterListener: unregisterListener }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

std::string page_valid_text(std::string text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string repaired = valid;
    g_free(valid);
    return repaired;
}

// The page's script says the same for a reply that comes back empty.
std::string no_answer_text(std::string_view command) {
    return "Command " + std::string(command) + " gave no answer";
}

std::string page_answer_text(bool ok, std::string json) {
    // The engine reads the text up to its first NUL, and a text that is not
    // UTF-8 whole reaches the page as no answer at all.
    std::string text = page_valid_text(std::move(json));
    text.insert(text.begin(), ok ? kAnswerValue : kAnswerError);
    return text;
}

}  // namespace velta::platform
