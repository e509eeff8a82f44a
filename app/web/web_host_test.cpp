// Loads pages into a real webview and talks to them through the bridge: the
// page scheme, the content policy, calls with their three kinds of reply, and
// events. Needs a display; skipped without one.
#include "app/web/web_host.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "app/web/main_thread.h"
#include "app/web/testing/webview_test_util.h"
#include "core/json.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Gives the source expression by which a content policy allows one script: the SHA-256 of its text
// in base64, with a prefix and in single quotes. One changed byte gives another hash, so the text
// hashed must be exactly the text served.
std::string csp_hash(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 takes 4 characters for every 3 bytes begun, plus the NUL that EVP_EncodeBlock writes:
  // 32 digest bytes need 4 * 11 + 1 = 45. Resizing to the returned length, 44, drops the NUL.
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, len));
  return "'sha256-" + b64 + "'";
}

const std::string kPage =
    "<!doctype html><html><head><meta charset=utf-8>"
    "<link rel=stylesheet href=/assets/app-1.css>"
    "<script type=module src=/assets/app-1.js></script></head><body><p id=s>-</p></body></html>";
// The page script imports a second module, as the real bundles do.
const std::string kScript = "import { mark } from './lib-1.js';\nmark('loaded');\n";
// mark is called only from kScript, so window.__marked is set once both modules have loaded and
// run.
const std::string kLib =
    "export function mark(v) { document.getElementById('s').textContent = v; window.__marked = v; }\n";

const std::string kStyle = "body { display: grid; }\n";

// Points into the string without copying it, so the string must stay alive and unchanged while the
// pointer is in use; the constants above do.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Stands for the IPC worker pool: answers calls on a thread of its own,
// posting each answer to the main thread and dropping its copy of the reply
// function where it is, as the dispatcher's workers do.
class Courier {
 public:
  Courier() : thread_([this] { run(); }) {}
  // Jobs still queued are run before the thread ends: closing_ only ends the wait, and run()
  // returns once the queue is empty.
  ~Courier() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void carry(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The condition is tested under the lock before sleeping, so a job queued before the wait
      // began is not missed.
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The lock is let go while the job runs, so carry() can queue more in the meantime.
      lock.unlock();
      job();
      // Destroys what the job captured here, on this thread and outside the lock. Otherwise the
      // captures would go at the end of the loop body, with the mutex held again.
      job = nullptr;
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  // Declared last, so that the mutex, the queue and the flag are constructed before run() starts
  // to use them.
  std::thread thread_;
};

struct WebHostPage : ::testing::Test {
  EmbeddedFile files[4] = {
      {"/assets/app-1.css", bytes(kStyle), kStyle.size(), kStyle.size(), false},
      {"/assets/app-1.js", bytes(kScript), kScript.size(), kScript.size(), false},
      {"/assets/lib-1.js", bytes(kLib), kLib.size(), kLib.size(), false},
      {"/index.html", bytes(kPage), kPage.size(), kPage.size(), false},
  };
  // The order of these members matters: the host is built on a reference to the context, the
  // context on a span over files, and members are destroyed in reverse order.
  std::unique_ptr<ApplicationContext> context;
  std::unique_ptr<WebHost> host;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  fs::path data;
  std::deque<std::string> calls;
  std::unique_ptr<Courier> courier = std::make_unique<Courier>();

  void SetUp() override {
    // A skip here leaves window, host and data empty, and TearDown still runs, which is why it
    // checks them.
    if (!getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    mark_main_thread();
    // The locale the bridge passes on as the preferred languages.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // The page is to see the LANGUAGE list first and LANG after it: ko-KR, en-GB, ja-JP. LC_ALL
    // and LC_MESSAGES would take precedence over LANG, so they are unset.
    setenv("LANG", "ja_JP.UTF-8", 1);
    setenv("LANGUAGE", "ko_KR:en_GB", 1);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-webhost-XXXXXX";
    data = mkdtemp(tmpl);
    context = std::make_unique<ApplicationContext>(
        std::span<const EmbeddedFile>(files), std::vector<std::string>{csp_hash(kScript), csp_hash(kLib)});
    host = std::make_unique<WebHost>(
        *context, data,
        [this](const std::string& label, std::string call, std::function<void(std::string)> reply) {
          // Logged as raw text before parsing, so the tests can compare what the page sent,
          // members in the page's own order.
          calls.push_back(label + " " + call);
          Json c = parse_json(call).value();
          std::string cmd = c["cmd"];
          if (cmd == "echo") reply("{\"ok\":" + to_json_text(c["args"]) + "}");
          else if (cmd == "fail") reply(R"({"err":{"key":"error.module.not_found","params":{"id":"x"}}})");
          else if (cmd == "emit") {
            reply(R"({"ok":null})");
            host->emit("ping", R"({"n":1})");
          } else if (cmd == "never") {
            // dropped without a reply
          } else if (cmd == "worker") {
            // n is copied out because the parsed call is gone when the job runs. The job and the
            // posted function each hold a copy of reply, and the job's copy is dropped on the
            // courier's thread.
            courier->carry([reply, n = c["args"]["n"].get<int>()] {
              post_to_main([reply, n] { reply("{\"ok\":" + std::to_string(n) + "}"); });
            });
          } else if (cmd == "worker_never") {
            // The capture alone keeps a copy of reply, which goes unanswered when the courier
            // destroys the job; it may well be the last copy.
            courier->carry([reply] {});
          } else {
            reply(R"({"fault":"unknown command )" + cmd + "\"}");
          }
        },
        false);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view = host->create_view("main", "index.html");
    g_object_set(webkit_web_view_get_settings(view), "enable-write-console-messages-to-stdout", TRUE, nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, int reason, gpointer) {
                       ADD_FAILURE() << "web process ended: " << reason;
                     }), nullptr);
    testing::wait_until_loaded(view);
    // Polls every 20 ms until the page script has left its mark. Results come back as JSON text,
    // so a string keeps its double quotes in the comparison.
    ASSERT_EQ(eval("return await new Promise(r => { const t = () => window.__marked ? r(window.__marked) : "
                   "setTimeout(t, 20); t(); })"),
              R"("loaded")");
  }

  void TearDown() override {
    // Joined first, so that no job is queued or running on the courier while the rest goes. The
    // window, which holds the view, is destroyed before the host that made the view.
    courier.reset();
    if (window) gtk_widget_destroy(window);
    host.reset();
    if (!data.empty()) fs::remove_all(data);
  }

  // Runs an async function body in the page and returns its result as JSON.
  std::string eval(const std::string& body) {
    return testing::run_script(view, body);
  }
};

// The reply's one member decides the outcome: ok resolves with its value, err rejects with its
// object, fault rejects with its text. When every copy of reply is dropped unanswered, the call
// rejects with a fixed text.
TEST_F(WebHostPage, CallsResolveOrRejectWithTheRightValues) {
  // Sent as b, a and returned as a, b, because the handler parses the arguments and a parsed
  // object holds its members in byte order. The logged call checked below still has b first.
  EXPECT_EQ(eval("return await window.__tidewell.invoke('echo', {b: [1, 'x'], a: null})"),
            R"({"a":null,"b":[1,"x"]})");
  // Arguments left out reach the handler as an empty object, not as null.
  EXPECT_EQ(eval("return await window.__tidewell.invoke('echo')"), "{}");
  // Both sides are parsed, so the order of the members does not count.
  EXPECT_EQ(parse_json(eval("try { await window.__tidewell.invoke('fail', {}); return 'resolved'; } catch (e) { "
                           "return e; }")).value(),
            parse_json(R"({"key":"error.module.not_found","params":{"id":"x"}})").value());
  EXPECT_EQ(eval("try { await window.__tidewell.invoke('nope', {}); } catch (e) { return typeof e + ':' + e; }"),
            R"("string:unknown command nope")");
  EXPECT_EQ(eval("try { await window.__tidewell.invoke('never', {}); } catch (e) { return e; }"),
            R"("the command gave no reply")");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), R"(main {"cmd":"echo","args":{"b":[1,"x"],"a":null}})");

  // The page's own window takes the theme it shows; anything but light or
  // dark is the desktop's.
  calls.clear();
  // The fixture's handler answers set_window_theme with a fault, so each rejection is caught to
  // let the loop reach the next theme.
  eval("for (const t of ['dark', 'light', 'system', null]) await window.__tidewell.window.setTheme(t).catch(() => {});");
  EXPECT_EQ(calls, (std::deque<std::string>{R"(main {"cmd":"set_window_theme","args":{"theme":"dark"}})",
                                            R"(main {"cmd":"set_window_theme","args":{"theme":"light"}})",
                                            R"(main {"cmd":"set_window_theme","args":{"theme":null}})",
                                            R"(main {"cmd":"set_window_theme","args":{"theme":null}})"}));
}

// Many calls in flight, answered (or dropped unanswered) from another thread:
// the web engine's objects must still be freed on the main thread, or its
// allocator aborts the process. TIDEWELL_IPC_STRESS_ROUNDS makes the run
// longer for the stress script.
TEST_F(WebHostPage, CallsAnsweredFromAnotherThreadFreeEngineObjectsOnTheMainThread) {
  const char* env = getenv("TIDEWELL_IPC_STRESS_ROUNDS");
  // atoi gives 0 for text that is not a number; max keeps at least one round.
  int rounds = env ? std::max(1, atoi(env)) : 4;
  // The final count is compared with this one, so releases during earlier tests do not matter.
  size_t before = web_objects_released_off_main();
  for (int round = 0; round < rounds; ++round) {
    // Each round has 500 calls in flight. Those with i = 9, 19, ... 499, 50 in all, are dropped
    // unanswered, and the other 450 answer with their own i. Promise.all keeps the order of the
    // calls, so an answer that went to the wrong call shows up.
    EXPECT_EQ(eval("const calls = []; for (let i = 0; i < 500; i++) calls.push(i % 10 === 9 ? "
                   "window.__tidewell.invoke('worker_never', {}).catch(e => e) : "
                   "window.__tidewell.invoke('worker', {n: i})); const out = await Promise.all(calls); "
                   "return out.every((v, i) => i % 10 === 9 ? v === 'the command gave no reply' : v === i);"),
              "true")
        << "round " << round;
  }
  // Let every freed value's notice arrive before counting.
  courier.reset();
  // The courier's thread is joined by now and posts nothing more; this runs pending work without
  // blocking until an iteration finds none.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(web_objects_released_off_main(), before);
}

// The first listener stops itself while it is being called, and must still get its payload
// through.
TEST_F(WebHostPage, EventsReachListenersUntilTheyStopListening) {
  EXPECT_EQ(eval("return await new Promise(r => { const stop = window.__tidewell.listen('ping', p => { stop(); "
                 "r(p); }); window.__tidewell.invoke('emit', {}); })"),
            R"({"n":1})");
  // The event is emitted after the reply, so the page waits 200 ms for it to arrive. The first
  // event raises n to 1; the second is emitted after stop() and must not count.
  EXPECT_EQ(eval("let n = 0; const stop = window.__tidewell.listen('ping', () => n++); "
                 "await window.__tidewell.invoke('emit', {}); await new Promise(r => setTimeout(r, 200)); stop(); "
                 "await window.__tidewell.invoke('emit', {}); await new Promise(r => setTimeout(r, 200)); return n;"),
            "1");
}

// A body is display: block by default, so grid shows that kStyle was loaded and applied.
TEST_F(WebHostPage, EmbeddedStyleSheetsApply) {
  EXPECT_EQ(eval("return getComputedStyle(document.body).display;"), R"("grid")");
}

TEST_F(WebHostPage, ThePolicyRefusesScriptsThatAreNotEmbedded) {
  EXPECT_EQ(eval("const s = document.createElement('script'); s.textContent = 'window.__inline = 1'; "
                 "document.head.appendChild(s); await new Promise(r => setTimeout(r, 100)); "
                 "return window.__inline === undefined;"),
            "true");
  // Either event settles the promise, so the result tells a refused script from one that ran.
  EXPECT_EQ(eval("const s = document.createElement('script'); s.src = 'https://example.invalid/x.js'; "
                 "return await new Promise(r => { s.onerror = () => r('refused'); s.onload = () => r('ran'); "
                 "document.head.appendChild(s); });"),
            R"("refused")");
  // The bridge object cannot be replaced by a page script.
  EXPECT_EQ(eval("try { window.__tidewell = null; } catch (e) {} return typeof window.__tidewell.invoke;"),
            R"("function")");
}

TEST_F(WebHostPage, APageThatIsNotFoundIsUnderThePolicyToo) {
  // It still gets the bridge, so it must not run scripts of its own either.
  webkit_web_view_load_uri(view, "tidewell://localhost/no-such-page.html");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both conditions are checked, so the loop does not end on the idle state of the old page. After
  // 20 seconds it stops waiting and the checks below run on whatever is loaded.
  while ((webkit_web_view_is_loading(view) ||
          std::string_view(webkit_web_view_get_uri(view)) != "tidewell://localhost/no-such-page.html") &&
         std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, TRUE);
  }
  EXPECT_EQ(eval("const s = document.createElement('script'); s.textContent = 'window.__inline = 1'; "
                 "document.head.appendChild(s); await new Promise(r => setTimeout(r, 100)); "
                 "return [typeof window.__tidewell, window.__inline === undefined];"),
            R"(["object",true])");
}

TEST_F(WebHostPage, PagesGetTheShellsPreferredLanguages) {
  EXPECT_EQ(eval("return window.__tidewell.languages;"), R"(["ko-KR","en-GB","ja-JP"])");
  EXPECT_EQ(eval("return Object.isFrozen(window.__tidewell.languages);"), "true");
}

TEST_F(WebHostPage, NavigationAwayFromTheAppIsRefused) {
  eval("location.href = 'https://example.invalid/'; return 1;");
  // No event is awaited here, so the main loop is turned for the full 500 ms to give a navigation
  // time to happen.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "tidewell://localhost/index.html");
}

TEST(MiboRequest, SplitsDecodedPaths) {
  using P = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(mibo_request("/tabby%2Fform.json"), P({"tabby", "form.json"}));
  EXPECT_EQ(mibo_request("/tabby/form.json"), P({"tabby", "form.json"}));
  // Leading slashes are dropped, however many there are.
  EXPECT_EQ(mibo_request("///tabby%2Fform.json"), P({"tabby", "form.json"}));
  // Only the first slash after the name splits; later ones stay in the second part.
  EXPECT_EQ(mibo_request("/tabby%2Fwalk%2F0"), P({"tabby", "walk/0"}));
  // With no slash after the name there is no second part, and so no pair.
  EXPECT_EQ(mibo_request("/tabby"), std::nullopt);
  EXPECT_EQ(mibo_request(""), std::nullopt);
  // %ff decodes to a byte that is not valid UTF-8, which is replaced by U+FFFD, the bytes EF BF
  // BD.
  EXPECT_EQ(mibo_request("/%ff%2Fx"), P({"\xEF\xBF\xBD", "x"}));
}

}  // namespace
}  // namespace tw
