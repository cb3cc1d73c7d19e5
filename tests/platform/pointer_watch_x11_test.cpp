// The X11 pointer watch on an X server of its own (Xvfb), with presses synthesised through
// XTest onto a window of the test's own: left presses outside the bounds set the flag, presses
// inside (edges included) and other buttons do not, bounds rewritten while the watch runs are
// what it judges by, and stopping ends its thread ("menu-pointer") at once, also right after a
// start. Also the pointer's position. Run under the thread sanitizer with the concurrency tests.

// clang-format off
// gtest before Xlib, whose macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/pointer_watch.h"

namespace {

using namespace std::chrono_literals;

pid_t g_xvfb = -1;

// Starts Xvfb on a display it picks itself and points DISPLAY at it.
bool start_xvfb(std::string& error) {
  int fds[2];
  if (::pipe(fds) != 0) {
    error = "no pipe";
    return false;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    // Its search for a free display is noisy.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (pid < 0 || number.empty()) {
    error = "Xvfb did not start (is it installed?)";
    return false;
  }
  g_xvfb = pid;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

// Threads of this process with the given name.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name ? 1 : 0;
  }
  return n;
}

class PointerWatchX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(start_xvfb(error)) << error;
  }
  static void TearDownTestSuite() {
    if (g_xvfb > 0) {
      ::kill(g_xvfb, SIGTERM);
      ::waitpid(g_xvfb, nullptr, 0);
      g_xvfb = -1;
    }
  }

  void SetUp() override {
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    // Presses land on a window of ours, as they would on another application's.
    const int screen = DefaultScreen(dpy_);
    target_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 1280, 800, 0, 0, 0);
    XSelectInput(dpy_, target_, ButtonPressMask | ButtonReleaseMask);
    XMapWindow(dpy_, target_);
    XSync(dpy_, False);
    pointer_ = platform::make_x11_pointer();
    bounds_->set(100, 100, 200, 200);
  }
  void TearDown() override {
    pointer_.reset();
    if (dpy_) {
      XDestroyWindow(dpy_, target_);
      XCloseDisplay(dpy_);
    }
  }

  void press(int button, int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(dpy_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(dpy_, False);
    drain();
  }
  // The test's own window takes the presses; its queue is kept empty.
  void drain() {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
    }
  }
  // Whether the flag is set within `limit`.
  bool flag_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (flag_->load()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return flag_->load();
  }

  Display* dpy_ = nullptr;
  Window target_ = 0;
  std::unique_ptr<platform::Pointer> pointer_;
  std::shared_ptr<platform::WatchBounds> bounds_ = std::make_shared<platform::WatchBounds>();
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PointerWatchX11, LeftPressesOutsideTheBoundsSetTheFlagAndNothingElseDoes) {
  auto watch = pointer_->watch_outside_presses(bounds_, flag_);
  EXPECT_EQ(threads_named("menu-pointer"), 1);

  struct Case {
    const char* what;
    int button, x, y;
    bool sets;
  };
  const Case cases[] = {
      {"left inside", 1, 150, 150, false},
      {"left on the top-left corner", 1, 100, 100, false},
      {"left on the bottom-right corner", 1, 300, 300, false},
      {"right outside", 3, 20, 20, false},
      {"middle outside", 2, 20, 20, false},
      {"left just past the right edge", 1, 301, 150, true},
      {"left far outside", 1, 900, 700, true},
  };
  for (const Case& c : cases) {
    flag_->store(false);
    press(c.button, c.x, c.y);
    // A press that sets the flag does so at once; one that does not is given ample time.
    EXPECT_EQ(flag_within(c.sets ? 3000ms : 300ms), c.sets) << c.what;
  }

  // Bounds rewritten while the watch runs are the ones it judges by.
  bounds_->set(0, 0, 50, 50);
  flag_->store(false);
  press(1, 20, 20);
  EXPECT_FALSE(flag_within(300ms)) << "inside the new bounds";
  press(1, 150, 150);
  EXPECT_TRUE(flag_within(3000ms)) << "outside the new bounds";

  watch->stop();
  EXPECT_EQ(threads_named("menu-pointer"), 0);
  flag_->store(false);
  press(1, 900, 700);
  EXPECT_FALSE(flag_within(300ms)) << "a stopped watch notes nothing";
}

TEST_F(PointerWatchX11, StoppingRightAfterAStartEndsTheThreadEveryTime) {
  std::thread writer([this] {
    // The user-interface thread's bounds refresh, racing the watches' reads.
    for (int i = 0; i < 2000; ++i) bounds_->set(i % 300, i % 200, 200 + i % 50, 200);
  });
  for (int i = 0; i < 20; ++i) {
    auto watch = pointer_->watch_outside_presses(bounds_, flag_);
    if (i % 2 == 0) press(1, 1000, 700);
    watch.reset();  // the destructor stops it
    EXPECT_EQ(threads_named("menu-pointer"), 0) << "round " << i;
  }
  writer.join();
}

TEST_F(PointerWatchX11, ThePositionIsWhereThePointerIs) {
  XTestFakeMotionEvent(dpy_, -1, 321, 123, CurrentTime);
  XSync(dpy_, False);
  const auto p = pointer_->position();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 321);
  EXPECT_EQ(p->y, 123);
}

TEST(PointerWatchNoDisplay, WithoutADisplayNoPointerOpens) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved ? saved : "";
  ::setenv("DISPLAY", ":65000", 1);
  EXPECT_THROW(platform::make_x11_pointer(), platform::PointerError);
  if (saved)
    ::setenv("DISPLAY", keep.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

}  // namespace
