#include "framework/gtk/bridge.hpp"

#include <nlohmann/json.hpp>

#include "base/json_util.hpp"
#include "base/text_util.hpp"

namespace framework::gtk {
namespace {

using nlohmann::json;

// Every text that reaches a script goes through here: JSON is valid JavaScript
// for strings, numbers, objects and arrays, and a broken UTF-8 sequence is
// replaced instead of failing the whole answer.
std::string js(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// JSON text from the program, parsed once more so that nothing but a JSON
// value can ever land in a script; an ordered value keeps the writer's key order.
std::string safe_value(std::string_view value_json) {
    auto v = json_util::parse_ordered(value_json);
    if (!v) return "null";
    return v->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.__CORVOLIN_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.corvolin;
  var nextId = 1;
  var nextChannel = 1;
  var pending = new Map();
  var listeners = new Set();
  window.__CORVOLIN_IPC__ = {
    label: @LABEL@,
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        if (!port) { reject("the command bridge is not available"); return; }
        var id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          port.postMessage(JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }));
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message ? e.message : e));
        }
      });
    },
    subscribe: function (fn) {
      listeners.add(fn);
      return function () { listeners.delete(fn); };
    },
    // The messages of one call (a download's progress) come as an event of a
    // name made for the call, sent to this window alone; the name goes in the
    // call's arguments. Registered before the call is sent, so nothing is missed.
    channel: function (fn) {
      var ipc = window.__CORVOLIN_IPC__;
      var name = "channel:" + Date.now().toString(36) + "-" + (nextChannel++);
      var route = function (event, payload) { if (event === name) fn(payload); };
      listeners.add(route);
      var registered = ipc.invoke("plugin:event|listen", { event: name });
      return {
        id: name,
        close: function () {
          listeners.delete(route);
          registered.then(function (eventId) {
            return ipc.invoke("plugin:event|unlisten", { event: name, eventId: eventId });
          }).catch(function () {});
        }
      };
    },
    __reply: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    __event: function (name, payload) {
      Array.from(listeners).forEach(function (fn) {
        try { fn(name, payload); } catch (e) { console.error(e); }
      });
    }
  };
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view label) {
    std::string script(kBridgeTemplate);
    const std::string marker = "@LABEL@";
    script.replace(script.find(marker), marker.size(), js(json(std::string(label))));
    return script;
}

std::string reply_script(const json& id, bool ok, std::string_view value_json) {
    return "window.__CORVOLIN_IPC__ && window.__CORVOLIN_IPC__.__reply(" + js(id) + ", " + (ok ? "true" : "false") +
           ", " + safe_value(value_json) + ");";
}

std::string event_script(std::string_view name, std::string_view payload_json) {
    // The payload is JSON text from the program; it is parsed once more so that
    // nothing but a JSON value can ever land in the script.
    return "window.__CORVOLIN_IPC__ && window.__CORVOLIN_IPC__.__event(" + js(json(std::string(name))) + ", " +
           safe_value(payload_json) + ");";
}

bool is_local_uri(std::string_view uri) {
    const std::string_view origin = kOriginPrefix.substr(0, kOriginPrefix.size() - 1);  // no slash
    if (!uri.starts_with(origin)) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

std::optional<std::string> asset_key(std::string_view uri) {
    if (!is_local_uri(uri)) return std::nullopt;
    std::string_view rest = uri.substr(kOriginPrefix.size() - 1);  // from the path's slash, if any
    const auto end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    std::string key = text_util::percent_decode(rest);
    if (key.empty() || key == "/") key = "/index.html";
    return key;
}

std::optional<BridgeMessage> parse_message(std::string_view text) {
    auto parsed = json_util::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    json& msg = *parsed;
    auto id = msg.find("id");
    auto cmd = msg.find("cmd");
    if (id == msg.end() || !(id->is_number() || id->is_string())) return std::nullopt;
    if (cmd == msg.end() || !cmd->is_string()) return std::nullopt;
    BridgeMessage out;
    out.id = std::make_shared<json>(*id);
    out.command = cmd->get<std::string>();
    auto args = msg.find("args");
    if (args == msg.end()) {
        out.args = std::make_shared<json>(json::object());
    } else if (args->is_object()) {
        out.args = std::make_shared<json>(std::move(*args));
    } else {
        out.args = std::make_shared<json>(json::object());
        out.error = "invalid args for command " + out.command + ": expected an object";
    }
    return out;
}

}  // namespace framework::gtk
