#include "core/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_system.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace {

namespace fs = std::filesystem;
namespace lg = core::logging;
using json = nlohmann::ordered_json;
using testsupport::ScopedEnv;

// "2026-08-30 12:00:00,123 INFO root: message". Matched on the head of the line only: the
// standard library's regex recurses per character and would overflow on 100 kB records.
const std::regex kLineHead(
    R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}),(\d{3}) (DEBUG|INFO|WARNING|ERROR|CRITICAL) ([^ :]+): )");

struct ParsedLine {
  std::vector<std::string> head;  // the whole head, then year, month, ..., level, logger name
  std::string message;
};

std::optional<ParsedLine> parse_line(const std::string& line) {
  const std::string head = line.substr(0, 96);
  std::smatch m;
  if (!std::regex_search(head, m, kLineHead)) return std::nullopt;
  ParsedLine p;
  for (const auto& g : m) p.head.push_back(g.str());
  p.message = line.substr(p.head[0].size());
  return p;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string message_of(const std::string& line) {
  const auto p = parse_line(line);
  return p ? p->message : "<malformed: " + line.substr(0, 80) + ">";
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lg::shutdown_logging();
    lg::testing::set_log_file(log_path());
  }
  void TearDown() override {
    lg::shutdown_logging();
    lg::testing::set_log_file({});
    platform::set_system(nullptr);
  }

  fs::path log_path() const { return dir_.path() / "app.log"; }
  fs::path backup(int i) const { return dir_.path() / ("app.log." + std::to_string(i)); }
  std::string log_text() const {
    return fs::exists(log_path()) ? testsupport::read_file(log_path()) : "";
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& l : split_lines(log_text())) out.push_back(message_of(l));
    return out;
  }
  void restart_clean() {
    lg::shutdown_logging();
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    lg::_setup_logging();
  }
  platform::FakeSystem& fake_system() {
    auto fake = std::make_unique<platform::FakeSystem>();
    auto* raw = fake.get();
    platform::set_system(std::move(fake));
    return *raw;
  }

  testsupport::ConfigSandbox sandbox_;
  testsupport::TempDir dir_;
  ScopedEnv debug_{"VELLOQ_DEBUG", std::nullopt};
  ScopedEnv profile_{"VELLOQ_PROFILE", std::nullopt};
};

// ---- the flag rule ----

TEST(FlagRule, CleansTheValueThenComparesWithTheOnWords) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {"1", true},
      {"\"1\"", true},  // as some shells pass it
      {" YES ", true},
      {"On", true},
      {"y", true},
      {"TRUE", true},
      {"'yes'", true},
      {"\"'on'\"", true},   // double quotes come off first, then single quotes
      {"\\\"1\\\"", true},  // \"1\" : each backslash goes with the quote after it
      {"\\'true\\'", true},
      {"\"\\\"1\\\"\"", true},  // "\"1\""
      {"'\"1\"'", false},       // single quotes outside double quotes: the doubles stay
      {"\"  on  \"", false},    // blanks inside the quotes are not trimmed again
      {"\\1", false},           // a backslash before anything but a quote stays
      {"2", false},
      {"enabled", false},
      {"ja", false},
      {"0", false},
      {"", false},
      {"\"\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lg::_flag_value_on(c.value), c.on) << "value [" << c.value << "]";
  }
}

TEST(FlagRule, EnvFlagReadsTheVariableAndTreatsUnsetAsOff) {
  {
    ScopedEnv unset("QZ_TEST_FLAG", std::nullopt);
    EXPECT_FALSE(lg::_env_flag("QZ_TEST_FLAG"));
  }
  ScopedEnv quoted("QZ_TEST_FLAG", "\"1\"");
  EXPECT_TRUE(lg::_env_flag("QZ_TEST_FLAG"));
}

TEST(FlagRule, ProfilingFollowsEitherVariableAtEachCall) {
  ScopedEnv debug("VELLOQ_DEBUG", std::nullopt);
  ScopedEnv profile("VELLOQ_PROFILE", std::nullopt);
  EXPECT_FALSE(lg::_profile_enabled());
  ::setenv("VELLOQ_PROFILE", " yes ", 1);
  EXPECT_TRUE(lg::_profile_enabled());
  ::unsetenv("VELLOQ_PROFILE");
  ::setenv("VELLOQ_DEBUG", "on", 1);
  EXPECT_TRUE(lg::_profile_enabled());
}

// ---- record texts ----

TEST(FormatValue, WritesValuesAsTheRecordTextsDo) {
  struct Case {
    json value;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"line\nbreak\ttab\r", "'line\\nbreak\\ttab\\r'"},
      {std::string("\x01\x1f\x7f", 3), "'\\x01\\x1f\\x7f'"},
      {"\xc2\x85 next line", "'\\x85 next line'"},
      {"\xe2\x80\xa8", "'\\u2028'"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       "'Gr\xc3\xbc\xc3\x9f"
       "e'"},
      {"\xff broken", "'\\xff broken'"},
      {true, "True"},
      {false, "False"},
      {nullptr, "None"},
      {200, "200"},
      {-7, "-7"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {61.3, "61.3"},
      {64.0, "64.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {std::nan(""), "nan"},
      {-HUGE_VAL, "-inf"},
      {json::array({1, "a", json::array({true})}), "[1, 'a', [True]]"},
      {json::array(), "[]"},
      {json{{"status", 200}, {"route", "enhance"}, {"nested", {{"b", nullptr}}}},
       "{'status': 200, 'route': 'enhance', 'nested': {'b': None}}"},
      {json::object(), "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lg::format_value(c.value), c.text) << c.value.dump();
  }
}

// ---- set-up, level and line format ----

TEST_F(LoggingTest, StartRecordsAndLevelFollowTheDiagnosticSwitches) {
  struct Case {
    const char* debug;
    const char* profile;
    bool debug_on;
    bool profile_on;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, false},
      {"1", nullptr, true, false},
      {nullptr, "\"1\"", true, true},
      {"ja", "enabled", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("debug=") + (c.debug ? c.debug : "-") +
                 " profile=" + (c.profile ? c.profile : "-"));
    ScopedEnv debug("VELLOQ_DEBUG", c.debug ? std::optional<std::string>(c.debug) : std::nullopt);
    ScopedEnv profile("VELLOQ_PROFILE",
                      c.profile ? std::optional<std::string>(c.profile) : std::nullopt);
    restart_clean();
    lg::root_logger().debug("debug probe");
    lg::root_logger().info("info probe");

    std::vector<std::string> expected = {
        "App starting. Version=" + velloq::config::APP_VERSION(),
        "Settings file=" + velloq::config::SETTINGS_FILE().string(),
        std::string("Debug logging=") + (c.debug_on ? "True" : "False"),
        std::string("Profile timing=") + (c.profile_on ? "True" : "False"),
    };
    if (c.debug_on) expected.push_back("debug probe");
    expected.push_back("info probe");
    EXPECT_EQ(messages(), expected);
  }
}

TEST_F(LoggingTest, LinesCarryLocalTimeLevelLoggerNameAndTrace) {
  {
    // A zone half an hour off any whole hour, so UTC written by mistake cannot pass.
    ScopedEnv tz("TZ", "QZT-5:30");
    ::tzset();
    lg::_setup_logging();
    lg::root_logger().warning("[UPDATE] w");
    lg::get_logger("inline_trigger")
        .info(
            "typed Gr\xc3\xbc\xc3\x9f"
            "e");
    lg::root_logger().log_with_trace(lg::Level::ERROR, "[STARTUP] Hotkey registration failed: boom",
                                     "Traceback (most recent call last):\n  File \"a\", line 1\n"
                                     "RuntimeError: boom\n");
    lg::root_logger().critical("last");
  }
  ::tzset();

  const std::string text = log_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 4u + 7u);

  const std::vector<std::string> tail(lines.begin() + 4, lines.end());
  const std::regex trace_free_prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )");
  auto body = [&](const std::string& l) { return std::regex_replace(l, trace_free_prefix, ""); };
  EXPECT_EQ(body(tail[0]), "WARNING root: [UPDATE] w");
  EXPECT_EQ(body(tail[1]),
            "INFO inline_trigger: typed Gr\xc3\xbc\xc3\x9f"
            "e");
  EXPECT_EQ(body(tail[2]), "ERROR root: [STARTUP] Hotkey registration failed: boom");
  EXPECT_EQ(tail[3], "Traceback (most recent call last):");
  EXPECT_EQ(tail[4], "  File \"a\", line 1");
  EXPECT_EQ(tail[5], "RuntimeError: boom");
  EXPECT_EQ(body(tail[6]), "CRITICAL root: last");

  // The time stamp is local time (UTC+05:30 here), to the second of writing.
  const auto parsed = parse_line(tail[6]);
  ASSERT_TRUE(parsed) << tail[6];
  const auto& m = parsed->head;
  std::tm logged{};
  logged.tm_year = std::stoi(m[1]) - 1900;
  logged.tm_mon = std::stoi(m[2]) - 1;
  logged.tm_mday = std::stoi(m[3]);
  logged.tm_hour = std::stoi(m[4]);
  logged.tm_min = std::stoi(m[5]);
  logged.tm_sec = std::stoi(m[6]);
  const std::time_t as_if_utc = ::timegm(&logged);
  const std::time_t expected = std::time(nullptr) + (5 * 3600 + 30 * 60);
  EXPECT_LE(std::llabs(static_cast<long long>(as_if_utc - expected)), 5);

  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggingTest, SettingUpTwiceAddsOneHandler) {
  lg::_setup_logging();
  lg::_setup_logging();
  lg::root_logger().info("written once");
  const std::string text = log_text();
  EXPECT_EQ(count_of(text, "root: written once\n"), 1u);
  EXPECT_EQ(count_of(text, "App starting. Version="), 2u);  // one per call, not doubled
}

TEST_F(LoggingTest, UnopenableLogFileLeavesTheProgramRunningWithoutFile) {
  const fs::path missing = dir_.path() / "no-such-folder" / "app.log";
  lg::testing::set_log_file(missing);
  EXPECT_NO_THROW(lg::_setup_logging());
  EXPECT_NO_THROW(lg::root_logger().error("nowhere"));
  ::testing::internal::CaptureStdout();
  lg::_print_and_log("[ENHANCE] still printed");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ENHANCE] still printed\n");
  EXPECT_FALSE(fs::exists(missing));
}

// ---- profiling records ----

TEST_F(LoggingTest, TimingRecordsWhileProfiling) {
  ::setenv("VELLOQ_PROFILE", "1", 1);
  lg::_setup_logging();
  lg::_timing_log("backend.warm", 412.66);
  lg::_timing_log("backend.enhance_warmup", 412.7, json{{"status", 200}});
  lg::_timing_log("enhance.http", 0.04,
                  json{{"route", "enhance"}, {"ok", true}, {"detail", nullptr}, {"ratio", 0.5}});
  ::unsetenv("VELLOQ_PROFILE");  // read at each record, not only at start
  lg::_timing_log("dropped", 1.0);
  ::setenv("VELLOQ_DEBUG", "on", 1);
  lg::_timing_log("validate_token", 2.25);

  const auto lines = split_lines(log_text());
  ASSERT_EQ(lines.size(), 4u + 4u);
  EXPECT_NE(lines[4].find(" INFO root: "), std::string::npos) << lines[4];
  const std::vector<std::string> got = {message_of(lines[4]), message_of(lines[5]),
                                        message_of(lines[6]), message_of(lines[7])};
  const std::vector<std::string> want = {
      "[TIMING] backend.warm 412.7ms", "[TIMING] backend.enhance_warmup 412.7ms {'status': 200}",
      "[TIMING] enhance.http 0.0ms {'route': 'enhance', 'ok': True, 'detail': None, 'ratio': 0.5}",
      "[TIMING] validate_token 2.2ms",  // 2.25 is an exact tie: the half goes to the even digit
  };
  EXPECT_EQ(got, want);
}

TEST_F(LoggingTest, MemoryRecordsCarryTheWorkingSetAndAreSkippedWithoutIt) {
  auto& sys = fake_system();
  ::setenv("VELLOQ_PROFILE", "1", 1);
  lg::_setup_logging();

  sys.working_set = 64'290'000;  // 61.31 MB
  lg::_memory_log("settings.loaded");
  lg::_memory_log("onboarding.open.begin", json{{"phase", "open"}, {"rss_mb", 1}});
  sys.working_set = 64ull * 1'048'576;
  lg::_memory_log("app.bootstrap", json{{"phase", "start"}});
  sys.working_set = std::nullopt;
  lg::_memory_log("toolbar.icon_preload");
  sys.working_set = 64'290'000;
  ::unsetenv("VELLOQ_PROFILE");
  lg::_memory_log("menu.prewarm.done");

  const auto all = messages();
  const std::vector<std::string> got(all.begin() + 4, all.end());
  const std::vector<std::string> want = {
      "[MEM] settings.loaded {'rss_mb': 61.3}",
      "[MEM] onboarding.open.begin {'phase': 'open', 'rss_mb': 61.3}",
      "[MEM] app.bootstrap {'phase': 'start', 'rss_mb': 64.0}",
  };
  EXPECT_EQ(got, want);
  ASSERT_TRUE(lg::_process_rss_mb());
  EXPECT_DOUBLE_EQ(*lg::_process_rss_mb(), 64'290'000 / 1'048'576.0);
}

// ---- rotation ----

TEST_F(LoggingTest, RotatesBeforeARecordWouldMakeTheFileReachTheLimit) {
  const std::string msg(60, 'r');
  const std::size_t record = 36 + msg.size();  // "YYYY-MM-DD HH:MM:SS,mmm INFO root: " + msg + "\n"
  struct Case {
    const char* what;
    std::uintmax_t size_before;
    bool rotates;
  };
  const Case cases[] = {
      {"ten bytes short", 999'990, true},
      {"record ends one byte short of the limit", 1'000'000 - record - 1, false},
      {"record would end exactly at the limit", 1'000'000 - record, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart_clean();
    fs::resize_file(log_path(), c.size_before);
    lg::root_logger().info(msg);
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(backup(1)), c.size_before);
      EXPECT_EQ(fs::file_size(log_path()), record);
      EXPECT_EQ(messages(), std::vector<std::string>{msg});
    } else {
      EXPECT_FALSE(fs::exists(backup(1)));
      EXPECT_EQ(fs::file_size(log_path()), c.size_before + record);
    }
  }
}

TEST_F(LoggingTest, AnEmptyFileTakesARecordLargerThanTheLimit) {
  restart_clean();
  fs::resize_file(log_path(), 0);
  const std::string huge(1'200'000, 'h');
  lg::root_logger().info(huge);
  EXPECT_FALSE(fs::exists(backup(1)));
  EXPECT_EQ(fs::file_size(log_path()), 36 + huge.size());
  lg::root_logger().info("after");
  EXPECT_EQ(fs::file_size(backup(1)), 36 + huge.size());
  EXPECT_EQ(messages(), std::vector<std::string>{"after"});
}

TEST_F(LoggingTest, KeepsFourFilesBelowTheLimitWithBackupsInOrder) {
  lg::_setup_logging();
  const std::string pad(100'000, 'p');
  constexpr int kRecords = 50;  // about 5 MB: more than the four files hold
  for (int i = 0; i < kRecords; ++i) lg::root_logger().info("seq=" + std::to_string(i) + " " + pad);

  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"app.log", "app.log.1", "app.log.2", "app.log.3"}));

  // Oldest backup first, the current file last: the sequence must run on without a gap and end
  // with the newest record.
  std::vector<int> seqs;
  for (const fs::path& p : {backup(3), backup(2), backup(1), log_path()}) {
    EXPECT_LT(fs::file_size(p), 1'000'000u) << p;
    for (const auto& l : split_lines(testsupport::read_file(p))) {
      const std::string m = message_of(l);
      if (m.rfind("seq=", 0) == 0) seqs.push_back(std::stoi(m.substr(4)));
    }
  }
  ASSERT_FALSE(seqs.empty());
  EXPECT_EQ(seqs.back(), kRecords - 1);
  EXPECT_GT(seqs.front(), 0);  // the oldest records were dropped with backup 3
  for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
}

// ---- secrets ----

TEST_F(LoggingTest, RegisteredSecretsNeverReachTheFileOrStandardOutput) {
  const std::string token = "qzTok_9f3Kx7Lm2P-e81d";
  const std::string odd = "pa\\ss'wo\"rd";  // written escaped inside a field value
  lg::register_secret(token);
  lg::register_secret(odd);
  lg::register_secret("abc");  // too short to be masked
  ::setenv("VELLOQ_DEBUG", "1", 1);
  fake_system().working_set = 50'000'000;
  lg::_setup_logging();

  ::testing::internal::CaptureStdout();
  const auto& root = lg::root_logger();
  root.debug("debug " + token);
  root.info("info token=" + token);
  root.warning("warning " + token + token);
  root.error("error " + token);
  root.critical("critical " + token);
  root.log_with_trace(lg::Level::ERROR, "failed for " + token,
                      "Traceback\n  token " + token + "\nValueError: " + token);
  lg::get_logger("inline_trigger").info("typed " + token);
  lg::_timing_log("validate_token", 1.0,
                  json{{"token", token}, {token, 1}, {"q", "it's " + token}});
  lg::_timing_log("sign_in", 1.0, json{{"password", odd}});
  lg::_memory_log("app.bootstrap", json{{"auth", "Bearer " + token}});
  lg::_print_and_log("[ENHANCE] token=" + token);
  lg::print_line("[DEBUG] " + token + " " + odd);
  root.info("abcdef");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string text = log_text();

  for (const std::string& s : {token, odd, lg::format_value(odd)}) {
    EXPECT_EQ(text.find(s), std::string::npos) << s;
    EXPECT_EQ(out.find(s), std::string::npos) << s;
  }
  // Masked in place; the records keep their format.
  EXPECT_EQ(out, "[ENHANCE] token=***\n[DEBUG] *** ***\n");
  EXPECT_NE(text.find(" INFO root: info token=***\n"), std::string::npos);
  EXPECT_NE(text.find(" WARNING root: warning ******\n"), std::string::npos);
  EXPECT_NE(text.find("  token ***\nValueError: ***\n"), std::string::npos);
  EXPECT_NE(
      text.find("[TIMING] validate_token 1.0ms {'token': '***', '***': 1, 'q': \"it's ***\"}"),
      std::string::npos);
  EXPECT_NE(text.find("[TIMING] sign_in 1.0ms {'password': '***'}"), std::string::npos);
  EXPECT_NE(text.find("{'auth': 'Bearer ***', 'rss_mb': 47.7}"), std::string::npos);
  EXPECT_NE(text.find(" INFO root: abcdef\n"), std::string::npos);

  lg::unregister_secret(token);
  root.info("released " + token);
  EXPECT_NE(log_text().find("released " + token), std::string::npos);
  lg::unregister_secret(odd);
}

// ---- concurrency ----

TEST_F(LoggingTest, RecordsFromManyThreadsStayWholeAndNoneIsLost) {
  ::setenv("VELLOQ_PROFILE", "1", 1);
  lg::_setup_logging();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  const std::string pad(700, 'c');  // about 1.9 MB in all: the file rotates while threads write

  std::thread secrets([] {  // the settings thread registers tokens while records are written
    for (int n = 0; n < 500; ++n) {
      lg::register_secret("zz-unused-secret-" + std::to_string(n % 50));
      lg::unregister_secret("zz-unused-secret-" + std::to_string((n + 25) % 50));
      std::this_thread::yield();
    }
    for (int n = 0; n < 50; ++n) lg::unregister_secret("zz-unused-secret-" + std::to_string(n));
  });
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &pad] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        switch (i % 4) {
          case 0:
            lg::root_logger().info("id=" + id + " " + pad);
            break;
          case 1:
            lg::get_logger("worker").warning("id=" + id + " " + pad);
            break;
          case 2:
            lg::_timing_log("id=" + id, 1.5, json{{"pad", pad}});
            break;
          case 3:
            lg::_print_and_log("id=" + id + " " + pad);
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  secrets.join();

  std::multiset<std::string> ids;
  std::size_t lines = 0;
  for (const fs::path& p : {backup(3), backup(2), backup(1), log_path()}) {
    if (!fs::exists(p)) continue;
    const std::string text = testsupport::read_file(p);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << p;
    for (const auto& l : split_lines(text)) {
      ++lines;
      const auto parsed = parse_line(l);
      ASSERT_TRUE(parsed) << "torn line in " << p << ": " << l.substr(0, 80);
      const std::string& msg = parsed->message;
      const auto at = msg.find("id=");
      if (at == std::string::npos) continue;
      ids.insert(msg.substr(at + 3, msg.find(' ', at) - at - 3));
    }
  }
  EXPECT_TRUE(fs::exists(backup(1)));
  EXPECT_EQ(lines, 4u + kThreads * kPerThread);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
      ASSERT_EQ(ids.count(id), 1u) << id;
    }
  }
  const auto printed = split_lines(out);
  EXPECT_EQ(printed.size(), static_cast<std::size_t>(kThreads * kPerThread / 4));
  for (const auto& l : printed)
    ASSERT_EQ(l.size(), l.find(' ') + 1 + pad.size()) << l.substr(0, 40);
}

}  // namespace
