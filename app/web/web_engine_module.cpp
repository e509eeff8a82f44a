// The entry of the engine's shared object: the only symbol it exports.
#include "app/web/main_thread.h"
#include "app/web/web_engine_webkit.h"

extern "C" __attribute__((visibility("default"))) tw::WebEngine* tidewell_web_engine_v2(
    const tw::WebEngineSetup* setup) {
  static_assert(std::is_same_v<decltype(&tidewell_web_engine_v2), tw::WebEngineEntry>);
  if (!setup) return nullptr;
  // The object keeps its own copy of the main-thread record; the program
  // asks for the engine on its main thread.
  tw::mark_main_thread();
  return tw::make_webkit_engine(*setup).release();
}
