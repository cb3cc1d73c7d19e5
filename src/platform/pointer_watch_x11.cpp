// The X11 pointer. Its position comes from XQueryPointer on a connection of its own (guarded
// by a mutex). Each watch has two more connections: a control connection, on which it creates
// an XRecord context that records button presses only (no keys, no motion), and a data
// connection, on which the context is enabled and whose replies the watch's thread reads.
// XRecord only observes, so every press still reaches its window. Stopping disables the context
// from the control connection, wakes the thread, waits for it and closes both connections:
// no thread of a watch outlives its stop, so none is left blocked in the X connection at exit.

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/pointer_watch.h"
#include "platform/x11_util.h"

namespace platform {

namespace {

constexpr const char* THREAD_NAME = "menu-pointer";

class X11OutsidePressWatch final : public OutsidePressWatch {
 public:
  X11OutsidePressWatch(std::shared_ptr<const WatchBounds> bounds,
                       std::shared_ptr<std::atomic<bool>> flag)
      : bounds_(std::move(bounds)), flag_(std::move(flag)) {
    if (!bounds_ || !flag_) throw PointerError("a watch needs its bounds and its flag");
    ctl_ = x11::open_display();
    data_ = x11::open_display();
    if (!ctl_ || !data_) {
      release();
      throw PointerError("no X display");
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(ctl_, &major, &minor)) {
      release();
      throw PointerError("the X server lacks XRecord");
    }
    XRecordClientSpec clients = XRecordAllClients;
    XRecordRange* range = XRecordAllocRange();
    if (!range) {
      release();
      throw PointerError("the pointer watch could not be set up");
    }
    range->device_events.first = ButtonPress;
    range->device_events.last = ButtonPress;
    ctx_ = XRecordCreateContext(ctl_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(ctl_, False);
    if (!ctx_ || ::pipe2(wake_, O_CLOEXEC) != 0) {
      release();
      throw PointerError("the pointer watch could not be set up");
    }
    if (!XRecordEnableContextAsync(data_, ctx_, &X11OutsidePressWatch::on_record,
                                   reinterpret_cast<XPointer>(this))) {
      release();
      throw PointerError("the pointer watch could not be started");
    }
    // From here on the data connection belongs to the thread alone.
    thread_ = std::thread([this] { loop(); });
    // Named before the watch is handed out, so the name is there as soon as the watch is.
    pthread_setname_np(thread_.native_handle(), THREAD_NAME);
  }

  ~X11OutsidePressWatch() override { stop(); }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    stop_requested_.store(true);
    XRecordDisableContext(ctl_, ctx_);
    XFlush(ctl_);
    const char b = 1;
    [[maybe_unused]] const auto n = ::write(wake_[1], &b, 1);
    if (thread_.joinable()) thread_.join();
    release();
  }

 private:
  static void on_record(XPointer closure, XRecordInterceptData* d) {
    auto* self = reinterpret_cast<X11OutsidePressWatch*>(closure);
    if (d->category == XRecordFromServer && d->data && d->data_len * 4 >= sizeof(xEvent)) {
      const auto* ev = reinterpret_cast<const xEvent*>(d->data);
      if ((ev->u.u.type & 0x7f) == ButtonPress)
        note_button_press(*self->bounds_, *self->flag_, ev->u.u.detail,
                          ev->u.keyButtonPointer.rootX, ev->u.keyButtonPointer.rootY);
    }
    XRecordFreeData(d);
  }

  void loop() {
    pollfd fds[2] = {{ConnectionNumber(data_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_requested_.load()) {
      XRecordProcessReplies(data_);
      if (stop_requested_.load()) break;
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
    }
  }

  // Frees what the constructor got, in reverse; the thread has ended or never started.
  void release() {
    if (ctx_ && ctl_) {
      XRecordFreeContext(ctl_, ctx_);
      XSync(ctl_, False);
    }
    ctx_ = 0;
    for (int& fd : wake_)
      if (fd >= 0) {
        ::close(fd);
        fd = -1;
      }
    for (Display** d : {&data_, &ctl_})
      if (*d) {
        XCloseDisplay(*d);
        *d = nullptr;
      }
  }

  std::shared_ptr<const WatchBounds> bounds_;
  std::shared_ptr<std::atomic<bool>> flag_;
  Display* ctl_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext ctx_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  bool stopped_ = false;  // the owner's thread only
  std::atomic<bool> stop_requested_{false};
};

class X11Pointer final : public Pointer {
 public:
  X11Pointer() {
    query_ = x11::open_display();
    if (!query_) throw PointerError("no X display");
  }
  ~X11Pointer() override {
    if (query_) XCloseDisplay(query_);
  }

  std::unique_ptr<OutsidePressWatch> watch_outside_presses(
      std::shared_ptr<const WatchBounds> bounds, std::shared_ptr<std::atomic<bool>> flag) override {
    return std::make_unique<X11OutsidePressWatch>(std::move(bounds), std::move(flag));
  }

  std::optional<ScreenPoint> position() override {
    std::lock_guard lock(mutex_);
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    // False: the pointer is on another screen than the default one.
    if (!XQueryPointer(query_, DefaultRootWindow(query_), &root_return, &child, &root_x, &root_y,
                       &win_x, &win_y, &mask))
      return std::nullopt;
    return ScreenPoint{root_x, root_y};
  }

 private:
  std::mutex mutex_;
  Display* query_ = nullptr;
};

// Stands in when there is no display: no watch starts, the position cannot be read.
class NoPointer final : public Pointer {
 public:
  explicit NoPointer(std::string why) : why_(std::move(why)) {}
  std::unique_ptr<OutsidePressWatch> watch_outside_presses(
      std::shared_ptr<const WatchBounds>, std::shared_ptr<std::atomic<bool>>) override {
    throw PointerError(why_);
  }
  std::optional<ScreenPoint> position() override { return std::nullopt; }

 private:
  std::string why_;
};

std::unique_ptr<Pointer>& slot() {
  // Never destroyed, like the keyboard's: exit() must not close a connection other threads
  // may still use.
  static auto* impl = new std::unique_ptr<Pointer>;
  return *impl;
}
std::mutex g_slot_mutex;

}  // namespace

std::unique_ptr<Pointer> make_x11_pointer() {
  return std::make_unique<X11Pointer>();
}

Pointer& pointer() {
  std::lock_guard lock(g_slot_mutex);
  auto& impl = slot();
  if (!impl) {
    try {
      impl = make_x11_pointer();
    } catch (const std::exception& e) {
      impl = std::make_unique<NoPointer>(e.what());
    }
  }
  return *impl;
}

void set_pointer(std::unique_ptr<Pointer> impl) {
  std::lock_guard lock(g_slot_mutex);
  slot() = std::move(impl);
}

}  // namespace platform
