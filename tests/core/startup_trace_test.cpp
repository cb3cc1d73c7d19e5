#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QExposeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/logging.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace lg = core::logging;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;

// The fixed keys every record starts with, in order.
const std::regex kHead(
    R"(^\{'ts': '\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z', 'ms': \d+\.\d+, 'event': '([^']+)', )"
    R"('alpha': ([0-9.]+|None), 'viewable': (True|False|None), 'mapped': (True|False|None), )"
    R"('state': ('normal'|'withdrawn'|'iconic'|'zoomed'|None), 'geom': ('\d+x\d+\+-?\d+\+-?\d+'|None))");
// One calling place: binary, offset, function.
const std::regex kPlace(R"(^[^ :]+:\+0x[0-9a-f]+ .+$)");

struct Record {
  std::string text;
  std::string event;
  std::string mapped;
  std::string state;
  std::string tail;  // what follows the fixed keys, up to and with the closing brace
};

std::optional<Record> parse(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, kHead)) return std::nullopt;
  return Record{line, m[1].str(), m[4].str(), m[5].str(), line.substr(m.length(0))};
}

std::vector<std::string> split(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (auto pos = text.find(sep); pos != std::string::npos; pos = text.find(sep, start)) {
    out.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.push_back(text.substr(start));
  return out;
}

// The places of a record whose tail ends with 'stack': '...'}.
std::vector<std::string> stack_places(const Record& r) {
  const std::string key = "'stack': '";
  const auto at = r.tail.rfind(key);
  if (at == std::string::npos || r.tail.size() < at + key.size() + 2) return {};
  return split(r.tail.substr(at + key.size(), r.tail.size() - at - key.size() - 2), " | ");
}

std::unique_ptr<QWidget> make_root() {
  auto root =
      std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  root->setWindowOpacity(0.0);
  root->setGeometry(-10000, -10000, 1, 1);
  return root;
}

class StartupTraceTest : public ::testing::Test {
 protected:
  void SetUp() override { lg::testing::reset_startup_trace(); }
  void TearDown() override { lg::testing::reset_startup_trace(); }

  fs::path trace_file() const {
    return local_.path() / "Quorlan" / "logs" / "startup-map-trace.log";
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    if (!fs::exists(trace_file())) return out;
    std::istringstream in(testsupport::read_file(trace_file()));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::vector<Record> records() const {
    std::vector<Record> out;
    for (const auto& l : lines()) {
      if (l.empty() || l[0] != '{') continue;  // filler written by a test
      auto r = parse(l);
      EXPECT_TRUE(r) << l;
      if (r) out.push_back(*r);
    }
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.event);
    return out;
  }

  testsupport::TempDir local_;
  ScopedEnv localappdata_{"LOCALAPPDATA", local_.path().string()};
  ScopedEnv trace_{"QZ_STARTUP_TRACE", "1"};
  ScopedEnv cap_{"QZ_STARTUP_TRACE_MAX_BYTES", std::nullopt};
  ScopedEnv development_run_{"QUORLAN_BUILT_PROGRAM", "0"};  // sys_frozen False
};

void call(
    QWidget* root, const char* op, const std::function<void()>& fn = [] {},
    const json& args = json::array(), const json& kwargs = json::object()) {
  lg::traced_root_call(root, op, args, kwargs, fn);
}

TEST_F(StartupTraceTest, OnOnlyForTheExactWords) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {
      {"1", true},    {"ON", true},          {"on", true},    {"YES", true},    {"yes", true},
      {"True", true}, {"true", true},        {" on\t", true},  // trimmed, but case is kept
      {"On", false},  {"TRUE", false},       {"y", false},    {"\"1\"", false}, {"0", false},
      {"", false},    {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "[" + *c.value + "]" : "unset");
    fs::remove(trace_file());
    ScopedEnv env("QZ_STARTUP_TRACE", c.value);
    auto root = make_root();
    lg::_install_startup_map_trace(root.get());
    int ran = 0;
    call(root.get(), "update", [&] { ++ran; });
    EXPECT_EQ(ran, 1);
    const std::vector<std::string> want =
        c.on ? std::vector<std::string>{"trace_start", "call:update", "ret:update"}
             : std::vector<std::string>{};
    EXPECT_EQ(events(), want);
  }
}

TEST_F(StartupTraceTest, RecordsWindowEventsAndTracedCallsWithTheirKeysInOrder) {
  auto root = make_root();
  new QWidget(root.get());
  lg::_install_startup_map_trace(root.get());

  call(root.get(), "deiconify", [&] { root->show(); });
  (new QWidget(root.get()))->show();  // a widget added after the trace was installed
  call(
      root.get(), "attributes", [] {}, json::array({"-alpha", 0.0}),
      json{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
  call(root.get(), "withdraw", [&] { root->hide(); });
  ASSERT_TRUE(root->windowHandle());
  QExposeEvent expose{QRegion(0, 0, 1, 1)};
  QCoreApplication::sendEvent(root->windowHandle(), &expose);

  // Exactly these: reading the window's properties for each record wrote none of its own.
  const std::vector<std::string> want = {
      "trace_start", "call:deiconify",  "<Map>",          "<Map>",         "ret:deiconify",
      "<Map>",       "call:attributes", "ret:attributes", "call:withdraw", "<Unmap>",
      "<Unmap>",     "<Unmap>",         "ret:withdraw",   "<Visibility>",
  };
  ASSERT_EQ(events(), want);

  const auto rs = records();
  EXPECT_EQ(rs[0].tail,
            ", 'sys_frozen': False, 'exe': '" + fs::read_symlink("/proc/self/exe").string() + "'}");
  EXPECT_NE(
      rs[0].text.find("'alpha': 0.0, 'viewable': False, 'mapped': False, 'state': 'withdrawn', "
                      "'geom': '1x1+-10000+-10000'"),
      std::string::npos)
      << rs[0].text;
  EXPECT_EQ(rs[4].tail, "}");  // ret: has no fields of its own
  EXPECT_EQ(rs[4].mapped, "True");
  EXPECT_EQ(rs[4].state, "'normal'");
  EXPECT_EQ(rs[12].mapped, "False");
  EXPECT_EQ(rs[12].state, "'withdrawn'");

  const Record& attrs = rs[6];
  const std::string fields =
      ", 'args': \"('-alpha', 0.0)\", 'kwargs': \"{'a': 1, 'b': 2, 'c': 3}\", 'stack': '";
  EXPECT_EQ(attrs.tail.rfind(fields, 0), 0u) << attrs.tail;

  // A traced call's innermost place is its caller here, not the trace's own code.
  const auto places = stack_places(attrs);
  ASSERT_GE(places.size(), 1u);
  EXPECT_LE(places.size(), 5u);
  for (const auto& p : places) EXPECT_TRUE(std::regex_match(p, kPlace)) << p;
  EXPECT_EQ(places.back().rfind("startup_trace_test:", 0), 0u) << places.back();

  // A window event's places start where the window was shown, past the event delivery.
  const auto map_places = stack_places(rs[2]);
  ASSERT_GE(map_places.size(), 1u);
  EXPECT_EQ(map_places.back().find("Application"), std::string::npos) << rs[2].tail;
  EXPECT_NE(rs[2].tail.find("setVisible"), std::string::npos) << rs[2].tail;
}

TEST_F(StartupTraceTest, StateFollowsTheWindowAndRetIsWrittenWhenTheCallFails) {
  auto root = make_root();
  lg::_install_startup_map_trace(root.get());
  struct Case {
    const char* op;
    std::function<void()> action;
    const char* state;
    const char* mapped;
  };
  const Case cases[] = {
      {"deiconify", [&] { root->show(); }, "'normal'", "True"},
      {"iconify", [&] { root->showMinimized(); }, "'iconic'", "False"},
      {"state", [&] { root->showMaximized(); }, "'zoomed'", "True"},
      {"wm_state", [&] { root->showNormal(); }, "'normal'", "True"},
      {"withdraw", [&] { root->hide(); }, "'withdrawn'", "False"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    call(root.get(), c.op, c.action);
    const auto rs = records();
    ASSERT_EQ(rs.back().event, std::string("ret:") + c.op);
    EXPECT_EQ(rs.back().state, c.state);
    EXPECT_EQ(rs.back().mapped, c.mapped);
  }

  EXPECT_THROW(call(root.get(), "lift", [] { throw std::runtime_error("no window"); }),
               std::runtime_error);
  const auto ev = events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "call:lift");
  EXPECT_EQ(ev.back(), "ret:lift");
}

TEST_F(StartupTraceTest, InstalledOncePerRootWindow) {
  auto root = make_root();
  lg::_install_startup_map_trace(root.get());
  lg::_install_startup_map_trace(root.get());
  root->show();
  call(root.get(), "lift");
  EXPECT_EQ(events(), (std::vector<std::string>{"trace_start", "<Map>", "call:lift", "ret:lift"}));

  auto other = make_root();  // another root window gets a trace of its own
  lg::_install_startup_map_trace(other.get());
  EXPECT_EQ(events().back(), "trace_start");
  EXPECT_EQ(events().size(), 5u);
}

TEST_F(StartupTraceTest, WritesTraceExitWhenTheMainLoopEnds) {
  auto root = make_root();
  lg::_install_startup_map_trace(root.get());
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  const auto rs = records();
  ASSERT_FALSE(rs.empty());
  EXPECT_EQ(rs.back().event, "trace_exit");
  EXPECT_EQ(rs.back().tail, "}");
}

TEST_F(StartupTraceTest, CapStopsTheTraceForTheRestOfTheProcess) {
  constexpr std::size_t kAll = 7;  // trace_start and three call/ret pairs
  struct Case {
    std::optional<std::string> cap;
    std::uintmax_t filler;
    std::optional<std::size_t> written;  // nothing: stops as soon as the file reaches 1000 bytes
  };
  const Case cases[] = {
      {std::nullopt, 2'000'000, 0},  // default 2,000,000: a file at the cap takes nothing
      {std::nullopt, 1'999'999, 1},  // one record, then the file is past the cap
      {"lots", 1'999'999, 1},        // not a whole number: the default
      {"", 1'999'999, 1},           {"0", 2'500'000, kAll},  // no cap
      {"-3", 2'500'000, kAll},      {"2000000", 1'000, kAll}, {" 1_000 ", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap ? "[" + *c.cap + "]" : "unset");
    lg::testing::reset_startup_trace();
    fs::create_directories(trace_file().parent_path());
    testsupport::write_file(trace_file(), c.filler ? std::string(c.filler - 1, 'x') + "\n" : "");
    ScopedEnv env("QZ_STARTUP_TRACE_MAX_BYTES", c.cap);
    auto root = make_root();
    lg::_install_startup_map_trace(root.get());
    for (int i = 0; i < 3; ++i) call(root.get(), "update");

    const auto rs = records();
    const auto size = fs::file_size(trace_file());
    if (c.written) {
      EXPECT_EQ(rs.size(), *c.written);
    } else {
      ASSERT_FALSE(rs.empty());
      EXPECT_LT(rs.size(), kAll);
      EXPECT_GE(size, 1000u);
      EXPECT_LT(size - rs.back().text.size() - 1, 1000u);  // the last record began below the cap
    }
    if (rs.size() < kAll) {
      // Capped for good: an emptied file stays empty.
      fs::resize_file(trace_file(), 0);
      call(root.get(), "update");
      root->show();
      EXPECT_EQ(fs::file_size(trace_file()), 0u);
    }
  }
}

}  // namespace
