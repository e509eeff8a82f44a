/*
 * Exercises PeekState against a window double that records what it is told, with callbacks that
 * log into the fixture's vectors. The path steers the outcome: one containing "hidden" fails the
 * shown check and one containing "fifo" fails the allowance, while the double's fail flag breaks
 * the build. The tests then compare the logs, the item and its seq after openings, closes,
 * failures and two racing threads.
 */
#include "app/peek/peek_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw {
namespace {

class FakePeekWindow final : public PeekWindowBackend {
 public:
  bool exists() const override { return built; }
  Status build(bool d) override {
    // Returns before built is set, so exists() stays false and the next opening tries to build
    // again.
    if (fail) return Message("error.unknown").with("detail", "no display");
    built = true;
    dark = d;
    return {};
  }
  void set_title(const std::string& t) override { title = t; }
  void show_item(const PeekItem& item, const std::string& caller) override {
    shown = true;
    beside = caller;
    // The document reader, asked now, must name the file the page shows.
    if (state && state->current_path() != item.path) ++mismatches;
    items.push_back(item.seq);
  }
  void hide() override { shown = false; }
  bool caller_is_dark(const std::string& caller) const override { return caller == "main" && main_dark; }
  void focus_caller(const std::string& caller) override { focused = caller; }

  bool built = false, fail = false, dark = false, main_dark = false, shown = false;
  std::string title, focused, beside;
  std::vector<uint64_t> items;
  PeekState* state = nullptr;
  std::atomic<int> mismatches{0};
};

TEST(PeekName, LastComponentAsText) {
  EXPECT_EQ(peek_name("/home/me/report.docx"), "report.docx");
  EXPECT_EQ(peek_name("/home/me/Makefile"), "Makefile");
  EXPECT_EQ(peek_name("/"), "");
  EXPECT_EQ(peek_name("/home/me/.."), "");
  // The lone byte ff is not valid UTF-8 and becomes U+FFFD, the three bytes ef bf bd; the text
  // around it is kept.
  EXPECT_EQ(peek_name("/home/me/bad\xff.txt"), "bad\xef\xbf\xbd.txt");
}

class PeekStateTest : public ::testing::Test {
 protected:
  PeekState make() {
    // Returned as a temporary that is built in place, since PeekState holds mutexes and cannot be
    // moved. The callbacks capture the fixture, which must outlive the state.
    return PeekState({
        .window = &window,
        .ensure_shown = [this](const std::string& p) -> Status {
          if (p.find("hidden") != std::string::npos) return Message("error.search.not_shown");
          return {};
        },
        .allow = [this](const std::string& p) -> Status {
          if (p.find("fifo") != std::string::npos) return Message("error.unknown").with("detail", "not a regular file");
          return {};
        },
        .set_quick_hold = [this](bool on) { holds.push_back(on); },
        .emit_all = [this](const std::string& e, const std::string&) { events.push_back(e); },
        .showing = [this](const std::optional<std::string>& p) { showing.push_back(p.value_or("none")); },
    });
  }
  FakePeekWindow window;
  std::vector<bool> holds;
  std::vector<std::string> events;
  std::vector<std::string> showing;
};

TEST_F(PeekStateTest, OpeningsCountAcrossClosesAndFailuresUseNoSeq) {
  PeekState state = make();
  auto refused = state.open("/home/me/hidden.txt", "quick");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().key(), "error.search.not_shown");
  auto unsafe = state.open("/home/me/fifo", "quick");
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error().key(), "error.search.preview_failed");
  EXPECT_EQ(*unsafe.error().param("detail"), "not a regular file");
  // Both refusals came from admit(), before show_admitted() could raise the hold.
  EXPECT_TRUE(holds.empty());

  window.main_dark = true;
  ASSERT_TRUE(state.open("/home/me/notes.txt", "main").ok());
  EXPECT_TRUE(window.dark);
  EXPECT_EQ(window.title, "notes.txt");
  EXPECT_EQ(window.beside, "main");
  EXPECT_EQ(window.focused, "main");
  EXPECT_EQ(state.current()->to_json().dump(),
            R"({"seq":1,"path":"/home/me/notes.txt","name":"notes.txt","native":false,"from_internet":false})");

  state.close();
  EXPECT_FALSE(state.current());
  EXPECT_FALSE(window.shown);
  ASSERT_TRUE(state.open("/home/me/a.txt", "quick").ok());
  // The refusals took no number and close() does not reset the counter: notes.txt was 1, so this
  // is 2.
  EXPECT_EQ(state.current()->seq, 2u);
  EXPECT_EQ(window.beside, "quick");
  // A single entry, because the earlier opening and close for "main" left the hold alone.
  EXPECT_EQ(holds, std::vector<bool>{true});
  state.close();
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));
  state.close();  // nothing open: still tells the pages
  EXPECT_EQ(events, (std::vector<std::string>{"peek-closed", "peek-closed", "peek-closed"}));
  // The PDF drawings follow the file shown; refused openings change nothing.
  EXPECT_EQ(showing, (std::vector<std::string>{"/home/me/notes.txt", "none", "/home/me/a.txt", "none", "none"}));
}

TEST_F(PeekStateTest, AWindowThatCannotBeBuiltReleasesTheHold) {
  PeekState state = make();
  window.fail = true;
  auto failed = state.open("/home/me/a.txt", "quick");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().key(), "error.search.preview_failed");
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));
  EXPECT_FALSE(state.current());
  // The build fails before the showing callback is reached.
  EXPECT_TRUE(showing.empty());
  window.fail = false;
  ASSERT_TRUE(state.open("/home/me/a.txt", "quick").ok());
  // The failed attempt returned before taking a number, so the first success still gets 1.
  EXPECT_EQ(state.current()->seq, 1u);
}

TEST_F(PeekStateTest, ConcurrentOpeningsLeaveOneConsistentItem) {
  PeekState state = make();
  // Lets show_item() call current_path() in the middle of an opening. This needs mutex_ to be free
  // by then: if it were still held, the same thread would lock it twice.
  window.state = &state;
  auto opener = [&](const std::string& path) {
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(state.open(path, "main").ok());
  };
  std::thread a(opener, "/home/me/a.txt"), b(opener, "/home/me/b.txt");
  a.join();
  b.join();
  EXPECT_EQ(window.mismatches, 0);
  // Two threads of 300 openings each, counted from 1, end at 600; a lost increment would end
  // lower.
  EXPECT_EQ(state.current()->seq, 600u);
  // Either thread may finish last, so the path is checked against the item and not against a fixed
  // name.
  EXPECT_EQ(state.current_path(), state.current()->path);
}

}  // namespace
}  // namespace tw
