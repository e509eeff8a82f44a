// The page side of the bridge, injected into every application page before
// its own scripts run:
//   window.__tidewell.invoke(command, args) -> Promise of the reply; rejected
//     with the command's Message {key, params}, or with a text when the
//     bridge itself failed;
//   window.__tidewell.listen(event, handler) -> a function that stops
//     listening; handler(payload) for each event;
//   window.__tidewell.__dispatch(event, payload): how the shell delivers an
//     event (evaluated in the page);
//   window.__tidewell.languages: the user's preferred languages as the shell
//     reads them from the locale ("ja-JP", ...), empty without a locale. The
//     pages go by this list, not the engine's, which says "en-US" under the
//     C locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandler = "tidewell";

// The bridge, carrying the preferred languages given as locale names
// ("ja_JP"); they reach the page as language tags ("ja-JP").
std::string bridge_script(const std::vector<std::string>& languages);

// The script that delivers one event to a page; payload_json is JSON text.
std::string dispatch_script(std::string_view event, std::string_view payload_json);

}  // namespace tw
