// The X11 probes against a virtual X server (Xvfb) of the test's own, and
// without any display at all. A test plays the window manager by setting
// the root window's stacking list itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>

#include "platform/probes/probes.h"

extern char** environ;

namespace tw {
namespace {

TEST(X11Probes, NoDisplayMeansNoInformation) {
  // Copied, because the pointer from getenv may not survive unsetenv. An unset and an empty
  // variable look the same here, and both are left unset at the end.
  std::string old = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  auto probes = make_linux_probes();
  EXPECT_TRUE(probes->active_displays().empty());
  EXPECT_FALSE(probes->any_display_mirrored());
  EXPECT_EQ(probes->idle_seconds(), std::nullopt);
  EXPECT_EQ(probes->fullscreen_front_window(), std::nullopt);
  EXPECT_EQ(probes->pointer_location(), std::nullopt);
  DisplayId id = 1;
  // Even without a server there is one rectangle per id, an empty one.
  EXPECT_EQ(probes->display_bounds(std::span(&id, 1)), (std::vector<Rect>{Rect{}}));
  if (!old.empty()) ::setenv("DISPLAY", old.c_str(), 1);
}

// Owns one server process for as long as the object lives. The server picks a free display number
// itself and reports it through a pipe, so reading that number also waits for the server to be up.
// On any failure display() stays empty.
class Xvfb {
 public:
  Xvfb() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    int p[2];
    if (::pipe(p) != 0) return;
    // The child has to inherit this descriptor under the same number, which is why the pipe is
    // made without close-on-exec.
    std::string fd = std::to_string(p[1]);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                          "-nolisten",     "tcp",        "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, p[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[1]);
    if (rc != 0) {
      // posix_spawn leaves the pid unspecified on failure, and the destructor acts on any positive
      // value.
      pid_ = 0;
      ::close(p[0]);
      return;
    }
    // The server writes the number and the line feed separately, and gives
    // up when the second write fails: read to the end of the line.
    std::string line;
    // The loop below also stops at end of file. That arrives if the server dies early, since the
    // parent's own write end is already closed.
    char c = 0;
    while (::read(p[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(p[0]);
    // A number without its line feed may be cut short and name another display. A full line "99"
    // gives ":99".
    if (!line.empty() && c == '\n') display_ = ":" + line;
  }
  ~Xvfb() {
    // kill with pid 0 would signal the test's own process group.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// Each test gets a new fixture object and so a server of its own. The test changes the server's
// state over `conn_`, while the probes look at it over their own connection, found through
// DISPLAY. That variable must therefore be set before the probes are made.
class X11ProbesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    conn_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    // xcb_connect does not return null on failure. It returns a connection in an error state,
    // which still has to be disconnected.
    ASSERT_FALSE(xcb_connection_has_error(conn_)) << xvfb_.display() << " error " << xcb_connection_has_error(conn_);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    probes_ = make_linux_probes();
  }
  void TearDown() override {
    // Runs after a skipped SetUp too, when no connection was made.
    if (conn_) xcb_disconnect(conn_);
  }

  xcb_atom_t atom(const char* name) {
    // The 0 asks the server to create the atom if it does not exist, which is needed here because
    // no window manager has done so.
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = r->atom;
    free(r);
    return a;
  }
  xcb_window_t window(int16_t x, int16_t y, uint16_t w, uint16_t h) {
    xcb_window_t id = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, root_, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(conn_, id);
    return id;
  }
  // Replaces the whole property, so an empty list clears earlier values. The length counts 32-bit
  // items, not bytes.
  void set_atoms(xcb_window_t w, const char* property, xcb_atom_t type, std::vector<uint32_t> values) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32, uint32_t(values.size()),
                        values.data());
  }
  // Requests are only queued until something flushes them. Waiting for the reply to this one shows
  // that the server has handled all earlier ones, so another connection will see their effect.
  void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

  // Declared before `probes_` and so destroyed after it: the server outlives the probes that talk
  // to it.
  Xvfb xvfb_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  std::unique_ptr<ActivityProbes> probes_;
};

TEST_F(X11ProbesTest, DisplaysPointerAndIdle) {
  auto ids = probes_->active_displays();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(probes_->display_bounds(ids), (std::vector<Rect>{{0, 0, 1280, 800}}));
  EXPECT_FALSE(probes_->any_display_mirrored());
  xcb_warp_pointer(conn_, XCB_NONE, root_, 0, 0, 0, 0, 10, 20);
  sync();
  // X counts y from the top, the probes from the bottom: 800 - 20 = 780.
  EXPECT_EQ(probes_->pointer_location(), (Point{10, 780}));
  auto idle = probes_->idle_seconds();
  ASSERT_TRUE(idle);
  EXPECT_GE(*idle, 0.0);
}

TEST_F(X11ProbesTest, FrontWindowCoveringTheDisplay) {
  EXPECT_EQ(probes_->fullscreen_front_window(), std::nullopt);  // no stacking list yet
  xcb_window_t full = window(0, 0, 1280, 800);
  xcb_window_t small = window(100, 100, 300, 200);
  set_atoms(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {full});
  sync();
  EXPECT_EQ(probes_->fullscreen_front_window(), (Rect{0, 0, 1280, 800}));

  // The list runs from bottom to top, so `small` is now in front. It covers too little and hides
  // `full`.
  set_atoms(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {full, small});
  sync();
  EXPECT_EQ(probes_->fullscreen_front_window(), std::nullopt);

  // A floating window on top (like the pet's) is passed over.
  set_atoms(small, "_NET_WM_STATE", XCB_ATOM_ATOM, {atom("_NET_WM_STATE_ABOVE")});
  sync();
  EXPECT_EQ(probes_->fullscreen_front_window(), (Rect{0, 0, 1280, 800}));

  // So is a dock, and a window that has gone away.
  set_atoms(small, "_NET_WM_STATE", XCB_ATOM_ATOM, {});
  // The state list was emptied just above, so only the type can cause `small` to be passed over
  // now.
  set_atoms(small, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DOCK")});
  set_atoms(root_, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {full, small, 0x7fffff});
  sync();
  EXPECT_EQ(probes_->fullscreen_front_window(), (Rect{0, 0, 1280, 800}));
}

}  // namespace
}  // namespace tw
