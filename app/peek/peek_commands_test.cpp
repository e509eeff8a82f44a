#include "app/peek/peek_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <set>

#include "app/quick/quick_panel.h"

namespace tw {
namespace {

// The "main thread" of these tests: posted jobs run on the test's thread
// while it waits for a reply.
struct MainQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Job> jobs;
  // The returned function keeps a pointer to this queue, which must outlive whoever posts through
  // it.
  std::function<void(Job)> poster() {
    return [this](Job j) {
      {
        std::lock_guard l(m);
        jobs.push_back(std::move(j));
      }
      cv.notify_all();
    };
  }
  // `done` is looked at only between jobs, so whatever makes it true has to happen inside a posted
  // job. If it came from elsewhere, the wait on an empty queue could last forever.
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::unique_lock l(m);
      cv.wait(l, [&] { return !jobs.empty(); });
      Job j = std::move(jobs.front());
      jobs.pop_front();
      // Unlocked before the job runs: a job may post another, and posting takes the same mutex.
      l.unlock();
      j();
    }
  }
};

// Keeps `built` and `shown` as plain flags and writes showing, hiding and focusing to one log, so
// a test can check their order as well as that they happened.
class RecordingPeekWindow final : public PeekWindowBackend {
 public:
  bool exists() const override { return built; }
  Status build(bool) override {
    built = true;
    return {};
  }
  void set_title(const std::string&) override {}
  void show_item(const PeekItem& item, const std::string&) override {
    shown = true;
    log.push_back("show " + std::to_string(item.seq));
  }
  void hide() override {
    shown = false;
    log.push_back("hide");
  }
  bool caller_is_dark(const std::string&) const override { return false; }
  void focus_caller(const std::string& caller) override { log.push_back("focus " + caller); }

  bool built = false, shown = false;
  std::vector<std::string> log;
};

// Wires the commands to the fakes. `shown_` decides which paths pass the check, by exact text, and
// the other callbacks append to the vectors that the tests read back.
class PeekCommandsTest : public ::testing::Test {
 protected:
  PeekCommandsTest()
      : state_({
            .window = &window_,
            .ensure_shown = [this](const std::string& p) -> Status {
              if (!shown_.count(p)) return Message("error.search.not_shown");
              return {};
            },
            .allow = [this](const std::string& p) -> Status {
              allowed_.push_back(p);
              return {};
            },
            .set_quick_hold = [this](bool on) {
              holds_.push_back(on);
              // Passes the hold on to a real panel when a test has set one; otherwise it is only
              // recorded.
              if (panel_) panel_->set_hold(on);
            },
            .emit_all = [this](const std::string& e, const std::string&) { events_.push_back(e); },
            .showing = {},
        }),
        dispatcher_(main_.poster(), 2) {
    add_peek_commands(dispatcher_, {
                                       .state = &state_,
                                       .post_to_main = main_.poster(),
                                       .read_document = [this](const std::string& path, auto reply) {
                                         // Replies before returning, so the command's wait finds
                                         // its text ready.
                                         documents_.push_back(path);
                                         reply(R"({"kind":"text","blocks":[],"more":false})");
                                         return true;
                                       },
                                   });
  }
  // Stops the dispatcher while the queue, the state and the recording vectors its commands use
  // still exist.
  ~PeekCommandsTest() override { dispatcher_.stop(); }

  // `label` names the page that sends the message. The lambda refers to the local `got`, which is
  // why the function stays until the reply has arrived.
  std::string call(const std::string& message, const std::string& label = "peek") {
    std::optional<std::string> got;
    dispatcher_.dispatch({label}, message, [&](std::string r) { got = std::move(r); });
    main_.run_until([&] { return got.has_value(); });
    return *got;
  }
  // A fault reports malformed arguments; a command that ran and was refused answers with "err"
  // instead.
  static bool is_fault(const std::string& reply) { return reply.starts_with(R"({"fault":)"); }

  // The order matters: `state_` and `dispatcher_` come last, so they are built after the members
  // they refer to and destroyed before them.
  MainQueue main_;
  RecordingPeekWindow window_;
  std::set<std::string> shown_{"/home/me/notes.txt", "/home/me/report.docx"};
  std::vector<std::string> allowed_, events_, documents_;
  std::vector<bool> holds_;
  QuickPanel* panel_ = nullptr;
  PeekState state_;
  Dispatcher dispatcher_;
};

TEST_F(PeekCommandsTest, NativeAreaIsFourNumbersAsAnObjectOrAnArray) {
  struct Case {
    const char* area;
    bool accepted;
  } cases[] = {
      {R"([1, 2, 300, 200])", true},
      {R"({"x": 1, "y": 2, "width": 300, "height": 200})", true},
      {R"({"x": 1.5, "y": -2, "width": 0, "height": 1e300, "dpr": 2})", true},  // others ignored
      {R"([1, 2, 300])", false},
      {R"([1, 2, 300, 200, 5])", false},
      {R"({"x": 1, "y": 2, "width": 300})", false},
      {R"({"x": 1, "y": 2, "width": 300, "height": "200"})", false},
      {R"([1, 2, null, 200])", false},
      {R"("1,2,300,200")", false},
      {R"(null)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    // The row's text is pasted in unquoted, so it is parsed as JSON: the row with quotes inside is
    // a string, the one reading null is a null.
    std::string reply = call(std::string(R"({"cmd":"peek_native","args":{"area":)") + c.area + "}}");
    if (c.accepted) {
      EXPECT_EQ(reply, R"({"ok":null})");
    } else {
      EXPECT_TRUE(is_fault(reply)) << reply;
    }
  }
  // Leaving `area` out is a fault too, not an empty rectangle.
  EXPECT_TRUE(is_fault(call(R"({"cmd":"peek_native","args":{}})")));
  EXPECT_EQ(call(R"({"cmd":"peek_thumbnail","args":{}})"), R"({"ok":null})");
}

// One session told in order: nothing open, refused openings, an opening, a close. The later checks
// depend on the earlier steps, since the records are not cleared between them.
TEST_F(PeekCommandsTest, OpenCurrentDocumentAndClose) {
  EXPECT_EQ(call(R"({"cmd":"peek_current","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(call(R"({"cmd":"peek_document","args":{}})"), R"({"ok":null})");  // nothing open
  // Never opened: the close still tells every page.
  EXPECT_EQ(call(R"({"cmd":"peek_close","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(events_, std::vector<std::string>{"peek-closed"});
  EXPECT_FALSE(window_.built);

  // Not shown, or spelt through "..": the check's error, nothing admitted, no seq.
  for (const char* path : {"/home/me/secret.txt", "/home/me/x/../notes.txt"}) {
    // The second path names a listed file but differs in spelling, and `shown_` compares text.
    // `caller` is extra for allow_preview, which still gets as far as the check.
    std::string args = std::string(R"({"path":")") + path + R"(","caller":"main"})";
    EXPECT_EQ(call(R"({"cmd":"peek_open","args":)" + args + "}", "quick"),
              R"({"err":{"key":"error.search.not_shown"}})");
    EXPECT_EQ(call(R"({"cmd":"allow_preview","args":)" + args + "}"),
              R"({"err":{"key":"error.search.not_shown"}})");
  }
  EXPECT_TRUE(allowed_.empty());
  EXPECT_FALSE(window_.built);
  // A missing `caller` and a `path` that is a number are faults, found before any check of the
  // path.
  EXPECT_TRUE(is_fault(call(R"({"cmd":"peek_open","args":{"path":"/home/me/notes.txt"}})")));
  EXPECT_TRUE(is_fault(call(R"({"cmd":"allow_preview","args":{"path":7}})")));

  EXPECT_EQ(call(R"({"cmd":"allow_preview","args":{"path":"/home/me/notes.txt"}})"), R"({"ok":null})");
  EXPECT_EQ(call(R"({"cmd":"peek_open","args":{"path":"/home/me/report.docx","caller":"quick"}})", "quick"),
            R"({"ok":null})");
  // The number is 1, so neither the refusals nor allow_preview used one up. Focus goes back to the
  // caller after the item is shown.
  EXPECT_EQ(window_.log, (std::vector<std::string>{"show 1", "focus quick"}));
  EXPECT_EQ(holds_, std::vector<bool>{true});
  EXPECT_EQ(call(R"({"cmd":"peek_current","args":{}})"),
            R"({"ok":{"seq":1,"path":"/home/me/report.docx","name":"report.docx","native":false,"from_internet":false}})");
  EXPECT_EQ(call(R"({"cmd":"peek_document","args":{}})"), R"({"ok":{"kind":"text","blocks":[],"more":false}})");
  // One entry: the request made while nothing was open did not reach the reader.
  EXPECT_EQ(documents_, std::vector<std::string>{"/home/me/report.docx"});

  EXPECT_EQ(call(R"({"cmd":"peek_close","args":{}})"), R"({"ok":null})");
  // Closing releases the hold that the opening took.
  EXPECT_EQ(holds_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(window_.shown);
  EXPECT_EQ(call(R"({"cmd":"peek_current","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(call(R"({"cmd":"peek_document","args":{}})"), R"({"ok":null})");
}

// Just enough of a quick panel window to show and hide it.
class PanelWindow final : public QuickWindowBackend {
 public:
  bool exists() const override { return true; }
  Status build() override { return {}; }
  void destroy() override {}
  std::optional<bool> visible() const override { return shown; }
  // Focus follows visibility, so the panel counts as focused until it is hidden.
  bool focused() const override { return shown; }
  std::optional<PanelMonitor> monitor_under_pointer() const override { return std::nullopt; }
  std::optional<PanelMonitor> primary_monitor() const override { return std::nullopt; }
  void move(PanelOrigin) override {}
  void resize(double, double) override {}
  void remember_active_window() override {}
  void restore_active_window() override {}
  void show_and_focus() override { shown = true; }
  void focus() override {}
  void hide() override { shown = false; }
  void set_keep_above(bool) override {}
  bool popup_menu(const std::array<std::string, 4>&, std::optional<std::string>&) override { return false; }
  bool main_window_visible() const override { return false; }
  bool main_window_exists() const override { return false; }
  // Starts visible, which spares the test from opening the panel first.
  bool shown = true;
};

// Covers the loop between the two windows: an opening from "quick" makes the state set the panel's
// hold, and hiding the panel calls back into the state, which closes the preview and clears that
// hold.
TEST_F(PeekCommandsTest, HidingTheQuickPanelClosesThePreviewAndReleasesItsHold) {
  PanelWindow windows;
  QuickPanelOptions options;
  options.windows = &windows;
  // Called directly, not through the command: hide() runs on the test's own thread, and a command
  // would have to wait for that same thread.
  options.close_peek = [this] { state_.close(); };
  options.post_to_main = main_.poster();
  QuickPanel panel(std::move(options));
  // Set before the opening below, or the hold would be recorded without reaching the panel.
  panel_ = &panel;

  ASSERT_EQ(call(R"({"cmd":"peek_open","args":{"path":"/home/me/notes.txt","caller":"quick"}})", "quick"),
            R"({"ok":null})");
  EXPECT_TRUE(panel.held());
  panel.focus_lost();  // a click into the preview: the held panel stays
  EXPECT_TRUE(windows.shown);

  panel.hide();
  EXPECT_FALSE(windows.shown);
  EXPECT_FALSE(panel.held());
  EXPECT_FALSE(window_.shown);
  EXPECT_FALSE(state_.current());
  // Exactly one event, although the close started from the panel and came back to it through the
  // hold.
  EXPECT_EQ(events_, std::vector<std::string>{"peek-closed"});
  // The panel is a local and dies before the fixture does, so the pointer must not outlast it.
  panel_ = nullptr;
}

}  // namespace
}  // namespace tw
