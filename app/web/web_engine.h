// The web engine as the rest of the program sees it: webviews for the
// windows, the delivery of events to their pages, and the app's own schemes.
// The engine (WebKit and everything it brings) lives in a shared object of
// its own that is loaded when the first window needs it, so a start in the
// tray maps none of it. Nothing here names a WebKit type; a view is a GTK
// widget. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GInputStream GInputStream;
typedef struct _GdkRGBA GdkRGBA;

namespace tw {

class ApplicationContext;

// A request on one of the app's schemes, answered once: before the handler
// that receives it returns, or later on the main thread through keep().
class SchemeRequest {
 public:
  virtual ~SchemeRequest() = default;
  // "GET" when the engine names none.
  virtual std::string method() const = 0;
  // The path as requested, still percent-encoded.
  virtual std::string path() const = 0;
  virtual std::optional<std::string> header(const char* name) const = 0;
  // The query after "?", still percent-encoded; none without one.
  virtual std::optional<std::string> query() const = 0;
  // The same request, kept open after the handler returns, to be finished
  // later on the main thread (and dropped there).
  virtual std::unique_ptr<SchemeRequest> keep() = 0;
  // The answer: a "Content-Type" among the headers also sets the type. The
  // body is taken (nullptr for an empty one); `length` is its size in bytes.
  virtual void finish(int status, const std::vector<std::pair<std::string, std::string>>& headers, GInputStream* body,
                      int64_t length) = 0;
};

class WebEngine {
 public:
  // A call from a page: the window label of the page, the call's text, and
  // the function that answers it (exactly once, on the main thread).
  using CallHandler =
      std::function<void(const std::string& label, std::string call, std::function<void(std::string)> reply)>;
  // A pet form file for the "mibo" scheme: its bytes, content type and
  // caching (installed forms can change under the same address).
  struct FormFile {
    std::string body;
    std::string content_type;
    std::string cache_control;
  };
  // Reads a pet form file for the "mibo" scheme; nothing when absent.
  using FormFileReader = std::function<std::optional<FormFile>(const std::string& form, const std::string& file)>;
  // Answers the "asset" scheme; without one every request is not found.
  using SchemeHandler = std::function<void(SchemeRequest& request)>;

  virtual ~WebEngine() = default;

  // A new webview for the window with this label, with the bridge in place,
  // loading the page ("index.html", "notice.html?kind=..."), drawn over the
  // background colour when one is given. The view is floating; the window
  // it is packed into owns it. Null when it could not be made.
  virtual GtkWidget* create_view(const std::string& label, std::string_view page,
                                 const GdkRGBA* background = nullptr) = 0;
  // The colour a view this engine made draws where its page paints nothing.
  virtual void set_background(GtkWidget* view, const GdkRGBA& background) = 0;
  // Delivers an event to every page, or to the pages of one window.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  // Runs a script in the page of a view this engine made; its result is
  // dropped.
  virtual void run_script(GtkWidget* view, std::string_view script) = 0;
  virtual void set_form_file_reader(FormFileReader reader) = 0;
  virtual void set_asset_handler(SchemeHandler handler) = 0;
  // Called when an automation session (WebDriver) asks for a browsing
  // context; answers the view it should drive.
  virtual void set_automation_view_provider(std::function<GtkWidget*()> provider) = 0;
};

// What an engine is made with. The context outlives the engine.
struct WebEngineSetup {
  const ApplicationContext* context = nullptr;
  std::filesystem::path data_dir;
  WebEngine::CallHandler on_call;
  bool allow_automation = false;
};

// The function the engine's shared object exports under kWebEngineEntry; the
// caller owns the engine it returns (null when it could not be made). The
// name carries the version of this interface: change both together.
using WebEngineEntry = WebEngine* (*)(const WebEngineSetup* setup);
inline constexpr const char* kWebEngineEntry = "tidewell_web_engine_v2";
// The shared object's file name, in the program's private folder.
inline constexpr const char* kWebEngineLibrary = "libtidewell-web.so";

}  // namespace tw
