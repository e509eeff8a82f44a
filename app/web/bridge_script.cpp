/*
 * Builds two pieces of JavaScript text: the bridge itself, and the call that hands one event to
 * it. They meet in window.__tidewell: listen files handlers by event name, and the dispatch text
 * calls __dispatch, which runs those filed under that name. Values from C++ enter the text as
 * JSON, which also reads as a JavaScript expression.
 */
#include "app/web/bridge_script.h"

#include <algorithm>

#include "core/json.h"

namespace tw {

std::string bridge_script(const std::vector<std::string>& languages) {
  Json tags = Json::array();
  for (std::string tag : languages) {
    std::replace(tag.begin(), tag.end(), '_', '-');
    tags.push_back(std::move(tag));
  }
  // A page that already has the bridge keeps it, with its listeners. A reply carries "ok", "err"
  // or "fault", and the last two reject the promise. __dispatch walks a copy of the set, so
  // handlers may add or stop listeners during delivery.
  std::string script = R"JS((() => {
  "use strict";
  if (window.__tidewell) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewell;
  const listeners = new Map();
  const languages = Object.freeze(@LANGUAGES@);
  const asText = (e) => (e && typeof e.message === "string" ? e.message : String(e));

  const invoke = (command, args) => {
    let call;
    try {
      call = JSON.stringify({ cmd: String(command), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    if (!channel) return Promise.reject("the application bridge is not available");
    return Promise.resolve()
      .then(() => channel.postMessage(call))
      .then(
        (text) => {
          const reply = JSON.parse(text);
          if (Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
          if (Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
          throw String(reply.fault);
        },
        (e) => {
          throw asText(e);
        },
      );
  };

  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };

  const __dispatch = (event, payload) => {
    const set = listeners.get(String(event));
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry.handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };

  // The page's own window: the appearance the page shows ("light", "dark",
  // or anything else for the desktop's), which the window's own background
  // follows.
  const own = Object.freeze({
    setTheme: (theme) => invoke("set_window_theme", { theme: theme === "light" || theme === "dark" ? theme : null }),
  });

  Object.defineProperty(window, "__tidewell", {
    value: Object.freeze({ invoke, listen, __dispatch, languages, window: own }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  const std::string marker = "@LANGUAGES@";
  // The text above holds the marker exactly once, so find cannot miss.
  script.replace(script.find(marker), marker.size(), to_json_text(tags));
  return script;
}

// The event name is quoted here, but payload_json goes in as it is and must already be valid JSON.
// The && makes the script do nothing in a page without the bridge.
std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__tidewell&&window.__tidewell.__dispatch(";
  s += to_json_text(Json(std::string(event)));
  s += ',';
  s += payload_json;
  s += ");";
  return s;
}

}  // namespace tw
