#include "app/context/context.h"

#include <string>

namespace tw {

namespace generated {
extern const EmbeddedFile page_assets[];
extern const size_t page_assets_count;
extern const char* const page_assets_script_hashes[];
extern const size_t page_assets_script_hash_count;
}  // namespace generated

const std::string_view kStoredContentPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: asset: http://asset.localhost mibo: http://mibo.localhost; "
    "media-src asset: http://asset.localhost; frame-src asset: http://asset.localhost; "
    "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost mibo: "
    "http://mibo.localhost";

std::string complete_policy(std::span<const std::string> script_hashes) {
  // The pages load their scripts as modules with static imports between
  // them; WebKit matches hash sources only against inline scripts, so the
  // page origin is listed as well. The resolver serves embedded files only,
  // so 'self' admits no script that is not part of the build.
  std::string policy(kStoredContentPolicy);
  policy += "; script-src 'self'";
  for (const std::string& h : script_hashes) policy += " " + h;
  return policy;
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "woff2") return "font/woff2";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

bool window_ops_allowed(std::string_view label) {
  return label == "main" || label == "quick" || label == "peek" || label == "notice" ||
         label.starts_with("break-");
}

ApplicationContext ApplicationContext::build() {
  std::vector<std::string> hashes;
  for (size_t i = 0; i < generated::page_assets_script_hash_count; ++i) {
    hashes.emplace_back(generated::page_assets_script_hashes[i]);
  }
  return ApplicationContext({generated::page_assets, generated::page_assets_count}, std::move(hashes));
}

ApplicationContext::ApplicationContext(std::span<const EmbeddedFile> assets,
                                       std::vector<std::string> script_hashes)
    : assets_(assets), policy_(complete_policy(script_hashes)) {}

AssetResponse ApplicationContext::resolve(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* file = find_embedded(assets_, path);
  // Every answer carries the policy: a page that is not found still runs
  // with the bridge injected, so it must not load or run anything else.
  std::vector<std::pair<std::string, std::string>> policy{{"Content-Security-Policy", policy_}};
  if (!file) return AssetResponse{404, "text/plain; charset=utf-8", "", policy};
  auto bytes = file_bytes(*file);
  if (!bytes.ok()) return AssetResponse{500, "text/plain; charset=utf-8", "", policy};
  AssetResponse r{200, content_type_for(path), std::move(bytes).value(), std::move(policy)};
  // The scheme is registered as local, so WebKit fetches module scripts in
  // CORS mode even from their own origin.
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  return r;
}

std::string ApplicationContext::page_url(std::string_view page) {
  std::string url(kPageOrigin);
  url += '/';
  url += page;
  return url;
}

}  // namespace tw
