// "browser.extensions": the extensions installed in the user's browsers.
// Each `list` scans the browsers' files again and answers one row per
// extension, those worth a closer look first; `icons` answers the browsers'
// icons (found ones are kept for the module's life) and `reveal` shows an
// extension's folder in the file manager. Nothing in a browser is changed;
// no thread runs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/method_table.h"
#include "core/module_base.h"
#include "modules/browser_extensions/extension_scanner.h"
#include "modules/browser_extensions/extensions_args.h"

namespace tw {

// What the module needs from the system, so tests can hand it fakes.
struct ExtensionsDeps {
  std::function<std::vector<BrowserExtension>()> scan;
  // A browser's icon as PNG bytes, or none.
  std::function<std::optional<std::string>(Browser)> icon;
  // Shows a path in the file manager; its error is the reply's.
  std::function<Status(const std::string& path)> reveal;
};

// The user's home folder, the XDG icon folders and the desktop's file manager.
ExtensionsDeps system_extensions_deps();

// The extension key: the browser's label, the profile and the id, joined by "/".
std::string extension_key(const BrowserExtension& e);

class ExtensionsModule : public ManifestModule {
 public:
  ExtensionsModule();
  explicit ExtensionsModule(ExtensionsDeps deps);

  Status start(const ModuleContext& context) override;
  void stop() override;
  Result<Json> call(const std::string& method, Json args) override;
  bool running() const { return running_; }

 private:
  Result<Json> list();
  Result<Json> icons();
  Result<Json> reveal(const extensions::KeyArgs& args);

  static const MethodTable<ExtensionsModule> kMethods;

  ExtensionsDeps deps_;
  std::vector<BrowserExtension> records_;
  std::map<Browser, std::string> icon_cache_;  // data URLs of icons found
  bool running_ = false;
};

}  // namespace tw
