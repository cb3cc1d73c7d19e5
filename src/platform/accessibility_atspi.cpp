// The accessibility tree through AT-SPI: its D-Bus protocol spoken directly on a private
// connection to the accessibility bus that only this module's thread uses. (The client
// library would hang the connections it opens to programs on the default GLib main context,
// which Qt's user-interface thread dispatches, so its state would be touched from two threads.)
//
// The bus is found as AT-SPI clients find it: AT_SPI_BUS_ADDRESS, else the root window's
// AT_SPI_BUS property, else the session bus's org.a11y.Bus service (which starts the bus when
// it is not running). Without any of them there is no accessibility bus and every look fails
// at once; the search is repeated at most every few seconds.
//
// Each call to another program waits at most CALL_TIMEOUT_MS and never past its look's end,
// so a program that has stopped answering costs a look its time, never more.

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/accessibility.h"
#include "velloq/utils.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// One call to another program.
constexpr int CALL_TIMEOUT_MS = 100;
// Asking the session bus for the accessibility bus, which it may have to start first.
constexpr int BUS_LOOKUP_TIMEOUT_MS = 2000;
// After the bus was not found, the next search waits this long.
constexpr auto BUS_RETRY_AFTER = std::chrono::seconds(5);
// The bus address read from the root window, in 32-bit words.
constexpr std::uint32_t ROOT_PROPERTY_MAX_WORDS = 1024;
// The focused element is looked for among at most this many elements of one program.
constexpr std::size_t FOCUS_SEARCH_MAX_NODES = 2000;

constexpr const char* A11Y_BUS_SERVICE = "org.a11y.Bus";
constexpr const char* A11Y_BUS_PATH = "/org/a11y/bus";
constexpr const char* A11Y_BUS_INTERFACE = "org.a11y.Bus";
constexpr const char* DBUS_SERVICE = "org.freedesktop.DBus";
constexpr const char* DBUS_PATH = "/org/freedesktop/DBus";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";

// ---- small owners of libdbus objects ----

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct ConnectionClose {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using BusConnection = std::unique_ptr<DBusConnection, ConnectionClose>;

class Error {
 public:
  Error() { dbus_error_init(&e_); }
  ~Error() { dbus_error_free(&e_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  DBusError* get() { return &e_; }

 private:
  DBusError e_;
};

// A private connection to a message bus, registered on it; nothing on failure.
BusConnection join_bus(const std::string& address) {
  Error err;
  DBusConnection* raw = dbus_connection_open_private(address.c_str(), err.get());
  if (!raw) return nullptr;
  BusConnection conn(raw);
  dbus_connection_set_exit_on_disconnect(raw, FALSE);
  if (!dbus_bus_register(raw, err.get())) return nullptr;
  return conn;
}

// ---- reading replies ----

struct Ref {
  std::string bus;
  std::string path;
};

bool read_ref(DBusMessageIter* it, Ref& out) {
  if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRUCT) return false;
  DBusMessageIter s;
  dbus_message_iter_recurse(it, &s);
  if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_STRING) return false;
  const char* bus = nullptr;
  dbus_message_iter_get_basic(&s, &bus);
  dbus_message_iter_next(&s);
  if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_OBJECT_PATH) return false;
  const char* path = nullptr;
  dbus_message_iter_get_basic(&s, &path);
  out = Ref{bus ? bus : "", path ? path : ""};
  return true;
}

std::vector<Ref> read_refs(DBusMessage* reply) {
  std::vector<Ref> out;
  DBusMessageIter it;
  if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return out;
  DBusMessageIter a;
  dbus_message_iter_recurse(&it, &a);
  while (dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT) {
    Ref r;
    if (read_ref(&a, r)) out.push_back(std::move(r));
    dbus_message_iter_next(&a);
  }
  return out;
}

std::optional<std::string> read_string(DBusMessage* reply) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(reply, &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
    return std::nullopt;
  const char* s = nullptr;
  dbus_message_iter_get_basic(&it, &s);
  return std::string(s ? s : "");
}

std::optional<std::uint32_t> read_uint32(DBusMessage* reply) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(reply, &it) ||
      dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
    return std::nullopt;
  dbus_uint32_t v = 0;
  dbus_message_iter_get_basic(&it, &v);
  return v;
}

// GetState's two 32-bit words as one set of state bits.
std::uint64_t read_states(DBusMessage* reply) {
  DBusMessageIter it;
  if (!dbus_message_iter_init(reply, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
    return 0;
  DBusMessageIter a;
  dbus_message_iter_recurse(&it, &a);
  std::uint64_t bits = 0;
  for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_UINT32; ++word) {
    dbus_uint32_t v = 0;
    dbus_message_iter_get_basic(&a, &v);
    bits |= static_cast<std::uint64_t>(v) << (32 * word);
    dbus_message_iter_next(&a);
  }
  return bits;
}

constexpr std::uint64_t state_bit(AtspiStateType s) {
  return std::uint64_t{1} << static_cast<unsigned>(s);
}

// The root window's AT_SPI_BUS property, which the accessibility bus's launcher sets. Read
// through a connection of XCB's own rather than Xlib's: Xlib's process-wide lock is freed when
// the process exits, and this thread may still be at work then.
std::string bus_address_from_root_window() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  std::string out;
  if (c && !xcb_connection_has_error(c)) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    static constexpr char NAME[] = "AT_SPI_BUS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof NAME - 1, NAME), nullptr);
    if (screens.rem && atom && atom->atom != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* prop =
          xcb_get_property_reply(c,
                                 xcb_get_property(c, 0, screens.data->root, atom->atom,
                                                  XCB_ATOM_STRING, 0, ROOT_PROPERTY_MAX_WORDS),
                                 nullptr);
      if (prop && prop->format == 8 && prop->type == XCB_ATOM_STRING)
        out.assign(static_cast<const char*>(xcb_get_property_value(prop)),
                   static_cast<std::size_t>(xcb_get_property_value_length(prop)));
      std::free(prop);
    }
    std::free(atom);
  }
  if (c) xcb_disconnect(c);
  return out;
}

// The session bus's answer to org.a11y.Bus.GetAddress; only with a session bus in the
// environment (never one started for the purpose).
std::string bus_address_from_session_bus() {
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) return "";
  BusConnection conn = join_bus(session);
  if (!conn) return "";
  Message call(dbus_message_new_method_call(A11Y_BUS_SERVICE, A11Y_BUS_PATH, A11Y_BUS_INTERFACE,
                                            "GetAddress"));
  if (!call) return "";
  Error err;
  Message reply(dbus_connection_send_with_reply_and_block(conn.get(), call.get(),
                                                          BUS_LOOKUP_TIMEOUT_MS, err.get()));
  if (!reply) return "";
  return read_string(reply.get()).value_or("");
}

std::string find_bus_address() {
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) return env;
  if (std::string a = bus_address_from_root_window(); !a.empty()) return a;
  return bus_address_from_session_bus();
}

// ---- the tree of one look ----

class DbusTree final : public AccessibleTree {
 public:
  DbusTree(DBusConnection* conn, Clock::time_point deadline, std::map<std::string, long>& pid_cache)
      : conn_(conn), deadline_(deadline), pid_cache_(pid_cache) {}

  bool expired() const { return expired_; }

  AccessibleNode focused(long pid) override {
    if (pid <= 0) return 0;
    Message apps = call(Ref{ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT},
                        ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren");
    if (!apps) return 0;
    for (const Ref& app : read_refs(apps.get())) {
      if (process_of(app.bus) != pid) continue;
      if (auto found = focused_by_collection(app)) return add(*found);
      searched_pid_ = pid;
      if (auto found = focused_by_search(app)) return add(*found);
      return 0;
    }
    return 0;
  }

  AccessibleNode sole_shown_edit(long pid) override {
    if (pid <= 0) return 0;
    if (searched_pid_ != pid) {
      Message apps = call(Ref{ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT},
                          ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren");
      if (!apps) return 0;
      for (const Ref& app : read_refs(apps.get())) {
        if (process_of(app.bus) != pid) continue;
        // The program's own index answers at once; else a walk through what it shows.
        constexpr std::uint64_t field = state_bit(ATSPI_STATE_EDITABLE) |
                                        state_bit(ATSPI_STATE_FOCUSABLE) |
                                        state_bit(ATSPI_STATE_SHOWING);
        if (auto found = matches_by_collection(app, field, 2)) {
          shown_edits_ = std::move(*found);
        } else {
          focused_by_search(app);
        }
        searched_pid_ = pid;
        break;
      }
    }
    if (searched_pid_ != pid || shown_edits_.size() != 1) return 0;
    return add(shown_edits_.front());
  }

  AccessibleNode parent(AccessibleNode node) override {
    const Ref* r = get(node);
    if (!r) return 0;
    Message reply = call(*r, PROPERTIES_INTERFACE, "Get", [](DBusMessageIter& it) {
      const char* iface = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
      const char* prop = "Parent";
      dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
      dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &prop);
    });
    if (!reply) return 0;
    DBusMessageIter it;
    if (!dbus_message_iter_init(reply.get(), &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
      return 0;
    DBusMessageIter v;
    dbus_message_iter_recurse(&it, &v);
    Ref p;
    if (!read_ref(&v, p) || p.path == ATSPI_DBUS_PATH_NULL) return 0;
    return add(std::move(p));
  }

  bool is_root(AccessibleNode node) override {
    const Ref* r = get(node);
    // A program's application object always lives at the root path; the desktop is the
    // registry's.
    return r && (r->bus == ATSPI_DBUS_NAME_REGISTRY || r->path == ATSPI_DBUS_PATH_ROOT);
  }

  std::vector<AccessibleNode> children(AccessibleNode node) override {
    std::vector<AccessibleNode> out;
    const Ref* r = get(node);
    if (!r) return out;
    Message reply = call(*r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren");
    if (!reply) return out;
    for (Ref& c : read_refs(reply.get())) out.push_back(add(std::move(c)));
    return out;
  }

  bool is_edit(AccessibleNode node) override {
    const Ref* r = get(node);
    if (!r) return false;
    const Ref ref = *r;  // add() below may move the table
    Message reply = call(ref, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole");
    const auto role = reply ? read_uint32(reply.get()) : std::nullopt;
    if (role == static_cast<std::uint32_t>(ATSPI_ROLE_ENTRY)) return true;
    if (role != static_cast<std::uint32_t>(ATSPI_ROLE_TEXT)) return false;
    return (states_of(ref) & state_bit(ATSPI_STATE_EDITABLE)) != 0;
  }

  std::optional<std::string> text(AccessibleNode node) override {
    const Ref* r = get(node);
    if (!r) return std::nullopt;
    return text_between(*r, 0, -1);
  }

  std::optional<long> caret(AccessibleNode node) override {
    const Ref* r = get(node);
    if (!r) return std::nullopt;
    const Ref ref = *r;
    // A selection's end is where the caret stands for the user.
    Message sel = call(ref, ATSPI_DBUS_INTERFACE_TEXT, "GetSelection", [](DBusMessageIter& it) {
      dbus_int32_t n = 0;
      dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &n);
    });
    if (sel && dbus_message_get_type(sel.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      dbus_int32_t start = 0, end = 0;
      Error err;
      if (dbus_message_get_args(sel.get(), err.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32,
                                &end, DBUS_TYPE_INVALID) &&
          end > start)
        return static_cast<long>(end);
    }
    Message reply = call(ref, PROPERTIES_INTERFACE, "Get", [](DBusMessageIter& it) {
      const char* iface = ATSPI_DBUS_INTERFACE_TEXT;
      const char* prop = "CaretOffset";
      dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
      dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &prop);
    });
    if (!reply) return std::nullopt;
    DBusMessageIter it;
    if (!dbus_message_iter_init(reply.get(), &it) ||
        dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
      return std::nullopt;
    DBusMessageIter v;
    dbus_message_iter_recurse(&it, &v);
    if (dbus_message_iter_get_arg_type(&v) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_int32_t offset = 0;
    dbus_message_iter_get_basic(&v, &offset);
    return offset < 0 ? std::nullopt : std::optional<long>(offset);
  }

  std::optional<std::string> line_at(AccessibleNode node, long at, long max_chars) override {
    const Ref* r = get(node);
    if (!r || at < 0) return std::nullopt;
    const Ref ref = *r;
    // The text before the offset back to the line break, and after it up to the next one.
    const long from = std::max(0L, at - max_chars - 1);
    const auto before = text_between(ref, from, at);
    const auto after = text_between(ref, at, at + max_chars + 1);
    if (!before || !after) return std::nullopt;
    const std::u32string b = velloq::utils::decode_utf8_lossy(*before);
    const std::u32string a = velloq::utils::decode_utf8_lossy(*after);
    const auto nl_before = b.find_last_of(U'\n');
    if (nl_before == std::u32string::npos && from > 0) return std::nullopt;
    const auto nl_after = a.find(U'\n');
    if (nl_after == std::u32string::npos && static_cast<long>(a.size()) > max_chars)
      return std::nullopt;
    std::u32string line = nl_before == std::u32string::npos ? b : b.substr(nl_before + 1);
    line += nl_after == std::u32string::npos ? a : a.substr(0, nl_after);
    if (!line.empty() && line.back() == U'\r') line.pop_back();
    return velloq::utils::encode_utf8(line);
  }

 private:
  const Ref* get(AccessibleNode node) const {
    return node >= 1 && node <= nodes_.size() ? &nodes_[node - 1] : nullptr;
  }
  AccessibleNode add(Ref r) {
    nodes_.push_back(std::move(r));
    return static_cast<AccessibleNode>(nodes_.size());
  }

  // The time one more call may take; 0 (and the look marked as out of time) once it is up.
  int call_budget_ms() {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      expired_ = true;
      return 0;
    }
    return static_cast<int>(std::min<long long>(left, CALL_TIMEOUT_MS));
  }

  Message call(const Ref& target, const char* iface, const char* method,
               const std::function<void(DBusMessageIter&)>& args = {}) {
    const int budget = call_budget_ms();
    if (budget <= 0 || target.bus.empty() || target.path.empty()) return nullptr;
    if (!dbus_validate_bus_name(target.bus.c_str(), nullptr) ||
        !dbus_validate_path(target.path.c_str(), nullptr))
      return nullptr;
    Message msg(
        dbus_message_new_method_call(target.bus.c_str(), target.path.c_str(), iface, method));
    if (!msg) return nullptr;
    if (args) {
      DBusMessageIter it;
      dbus_message_iter_init_append(msg.get(), &it);
      args(it);
    }
    Error err;
    Message reply(dbus_connection_send_with_reply_and_block(conn_, msg.get(), budget, err.get()));
    if (!reply && Clock::now() >= deadline_) expired_ = true;
    return reply;
  }

  std::optional<std::string> text_between(const Ref& r, long start, long end) {
    Message reply = call(r, ATSPI_DBUS_INTERFACE_TEXT, "GetText", [&](DBusMessageIter& it) {
      dbus_int32_t s = static_cast<dbus_int32_t>(start), e = static_cast<dbus_int32_t>(end);
      dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &s);
      dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &e);
    });
    if (!reply) return std::nullopt;
    return read_string(reply.get());
  }

  long process_of(const std::string& bus_name) {
    // Unique bus names are never given out twice, so what one look learnt holds for the next.
    if (auto it = pid_cache_.find(bus_name); it != pid_cache_.end()) return it->second;
    Message reply = call(Ref{DBUS_SERVICE, DBUS_PATH}, DBUS_SERVICE, "GetConnectionUnixProcessID",
                         [&](DBusMessageIter& it) {
                           const char* name = bus_name.c_str();
                           dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &name);
                         });
    if (!reply) return 0;
    const long pid = static_cast<long>(read_uint32(reply.get()).value_or(0));
    if (pid > 0) pid_cache_[bus_name] = pid;
    return pid;
  }

  std::uint64_t states_of(const Ref& r) {
    Message reply = call(r, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetState");
    return reply ? read_states(reply.get()) : 0;
  }

  // The program's own index of its elements: the first focused one, when it keeps such an index.
  std::optional<Ref> focused_by_collection(const Ref& app) {
    auto found = matches_by_collection(app, state_bit(ATSPI_STATE_FOCUSED), 1);
    if (!found || found->empty()) return std::nullopt;
    return found->front();
  }

  // Up to `count` elements that have every state of `states`, from the program's own index;
  // nothing when it keeps none.
  std::optional<std::vector<Ref>> matches_by_collection(const Ref& app, std::uint64_t states,
                                                        dbus_int32_t count) {
    Message reply =
        call(app, ATSPI_DBUS_INTERFACE_COLLECTION, "GetMatches", [&](DBusMessageIter& it) {
          // The rule (aiia{ss}iaiiasib): the states, and every other criterion empty.
          const dbus_int32_t all = ATSPI_Collection_MATCH_ALL;
          DBusMessageIter rule, a;
          dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
          dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &a);
          for (int word = 0; word < 2; ++word) {
            const dbus_int32_t w = static_cast<dbus_int32_t>((states >> (32 * word)) & 0xffffffffu);
            dbus_message_iter_append_basic(&a, DBUS_TYPE_INT32, &w);
          }
          dbus_message_iter_close_container(&rule, &a);
          dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
          dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &a);
          dbus_message_iter_close_container(&rule, &a);
          dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
          dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &a);
          dbus_message_iter_close_container(&rule, &a);
          dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
          dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &a);
          dbus_message_iter_close_container(&rule, &a);
          dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
          const dbus_bool_t invert = FALSE;
          dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
          dbus_message_iter_close_container(&it, &rule);
          const dbus_uint32_t sort = ATSPI_Collection_SORT_ORDER_CANONICAL;
          const dbus_bool_t traverse = TRUE;
          dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &sort);
          dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &count);
          dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &traverse);
        });
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
      return std::nullopt;
    std::vector<Ref> found;
    for (Ref& r : read_refs(reply.get()))
      if (r.path != ATSPI_DBUS_PATH_NULL) found.push_back(std::move(r));
    return found;
  }

  // A walk through the program's shown elements, depth first, for one with the focus; on the
  // way it notes the shown editable fields that could take it.
  std::optional<Ref> focused_by_search(const Ref& app) {
    shown_edits_.clear();
    std::vector<Ref> stack{app};
    std::size_t visited = 0;
    while (!stack.empty() && visited < FOCUS_SEARCH_MAX_NODES && !expired_) {
      Ref node = std::move(stack.back());
      stack.pop_back();
      ++visited;
      if (visited > 1) {
        const std::uint64_t states = states_of(node);
        if (states & state_bit(ATSPI_STATE_FOCUSED)) return node;
        constexpr std::uint64_t field = state_bit(ATSPI_STATE_EDITABLE) |
                                        state_bit(ATSPI_STATE_FOCUSABLE) |
                                        state_bit(ATSPI_STATE_SHOWING);
        if ((states & field) == field) shown_edits_.push_back(node);
        // Nothing hidden holds the focus; elements that manage their descendants (long lists)
        // report them otherwise.
        if (!(states & state_bit(ATSPI_STATE_SHOWING)) ||
            (states & state_bit(ATSPI_STATE_MANAGES_DESCENDANTS)))
          continue;
      }
      Message reply = call(node, ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren");
      if (!reply) continue;
      auto kids = read_refs(reply.get());
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (it->path != ATSPI_DBUS_PATH_NULL) stack.push_back(std::move(*it));
    }
    return std::nullopt;
  }

  DBusConnection* conn_;
  Clock::time_point deadline_;
  std::map<std::string, long>& pid_cache_;
  std::vector<Ref> nodes_;
  bool expired_ = false;
  long searched_pid_ = 0;         // the process the last walk went through
  std::vector<Ref> shown_edits_;  // what that walk found
};

// ---- the module's thread ----

struct Job {
  AccessibleLook look;  // empty: only connect (the warm-up)
  Clock::time_point deadline;
  bool done = false;
  bool completed = false;
  bool abandoned = false;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable finished;
  std::deque<std::shared_ptr<Job>> queue;
  bool started = false;
  bool stop = false;
};

class Worker {
 public:
  explicit Worker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void loop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(shared_->mutex);
        shared_->work.wait(lock, [&] { return shared_->stop || !shared_->queue.empty(); });
        if (shared_->stop) return;
        job = std::move(shared_->queue.front());
        shared_->queue.pop_front();
      }
      bool completed = false;
      try {
        completed = serve(*job);
      } catch (...) {
        completed = false;
      }
      {
        std::lock_guard lock(shared_->mutex);
        job->done = true;
        job->completed = completed;
      }
      shared_->finished.notify_all();
    }
  }

 private:
  bool serve(Job& job) {
    if (!job.look) {
      connected();
      return true;
    }
    {
      std::lock_guard lock(shared_->mutex);
      if (job.abandoned) return false;
    }
    if (Clock::now() >= job.deadline || !connected()) return false;
    // Nothing here listens for signals: whatever the bus sent since the last look goes.
    dbus_connection_read_write(conn_.get(), 0);
    while (DBusMessage* m = dbus_connection_pop_message(conn_.get())) dbus_message_unref(m);
    DbusTree tree(conn_.get(), job.deadline, pid_cache_);
    job.look(tree);
    return !tree.expired();
  }

  bool connected() {
    if (conn_ && dbus_connection_get_is_connected(conn_.get())) return true;
    conn_.reset();
    pid_cache_.clear();
    if (last_search_ && Clock::now() - *last_search_ < BUS_RETRY_AFTER) return false;
    last_search_ = Clock::now();
    const std::string address = find_bus_address();
    if (address.empty()) return false;
    conn_ = join_bus(address);
    if (conn_) last_search_.reset();
    return conn_ != nullptr;
  }

  std::shared_ptr<Shared> shared_;
  BusConnection conn_;
  std::map<std::string, long> pid_cache_;
  std::optional<Clock::time_point> last_search_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility() : shared_(std::make_shared<Shared>()) {}
  ~AtspiAccessibility() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stop = true;
    }
    shared_->work.notify_all();
  }

  void warm_up() override {
    auto job = std::make_shared<Job>();
    job->deadline = Clock::now() + std::chrono::milliseconds(BUS_LOOKUP_TIMEOUT_MS);
    submit(job);
  }

  bool run(AccessibleLook look, std::chrono::milliseconds limit) override {
    if (!look) return false;
    auto job = std::make_shared<Job>();
    job->look = std::move(look);
    job->deadline = Clock::now() + limit;
    if (!submit(job)) return false;
    std::unique_lock lock(shared_->mutex);
    if (!shared_->finished.wait_until(lock, job->deadline, [&] { return job->done; })) {
      job->abandoned = true;
      return false;
    }
    return job->completed;
  }

 private:
  bool submit(const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->started) {
        try {
          // Detached: at quit a look may still wait on a program; the process does not.
          std::thread([shared = shared_] { Worker(shared).loop(); }).detach();
        } catch (const std::exception&) {
          return false;
        }
        shared_->started = true;
      }
      shared_->queue.push_back(job);
    }
    shared_->work.notify_one();
    return true;
  }

  std::shared_ptr<Shared> shared_;
};

std::mutex g_slot_mutex;
std::unique_ptr<Accessibility>& slot() {
  // Never destroyed, like the other platform modules: a trigger racing exit() still finds it.
  static auto* impl = new std::unique_ptr<Accessibility>;
  return *impl;
}

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() {
  return std::make_unique<AtspiAccessibility>();
}

std::string current_line(long pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return "";
  // The look may be abandoned when time runs out: what it finds goes into shared state.
  auto found = std::make_shared<std::string>();
  const bool in_time = accessibility().run(
      [found, pid](AccessibleTree& tree) {
        // A program that shows one text field types into it; with several, the focus tells.
        AccessibleNode node = tree.sole_shown_edit(pid);
        if (node == 0) node = tree.focused(pid);
        if (node == 0 || !tree.is_edit(node)) return;
        const auto at = tree.caret(node);
        if (!at) return;
        const auto line = tree.line_at(node, *at, CURRENT_LINE_MAX_CHARS);
        if (!line) return;
        const long n = static_cast<long>(velloq::utils::decode_utf8_lossy(*line).size());
        if (n >= 1 && n <= CURRENT_LINE_MAX_CHARS) *found = *line;
      },
      limit);
  return in_time ? *found : std::string();
}

Accessibility& accessibility() {
  std::lock_guard lock(g_slot_mutex);
  auto& impl = slot();
  if (!impl) impl = make_atspi_accessibility();
  return *impl;
}

void set_accessibility(std::unique_ptr<Accessibility> impl) {
  std::lock_guard lock(g_slot_mutex);
  slot() = std::move(impl);
}

}  // namespace platform
