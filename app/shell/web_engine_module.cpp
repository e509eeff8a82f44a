// The entry of the engine's shared object: the only symbol it exports.
#include "app/shell/web_engine_webkit.h"

extern "C" __attribute__((visibility("default"))) tw::WebEngine* tidewell_web_engine_v1(
    const tw::WebEngineSetup* setup) {
  static_assert(std::is_same_v<decltype(&tidewell_web_engine_v1), tw::WebEngineEntry>);
  if (!setup) return nullptr;
  return tw::make_webkit_engine(*setup).release();
}
