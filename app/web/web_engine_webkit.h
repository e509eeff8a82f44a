// The web engine made of WebKit: the web host behind the interface the rest
// of the program calls. Built into the engine's shared object, and linked
// directly by the tests that drive real webviews.
#pragma once

#include <memory>

#include "app/web/web_engine.h"

namespace tw {

std::unique_ptr<WebEngine> make_webkit_engine(const WebEngineSetup& setup);

}  // namespace tw
