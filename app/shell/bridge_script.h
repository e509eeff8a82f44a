// The page side of the bridge, injected into every application page before
// its own scripts run:
//   window.__tidewell.invoke(command, args) -> Promise of the reply; rejected
//     with the command's Message {key, params}, or with a text when the
//     bridge itself failed;
//   window.__tidewell.listen(event, handler) -> a function that stops
//     listening; handler(payload) for each event;
//   window.__tidewell.__dispatch(event, payload): how the shell delivers an
//     event (evaluated in the page).
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandler = "tidewell";

const char* bridge_script();

// The script that delivers one event to a page; payload_json is JSON text.
std::string dispatch_script(std::string_view event, std::string_view payload_json);

}  // namespace tw
