#include "platform/shell/page_script.h"

#include "platform/shell/json_text.h"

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
// Answers reach the call as window.__CORVANE_SHELL_EVENTS__.answer(id, ok, text)
// run by the shell (page_answer_script).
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
  var pending = new Map();
  var nextCall = 1;
  // This document's own prefix of call ids: an answer to a call of the
  // document before it finds no call here.
  var page = (function () {
    var buf = new Uint32Array(2);
    window.crypto.getRandomValues(buf);
    return buf[0].toString(36) + buf[1].toString(36);
  })();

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
  // A call's answer comes back as a script run naming the call (answer
  // below), never as the message's reply: the reply carries nothing.
  function invoke(cmd, args, options) {
    var id = page + "." + (nextCall++);
    var message = { cmd: String(cmd), headers: headerList(options), token: token, id: id };
    return new Promise(function (resolve, reject) {
      if (args instanceof ArrayBuffer) {
        message.body = base64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.body = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = JSON.stringify(args === undefined ? {} : args);
      }
      pending.set(id, { resolve: resolve, reject: reject });
      post(message).then(null, function (err) {
        if (pending.delete(id)) reject(err);
      });
    });
  }
  function answer(id, ok, text) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var value;
    try {
      value = JSON.parse(text);
    } catch (err) {
      call.reject(err);
      return;
    }
    if (ok) call.resolve(value);
    else call.reject(value);
  }
  function deliver(event, listeners, payloadText) {
    var payload = JSON.parse(payloadText);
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
    value: Object.freeze({ deliver: deliver, answer: answer, unregisterListener: unregisterListener }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";
    script.replace(script.find("@TOKEN@"), 7, token);
    return script;
}

std::string page_answer_script(std::string_view call_id, bool ok, std::string_view json) {
    // The answer travels as a string the page parses, so a malformed answer
    // can never become script.
    std::string script = "window.__CORVANE_SHELL_EVENTS__&&window.__CORVANE_SHELL_EVENTS__.answer(";
    script += json_quote(call_id);
    script += ok ? ",true," : ",false,";
    script += json_quote(json);
    script += ");";
    return script;
}

}  // namespace velta::platform
