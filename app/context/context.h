// ApplicationContext: the fixed description of the application that the shell
// needs before it runs: identity, the main window's definition, the content
// policy of the pages and the embedded pages themselves. Every value is a
// constant of the build; nothing is read from disk.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context/embedded.h"
#include "core/version.h"

namespace tw {

struct AppIdentity {
  std::string product_name = "Tidewell";
  std::string version = kAppVersion;
  std::string identifier = "com.tidewell.desktop";
  std::string package_name = "tidewell-app";
  std::string channel = kAppChannel;
};

struct MainWindowDefinition {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Tidewell";
  int width = 880;
  int height = 620;
  int min_width = 520;
  int min_height = 420;
};

// The scheme the pages are served on: tidewell://localhost/index.html.
inline constexpr std::string_view kPageScheme = "tidewell";
inline constexpr std::string_view kPageOrigin = "tidewell://localhost";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class ApplicationContext {
 public:
  // The context of this build, from the tables the build step generated.
  static ApplicationContext build();

  ApplicationContext(std::span<const EmbeddedFile> assets, std::vector<std::string> script_hashes);

  const AppIdentity& identity() const { return identity_; }
  const MainWindowDefinition& main_window() const { return main_window_; }
  // The policy sent with every answer of the app's schemes: the stored directives completed with a
  // script source list of the embedded scripts' hashes.
  const std::string& content_policy() const { return policy_; }
  std::span<const EmbeddedFile> assets() const { return assets_; }

  // The answer to a request for `path` on the page scheme (query and fragment
  // already removed). "/" is the main page; anything not embedded is a 404.
  // Every answer, found or not, carries the content policy.
  AssetResponse resolve(std::string_view path) const;

  // The URL of a page ("index.html", "notice.html?kind=...").
  static std::string page_url(std::string_view page);

 private:
  AppIdentity identity_;
  MainWindowDefinition main_window_;
  std::span<const EmbeddedFile> assets_;
  std::string policy_;
};

// The policy as stored, before the script sources are added.
extern const std::string_view kStoredContentPolicy;

// The complete policy for a list of script hash sources ("'sha256-...'").
std::string complete_policy(std::span<const std::string> script_hashes);

// "text/html; charset=utf-8" for "/index.html", and so on by extension.
std::string content_type_for(std::string_view path);

// Whether a page in the window with this label may use the shell's own window
// operations (destroy itself, set its theme, drag, the window buttons):
// "main", "quick", "peek", "notice" and any label beginning "break-".
bool window_ops_allowed(std::string_view label);

}  // namespace tw
