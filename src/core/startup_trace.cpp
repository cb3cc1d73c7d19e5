// The start-up map trace: an opt-in record of what happens to the root window while the program
// comes up (shows, hides, exposure, and the window-manager calls made on it), for the rare case
// where the toolbar vanishes or never appears on a user's machine. It writes to a file of its
// own and never reaches the caller with a failure.
//
// Calling places (`stack`) come from glibc's backtrace(): each place is the binary's base name,
// the offset of the call inside that binary (feed it to addr2line for file and line) and the
// demangled function name when the binary exports it ("?" otherwise). The trace's own frames
// are left out, and for window events also the toolkit's frames that delivered the event to the
// trace (QCoreApplication / QApplication dispatch), so the places show who showed or hid.
//
// Window words on Qt: mapped is shown and not minimised (a minimised window receives its hide
// event), viewable is mapped with the native window exposed, the state is withdrawn (not shown),
// iconic (minimised), zoomed (maximised) or normal, alpha is windowOpacity().

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/build_mode.h"
#include "core/logging.h"
#include "platform/file_io.h"
#include "velloq/utils.h"

namespace core::logging {

namespace {

using json = nlohmann::ordered_json;

// ---- constants ----
constexpr const char* TRACE_ENV = "QZ_STARTUP_TRACE";
constexpr const char* TRACE_ENV_DEFAULT = "0";
// Compared after trimming only; "On" and "TRUE" stay off.
constexpr std::string_view TRACE_ON_VALUES[] = {"1", "ON", "on", "YES", "yes", "True", "true"};
constexpr const char* TRACE_MAX_BYTES_ENV = "QZ_STARTUP_TRACE_MAX_BYTES";
constexpr std::int64_t TRACE_DEFAULT_MAX_BYTES = 2'000'000;
constexpr const char* TRACE_VENDOR_DIR = "Quorlan";
constexpr const char* TRACE_LOGS_DIR = "logs";
constexpr const char* TRACE_FILE_NAME = "startup-map-trace.log";
constexpr mode_t TRACE_FILE_MODE = 0600;
// The object name of the root window's child that carries its trace.
constexpr const char* TRACE_FILTER_NAME = "_qz_startup_map_trace";
constexpr std::size_t STACK_PLACES = 5;
constexpr int STACK_MAX_FRAMES = 64;
// Frames of the trace itself at the top of a capture (capture_frames and the traced call or
// the event filter), used only when the caller's return address is not found in the capture.
constexpr int STACK_OWN_FRAMES = 2;
constexpr std::size_t ARGS_SHOWN = 3;

// ---- process-wide state ----
std::mutex g_trace_mutex;           // serialises the cap test and the appends
std::atomic<bool> g_capped{false};  // once the file reached the cap, for the rest of the process
std::atomic<int> g_installed{0};    // traces alive; zero lets traced calls skip every lookup
// Set while this thread builds a record: whatever the build touches writes no record of its own.
thread_local int tl_building = 0;

struct Frames {
  void* pcs[STACK_MAX_FRAMES];
  int count = 0;
  int first = STACK_OWN_FRAMES;  // the first frame outside the trace
  bool skip_dispatch = false;    // leave out the event delivery right below the trace
};

// `caller` is the entry point's own return address (__builtin_return_address(0)): the capture
// starts there, however many frames the trace, inlining or an interposed backtrace() add above.
[[gnu::noinline]] Frames capture_frames(void* caller) {
  Frames f;
  f.count = ::backtrace(f.pcs, STACK_MAX_FRAMES);
  for (int i = 0; i < f.count; ++i) {
    if (f.pcs[i] == caller) {
      f.first = i;
      break;
    }
  }
  return f;
}

struct TraceState {
  std::string path;
  std::int64_t cap = TRACE_DEFAULT_MAX_BYTES;
  std::chrono::steady_clock::time_point installed_at;
  QPointer<QWidget> root;
};

bool trace_enabled() {
  const char* v = std::getenv(TRACE_ENV);
  const std::string value = velloq::utils::trim(v ? v : TRACE_ENV_DEFAULT);
  return std::find(std::begin(TRACE_ON_VALUES), std::end(TRACE_ON_VALUES), value) !=
         std::end(TRACE_ON_VALUES);
}

std::int64_t read_cap() {
  const char* v = std::getenv(TRACE_MAX_BYTES_ENV);
  if (!v) return TRACE_DEFAULT_MAX_BYTES;
  return velloq::utils::whole_number(json(v)).value_or(TRACE_DEFAULT_MAX_BYTES);
}

std::string utc_timestamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// The window state as the window manager names it.
std::string window_state(const QWidget& w) {
  if (!w.isVisible()) return "withdrawn";
  if (w.isMinimized()) return "iconic";
  if (w.isMaximized()) return "zoomed";
  return "normal";
}

// "WxH+X+Y"; a negative position keeps its sign after the plus ("1x1+-10000+-10000").
std::string window_geometry(const QWidget& w) {
  const QRect g = w.geometry();
  return std::to_string(g.width()) + "x" + std::to_string(g.height()) + "+" +
         std::to_string(g.x()) + "+" + std::to_string(g.y());
}

std::string demangle(const char* name) {
  if (!name) return "?";
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string s(out);
  std::free(out);
  return s;
}

struct Place {
  std::string text;
  std::string function;
};

Place describe_place(void* pc) {
  // The return address points after the call; one byte back lies inside the call itself.
  const auto addr = reinterpret_cast<std::uintptr_t>(pc) - 1;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(addr), &info) == 0 || !info.dli_fname) return {"?:? ?", ""};
  const std::string file = std::filesystem::path(info.dli_fname).filename().string();
  char off[32];
  std::snprintf(off, sizeof off, "+0x%zx",
                static_cast<std::size_t>(addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  const std::string function = demangle(info.dli_sname);
  return {file + ":" + off + " " + function, function};
}

bool is_event_dispatch(const std::string& function) {
  return function.rfind("QCoreApplication", 0) == 0 || function.rfind("QApplication", 0) == 0;
}

// The innermost calling places below the trace's own frames, outermost first.
std::string format_stack(const Frames& frames) {
  std::vector<std::string> places;
  bool in_dispatch = frames.skip_dispatch;
  for (int i = frames.first; i < frames.count && places.size() < STACK_PLACES; ++i) {
    Place place = describe_place(frames.pcs[i]);
    if (in_dispatch && is_event_dispatch(place.function)) continue;
    in_dispatch = false;
    places.push_back(std::move(place.text));
  }
  std::reverse(places.begin(), places.end());
  std::string out;
  for (const auto& p : places) {
    if (!out.empty()) out += " | ";
    out += p;
  }
  return out;
}

// The first three positional arguments written like a tuple: "()", "('a',)", "('a', 1)".
std::string args_text(const json& args) {
  std::vector<std::string> items;
  if (args.is_array()) {
    for (std::size_t i = 0; i < args.size() && i < ARGS_SHOWN; ++i)
      items.push_back(format_value(args[i]));
  } else if (!args.is_null()) {
    items.push_back(format_value(args));
  }
  std::string out = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  if (items.size() == 1) out += ",";
  return out + ")";
}

// The first three named arguments written like a dict.
std::string kwargs_text(const json& kwargs) {
  json shown = json::object();
  if (kwargs.is_object()) {
    std::size_t n = 0;
    for (auto it = kwargs.begin(); it != kwargs.end() && n < ARGS_SHOWN; ++it, ++n) {
      shown[it.key()] = it.value();
    }
  }
  return format_value(shown);
}

std::string exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p.string();
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath().toStdString();
  return {};
}

json build_record(const TraceState& st, std::string_view event, const json& fields) {
  json r = json::object();
  r["ts"] = utc_timestamp();
  const std::chrono::duration<double, std::milli> since =
      std::chrono::steady_clock::now() - st.installed_at;
  r["ms"] = velloq::utils::round_half_even(since.count(), 1);
  r["event"] = std::string(event);
  const QWidget* root = st.root.data();
  if (root) {
    const QWindow* handle = root->windowHandle();
    r["alpha"] = static_cast<double>(root->windowOpacity());
    const bool mapped = root->isVisible() && !root->isMinimized();
    r["viewable"] = mapped && handle && handle->isExposed();
    r["mapped"] = mapped;
    r["state"] = window_state(*root);
    r["geom"] = window_geometry(*root);
  } else {
    for (const char* key : {"alpha", "viewable", "mapped", "state", "geom"}) r[key] = nullptr;
  }
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) r[it.key()] = it.value();
  }
  return r;
}

void append_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, TRACE_FILE_MODE);
  if (fd < 0) return;
  (void)platform::write_all(fd, line);
  ::close(fd);
}

// Writes one record. `frames` given: the record gets its `stack`, after `fields`.
void write_record(const TraceState& st, std::string_view event, const json& fields,
                  const Frames* frames) noexcept {
  if (g_capped.load(std::memory_order_relaxed) || tl_building > 0) return;
  struct Building {
    Building() { ++tl_building; }
    ~Building() { --tl_building; }
  } building;
  try {
    std::lock_guard lock(g_trace_mutex);
    if (st.cap > 0) {
      struct stat sb {};
      if (::stat(st.path.c_str(), &sb) == 0 && sb.st_size >= st.cap) {
        g_capped.store(true);
        return;
      }
    }
    std::string line;
    try {
      json all = fields.is_object() ? fields : json::object();
      if (frames) all["stack"] = format_stack(*frames);
      line = format_fields(build_record(st, event, all));
    } catch (const std::exception& e) {
      line = format_fields(json{{"event", "trace_error"}, {"err", e.what()}});
    } catch (...) {
      line = format_fields(json{{"event", "trace_error"}, {"err", "unknown error"}});
    }
    append_line(st.path, mask_secrets(line) + "\n");
  } catch (...) {
  }
}

// Watches the whole application for shows and hides of the root window or a widget inside it
// (so widgets added later are covered) and for exposure changes of the root's native window.
// A child of its root window: it ends with it.
class TraceFilter final : public QObject {
 public:
  TraceFilter(std::shared_ptr<TraceState> state, QWidget* root)
      : QObject(root), state_(std::move(state)) {
    g_installed.fetch_add(1);
  }
  ~TraceFilter() override { g_installed.fetch_sub(1); }

  const std::shared_ptr<TraceState>& state() const { return state_; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Expose) return false;
    QWidget* root = state_->root.data();
    if (!root || !watched) return false;
    const char* name = nullptr;
    if (type == QEvent::Expose) {
      if (watched->isWindowType() && watched == root->windowHandle()) name = "<Visibility>";
    } else if (watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w == root || root->isAncestorOf(w)) name = type == QEvent::Show ? "<Map>" : "<Unmap>";
    }
    if (name && !g_capped.load(std::memory_order_relaxed) && tl_building == 0) {
      Frames frames = capture_frames(__builtin_return_address(0));
      frames.skip_dispatch = true;
      write_record(*state_, name, json::object(), &frames);
    }
    return false;
  }

 private:
  std::shared_ptr<TraceState> state_;
};

// The root window's trace: its child filter, found by name, so no pointer to it is kept
// anywhere it could outlive the filter.
std::shared_ptr<TraceState> trace_of(QWidget* root) {
  auto* filter = dynamic_cast<TraceFilter*>(
      root->findChild<QObject*>(TRACE_FILTER_NAME, Qt::FindDirectChildrenOnly));
  return filter ? filter->state() : nullptr;
}

}  // namespace

std::string startup_trace_path() {
  const char* local = std::getenv("LOCALAPPDATA");
  const std::filesystem::path base = local && *local
                                         ? std::filesystem::path(local)
                                         : std::filesystem::path(QDir::homePath().toStdString());
  const auto dir = base / TRACE_VENDOR_DIR / TRACE_LOGS_DIR;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && std::filesystem::is_directory(dir, ec)) return (dir / TRACE_FILE_NAME).string();
  const auto cwd = std::filesystem::current_path(ec);
  return (ec ? std::filesystem::path(TRACE_FILE_NAME) : cwd / TRACE_FILE_NAME).string();
}

void _install_startup_map_trace(QWidget* root) {
  try {
    if (!root || !trace_enabled()) return;
    if (root->findChild<QObject*>(TRACE_FILTER_NAME, Qt::FindDirectChildrenOnly))
      return;  // once per root window

    auto state = std::make_shared<TraceState>();
    state->path = startup_trace_path();
    state->cap = read_cap();
    state->installed_at = std::chrono::steady_clock::now();
    state->root = root;

    auto* filter = new TraceFilter(state, root);
    filter->setObjectName(TRACE_FILTER_NAME);
    if (auto* qapp = QCoreApplication::instance()) {
      qapp->installEventFilter(filter);
      // Ends with the main loop; a trace whose root window is gone by then writes nothing.
      QObject::connect(qapp, &QCoreApplication::aboutToQuit, filter,
                       [state] { write_record(*state, "trace_exit", json::object(), nullptr); });
    }

    const std::string exe = exe_path();
    json start = json::object();
    start["sys_frozen"] = core::running_as_built_executable();
    start["exe"] = exe.empty() ? json(nullptr) : json(exe);
    write_record(*state, "trace_start", start, nullptr);
  } catch (...) {
  }
}

void traced_root_call(QWidget* root, std::string_view operation, const json& args,
                      const json& kwargs, const std::function<void()>& fn) {
  std::shared_ptr<TraceState> state;
  if (g_installed.load(std::memory_order_relaxed) > 0 &&
      !g_capped.load(std::memory_order_relaxed) && tl_building == 0 && root) {
    try {
      state = trace_of(root);
    } catch (...) {
    }
  }
  if (!state) {
    if (fn) fn();
    return;
  }
  const std::string op(operation);
  {
    const Frames frames = capture_frames(__builtin_return_address(0));
    json fields = json::object();
    try {
      fields["args"] = args_text(args);
      fields["kwargs"] = kwargs_text(kwargs);
    } catch (...) {
    }
    write_record(*state, "call:" + op, fields, &frames);
  }
  try {
    if (fn) fn();
  } catch (...) {
    write_record(*state, "ret:" + op, json::object(), nullptr);
    throw;
  }
  write_record(*state, "ret:" + op, json::object(), nullptr);
}

namespace testing {
void reset_startup_trace() {
  g_capped.store(false);
}
}  // namespace testing

}  // namespace core::logging
