#include "pipeline/driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "accounts/account_cache.h"
#include "accounts/terms.h"
#include "addons/registry.h"
#include "core/app.h"
#include "pipeline/trigger.h"
#include "platform/clipboard.h"
#include "platform/fake_clipboard.h"
#include "support/test_env.h"
#include "velloq/fake_http_transport.h"
#include "velloq/ui/toasts.h"

namespace {

namespace drv = pipeline::driver;
namespace cache = accounts::cache;
namespace http = velloq::http_client;
using json = nlohmann::ordered_json;
using velloq::ai_core::EnhanceOutcome;

// An add-on whose precheck answers as told and which notes the failure hook.
struct GuardAddon : addons::Addon {
  bool allow = true;
  std::atomic<int> prechecks{0}, failures{0};
  std::string key() const override { return "guard"; }
  json meta() const override { return json{{"title", "guard"}}; }
  bool has_hook(addons::Hook h) const override {
    return h == addons::Hook::precheck_enhance || h == addons::Hook::on_enhance_failed;
  }
  bool precheck_enhance(const addons::PrecheckRuntime&, bool) override {
    ++prechecks;
    return allow;
  }
  void on_enhance_failed(const addons::FailedRuntime&) override { ++failures; }
};

constexpr const char* TOKEN = "tok-driver-0001";
constexpr const char* HALF_USED = "You have used 50% of your credits. Consider topping up soon!";

// The fake transport with the account data fetches held until the test lets them go, so that
// what the enhancement itself booked can be read before a refresh replaces it.
class HeldRefreshTransport final : public http::Transport {
 public:
  http::Response send(const http::Request& request, http::Connection connection) override {
    if (request.url.find("/user-usage") != std::string::npos) {
      std::unique_lock lock(mutex_);
      ++usage_fetches_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return fake.send(request, connection);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void hold() {
    std::lock_guard lock(mutex_);
    released_ = false;
  }
  int usage_fetches() {
    std::lock_guard lock(mutex_);
    return usage_fetches_;
  }
  bool wait_for_usage_fetch() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(3), [&] { return usage_fetches_ > 0; });
  }
  http::FakeTransport fake;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int usage_fetches_ = 0;
};

std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    app_.replace_settings(json{{"addons", {{"guard", true}}},
                               {"user_token", TOKEN},
                               {"backend_url", "http://127.0.0.1:9"}});
    auto cb = std::make_unique<platform::FakeClipboard>();
    clip_ = cb.get();
    platform::set_clipboard(std::move(cb));
    clip_->put_text("what the user had");
    accounts::terms::testing::reset();
    fresh_cache();
    pipeline::testing::reset();
    drv::testing::reset();
    velloq::ui::toasts::testing::reset();
    guard_ = std::make_shared<GuardAddon>();
    registry_ = std::make_unique<addons::Registry>(
        std::vector<addons::AddonModule>{{"guard", [g = guard_] { return g; }}});
    scoped_ = std::make_unique<addons::ScopedRegistry>(*registry_);
    answer({"Better text.", std::nullopt, json{{"provider", "cloud"}}, json(499)});
  }
  void TearDown() override {
    finish();
    drv::testing::set_enhancer({});
    scoped_.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    sched_->run_due();
    transport_.release();
    app_.workers().stop_and_wait(std::chrono::seconds(5));
    sched_->run_due();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "tos_prompt") delete w;
    accounts::terms::testing::reset();
    cache::testing::reset();
    platform::set_clipboard(std::make_unique<platform::FakeClipboard>());
    core::set_current(nullptr);
  }

  // Every enhancement answers `outcome`; the texts it was asked for are kept.
  void answer(EnhanceOutcome outcome) {
    drv::testing::set_enhancer([this, outcome](const std::string& text, const std::string& source,
                                               const std::string& key) {
      std::lock_guard lock(mutex_);
      asked_.push_back(text + "|" + source + "|" + key);
      return outcome;
    });
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Runs the user-interface side until the running enhancement has come back.
  void finish() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      sched_->run_due();
      if (!drv::ENHANCE_IN_PROGRESS()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    sched_->run_due();
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (QWidget* w : velloq::ui::toasts::ACTIVE_TOASTS())
      if (auto* l = w->findChild<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
  }
  static bool loader_visible() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "quorlan_loader" && w->isVisible()) return true;
    return false;
  }
  // Waits until no worker of the application runs (enhancements, refreshes).
  void idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (app_.workers().running() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sched_->run_due();
  }
  // An empty cache that belongs to the signed-in token (a refresh keeps its values until its
  // fetch returns).
  static void fresh_cache(const std::function<void(cache::AccountDataCache&)>& fill = {}) {
    cache::testing::reset();
    cache::with_account_cache([&](cache::AccountDataCache& c) {
      c.USER_INFO_CACHE_TOKEN = TOKEN;
      c.USER_INFO_CACHE_VALID = true;
      if (fill) fill(c);
    });
  }

  testsupport::ConfigSandbox sandbox_{"http://127.0.0.1:9"};
  HeldRefreshTransport transport_;
  http::ScopedTransport use_transport_{transport_};
  core::FakeScheduler* sched_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(sched_)};
  platform::FakeClipboard* clip_ = nullptr;
  std::shared_ptr<GuardAddon> guard_;
  std::unique_ptr<addons::Registry> registry_;
  std::unique_ptr<addons::ScopedRegistry> scoped_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

TEST_F(DriverTest, DeliversByTheCallersChoices) {
  struct Case {
    const char* what;
    bool with_callback, copy, toast;
    std::string clipboard;
    std::vector<std::string> toasts;
  };
  const Case cases[] = {
      {"manual: clipboard and toast",
       false,
       true,
       true,
       "Better text.",
       {"Enhanced text copied to clipboard."}},
      {"fast: clipboard, callback, no toast", true, true, false, "Better text.", {}},
      {"smart: callback only, clipboard untouched", true, false, false, "what the user had", {}},
  };
  for (const auto& c : cases) {
    velloq::ui::toasts::testing::reset();
    velloq::ui::toasts::dismiss_all_toasts();
    clip_->put_text("what the user had");
    std::vector<std::string> got;
    drv::AfterEnhance cb;
    if (c.with_callback) cb = [&](const std::string& a, const std::string& b) { got = {a, b}; };
    drv::enhance_and_update_menu("bad text", cb, c.copy, c.toast, "shortcut");
    EXPECT_TRUE(drv::ENHANCE_IN_PROGRESS()) << c.what;
    EXPECT_TRUE(loader_visible()) << c.what;
    finish();
    EXPECT_FALSE(drv::ENHANCE_IN_PROGRESS()) << c.what;
    EXPECT_FALSE(loader_visible()) << c.what;
    EXPECT_EQ(clip_->text(), c.clipboard) << c.what;
    EXPECT_EQ(toasts(), c.toasts) << c.what;
    if (c.with_callback) {
      EXPECT_EQ(got, (std::vector<std::string>{"bad text", "Better text."})) << c.what;
    }
  }
  EXPECT_EQ(asked().front(), "bad text|shortcut|");
}

TEST_F(DriverTest, SourceAndContextKeyFallBackToTheLastOnesRecorded) {
  pipeline::set_last_invoke_source("run_button");
  pipeline::set_last_context_key("mail");
  drv::enhance_and_update_menu("a");
  finish();
  drv::enhance_and_update_menu("b", {}, true, true, "inline_trigger", "chat");
  finish();
  pipeline::set_last_invoke_source("");
  pipeline::set_last_context_key("");
  drv::enhance_and_update_menu("c");
  finish();
  EXPECT_EQ(asked(),
            (std::vector<std::string>{"a|run_button|mail", "b|inline_trigger|chat", "c|unknown|"}));
}

TEST_F(DriverTest, AFailureShowsThisCallsErrorAndRunsTheFailureHooks) {
  struct Case {
    std::optional<std::string> error;
    std::string toast;
  };
  const Case cases[] = {
      {"Cannot connect to server at http://127.0.0.1:9",
       "Cannot connect to server at http://127.0.0.1:9"},
      {"  Request timed out.\n", "Request timed out."},
      {"", "Error: Enhancement failed."},
      {std::nullopt, "Error: Enhancement failed."},
  };
  int n = 0;
  for (const auto& c : cases) {
    velloq::ui::toasts::testing::reset();
    velloq::ui::toasts::dismiss_all_toasts();
    answer({std::nullopt, c.error, std::nullopt, json(10)});
    bool called = false;
    drv::enhance_and_update_menu("text", [&](auto&, auto&) { called = true; });
    finish();
    EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
    EXPECT_FALSE(called);
    EXPECT_EQ(guard_->failures.load(), ++n);
    EXPECT_FALSE(loader_visible());
  }
  EXPECT_EQ(clip_->text(), "what the user had");
  idle();
  EXPECT_EQ(transport_.usage_fetches(), 0) << "no refresh after a failure";
  EXPECT_EQ(cache::account_cache().cached_credits, 0) << "no booking after a failure";
}

TEST_F(DriverTest, ASecondRequestWhileOneRunsIsRefusedAndAThrowingWorkerDoesNotBlockTheNext) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  drv::testing::set_enhancer([&](const std::string& text, auto&, auto&) -> EnhanceOutcome {
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(text);
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    throw std::runtime_error("engine broke");
  });
  drv::enhance_and_update_menu("first");
  drv::enhance_and_update_menu("second");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Enhancement already running. Please wait."});
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  finish();
  EXPECT_FALSE(drv::ENHANCE_IN_PROGRESS());
  EXPECT_FALSE(loader_visible());
  EXPECT_EQ(toasts().back(), "Error: Enhancement failed.");
  EXPECT_EQ(asked(), std::vector<std::string>{"first"});

  answer({"Fine.", std::nullopt, std::nullopt, std::nullopt});
  drv::enhance_and_update_menu("third");
  finish();
  EXPECT_EQ(clip_->text(), "Fine.");
}

TEST_F(DriverTest, TheTermsGateHoldsTheRequestAndReplaysItOnce) {
  app_.with_settings([](json& s) { s["tos_update_required"] = true; });
  std::vector<std::string> got;
  drv::enhance_and_update_menu(
      "held text",
      [&](auto& a, auto& b) {
        got = {a, b};
      },
      false, false, "shortcut");
  EXPECT_FALSE(drv::ENHANCE_IN_PROGRESS());
  EXPECT_FALSE(loader_visible());
  EXPECT_EQ(guard_->prechecks.load(), 0);
  EXPECT_EQ(accounts::terms::TOS_PENDING_CONTINUATION_KEYS(),
            std::vector<std::string>{"enhance_resume"});
  sched_->run_due();
  EXPECT_TRUE(accounts::terms::TOS_PROMPT_OPEN()) << "the prompt comes up for the held enhancement";
  EXPECT_EQ(toasts(), std::vector<std::string>{std::string(accounts::terms::GATE_WARNING)});

  app_.with_settings([](json& s) { s.erase("tos_update_required"); });
  accounts::terms::_tos_run_continuations();
  finish();
  EXPECT_EQ(asked(), std::vector<std::string>{"held text|shortcut|"});
  EXPECT_EQ(got, (std::vector<std::string>{"held text", "Better text."}));
  EXPECT_EQ(clip_->text(), "what the user had") << "the replay keeps copy_to_clipboard off";
  EXPECT_TRUE(accounts::terms::TOS_PENDING_CONTINUATION_KEYS().empty());
}

TEST_F(DriverTest, ARefusingPrecheckStopsWithoutLoaderOrFailureHook) {
  guard_->allow = false;
  drv::enhance_and_update_menu("too long");
  EXPECT_EQ(guard_->prechecks.load(), 1);
  EXPECT_FALSE(drv::ENHANCE_PRECHECK_IN_PROGRESS());
  EXPECT_FALSE(drv::ENHANCE_IN_PROGRESS());
  EXPECT_FALSE(loader_visible());
  finish();
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(guard_->failures.load(), 0);
  EXPECT_TRUE(toasts().empty());
}

TEST_F(DriverTest, BooksTheDropToThisRepliesBalance) {
  struct Case {
    const char* what;
    std::int64_t cached;
    json today, month;
    std::optional<json> reply_balance;
    std::int64_t expect_cached;
    json expect_today, expect_month;
    bool floor;
  };
  const Case cases[] = {
      {"50 to 47: three spent", 50, nullptr, 10, json(47), 47, 3, 13, true},
      {"a balance as text", 50, 4, 4, json("45"), 45, 9, 9, true},
      {"counters rounded halves to even first", 50, 2.5, 3.5, json(49.9), 49, 3, 5, true},
      {"52 is no spending", 50, 1, 1, json(52), 52, 1, 1, false},
      {"a reply without a balance books nothing", 50, 1, 1, std::nullopt, 50, 1, 1, false},
      {"a balance that is no number books nothing", 50, 1, 1, json("lots"), 50, 1, 1, false},
  };
  for (const auto& c : cases) {
    fresh_cache([&](cache::AccountDataCache& a) {
      a.cached_credits = c.cached;
      a.cached_credits_spent_today = c.today;
      a.cached_credits_spent_this_month = c.month;
    });
    // The stored setting is older than the reply and must not be what is booked.
    app_.with_settings([](json& s) { s["credits"] = 20; });
    answer({"ok", std::nullopt, json{{"provider", "cloud"}}, c.reply_balance});
    drv::enhance_and_update_menu("t");
    finish();
    // The refresh the success asks for is held at its fetch, so these are the booked values.
    const auto booked = cache::account_cache();
    EXPECT_EQ(booked.cached_credits, c.expect_cached) << c.what;
    EXPECT_EQ(booked.cached_credits_spent_today, c.expect_today) << c.what;
    EXPECT_EQ(booked.cached_credits_spent_this_month, c.expect_month) << c.what;
    if (c.floor) {
      EXPECT_GT(booked.OPTIMISTIC_SPENT_FLOOR_UNTIL, 0) << c.what;
      EXPECT_EQ(booked.OPTIMISTIC_SPENT_FLOOR_TODAY, c.expect_today) << c.what;
      EXPECT_EQ(booked.OPTIMISTIC_SPENT_FLOOR_MONTH, c.expect_month) << c.what;
    } else {
      EXPECT_EQ(booked.OPTIMISTIC_SPENT_FLOOR_UNTIL, 0) << c.what;
    }
  }
}

TEST_F(DriverTest, AfterASuccessRefreshesAccountDataAndRecordsTheDay) {
  app_.with_settings([](json& s) { s["max_credits"] = 250; });
  fresh_cache([](cache::AccountDataCache& a) {
    a.cached_credits = 100;
    // A refresh of this token just ran: only a forced one goes out now.
    a.USER_INFO_LAST_REFRESH_TOKEN = TOKEN;
    a.USER_INFO_LAST_REFRESH_AT = 1e12;
  });
  transport_.fake.script("/user-usage", http::FakeTransport::reply(200, {{"credits", 99}}));
  answer({"ok", std::nullopt, json{{"provider", "cloud"}}, json(99)});
  drv::enhance_and_update_menu("t");
  finish();
  EXPECT_EQ(drv::LOCAL_LAST_ENHANCE_DATE(), today());
  EXPECT_EQ(app_.setting("last_enhance_date"), today());
  EXPECT_NE(sandbox_.read_settings_text().find("\"last_enhance_date\""), std::string::npos)
      << "saved";

  ASSERT_TRUE(transport_.wait_for_usage_fetch()) << "a forced refresh was asked for";
  auto warned = [&] {
    const auto t = toasts();
    return std::find(t.begin(), t.end(), HALF_USED) != t.end();
  };
  EXPECT_FALSE(warned()) << "the credit warning waits for the refresh";
  transport_.release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!warned() && std::chrono::steady_clock::now() < deadline) {
    sched_->run_due();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(warned()) << "99 of 250 left after the refresh";
  EXPECT_EQ(transport_.usage_fetches(), 1);
}

TEST_F(DriverTest, OwnKeyResultsAddALocalRowAndTheDayGetsAMarkerRow) {
  answer({"ok", std::nullopt, json{{"provider", "byok_openai"}, {"source", "shortcut"}},
          std::nullopt});
  drv::enhance_and_update_menu("t");
  finish();
  auto usage = cache::account_cache().cached_usage;
  ASSERT_EQ(usage.size(), 1u);
  const json& row = usage[0];
  EXPECT_EQ(row["action"], "enhance_fast");
  EXPECT_EQ(row["source"], "shortcut");
  EXPECT_EQ(row["gpt_model"], "byok_openai");
  EXPECT_EQ(row["status"], "success");
  EXPECT_EQ(row["credits_used"], 0);
  EXPECT_TRUE(row["cost_usd"].is_null());
  EXPECT_EQ(row["timestamp"].get<std::string>().rfind(today(), 0), 0u);
  EXPECT_EQ(row["timestamp"].get<std::string>().size(), 25u)
      << "with its UTC offset: " << row["timestamp"];

  struct Case {
    const char* what;
    json usage;
    std::size_t size_after;
  };
  const Case cases[] = {
      {"no row of today: a marker goes first",
       json::array({{{"timestamp", "2020-01-01T10:00:00"}}}), 2},
      {"not a list: a list of the marker", nullptr, 1},
      {"a row dated today already", json::array({{{"timestamp", ""}, {"date", today()}}}), 1},
  };
  for (const auto& c : cases) {
    transport_.release();
    idle();
    transport_.hold();
    fresh_cache([&](cache::AccountDataCache& a) { a.cached_usage = c.usage; });
    answer({"ok", std::nullopt, json{{"provider", "cloud"}}, std::nullopt});
    drv::enhance_and_update_menu("t");
    finish();
    usage = cache::account_cache().cached_usage;
    ASSERT_EQ(usage.size(), c.size_after) << c.what;
    const json& first = usage[0];
    if (c.size_after > (c.usage.is_array() ? c.usage.size() : 0)) {
      EXPECT_EQ(first.size(), 1u) << c.what;
      EXPECT_EQ(first["timestamp"].get<std::string>().rfind(today() + "T", 0), 0u) << c.what;
      EXPECT_EQ(first["timestamp"].get<std::string>().size(), 19u) << c.what;
    }
  }
}

TEST_F(DriverTest, AClipboardThatCannotBeWrittenStopsBeforeTheCallback) {
  clip_->fail_writes = true;
  bool called = false;
  drv::enhance_and_update_menu("t", [&](auto&, auto&) { called = true; });
  finish();
  EXPECT_FALSE(called);
  EXPECT_EQ(toasts(), std::vector<std::string>{"Failed to copy text to clipboard."});
  idle();
  EXPECT_EQ(transport_.usage_fetches(), 0);
}

TEST(EnhanceTimingLine, WritesTheMetasTimesInSeconds) {
  struct Case {
    json meta;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {json{{"provider", "cloud"},
            {"timings", {{"total_ms", 1234}, {"openai_ms", 1000.4}, {"db_ms", 5}}}},
       "[ENHANCE] mode=fast provider=cloud total=1.23s ai=1.00s db=0.01s"},
      {json{{"timings",
             {{"total_ms", 900},
              {"openai_ms", 800},
              {"db_ms", 0},
              {"preflight_ms", 40},
              {"preflight_parts", {{"terms", 30}, {"guard", 10}}},
              {"db_parts", {{"style", 2}}}}}},
       "[ENHANCE] mode=fast provider=cloud total=0.90s ai=0.80s db=0.00s preflight=0.04s "
       "preflight_parts=terms:0.03s,guard:0.01s db_parts=style:0.00s"},
      {json{{"provider", "byok_openai"},
            {"timings",
             {{"total_ms", 10}, {"openai_ms", 5}, {"db_ms", 1}, {"preflight_parts", {{"x", 1}}}}}},
       "[ENHANCE] mode=fast provider=byok_openai total=0.01s ai=0.01s db=0.00s"},
      {json{{"timings", {{"total_ms", 10}, {"openai_ms", nullptr}, {"db_ms", 1}}}}, std::nullopt},
      {json{{"timings", json::object()}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drv::enhance_timing_line("fast", c.meta), c.line) << c.meta.dump();
}

TEST_F(DriverTest, TheEndToEndLineCountsFromTheTriggersStart) {
  // Started 100 s ago, so the test's own run time (slow under sanitizers) never reaches the
  // digits checked below.
  pipeline::set_last_enhance_e2e_started_at(pipeline::e2e_clock_now() - 100.0);
  answer({"ok", std::nullopt,
          json{{"timings", {{"total_ms", 1500}, {"openai_ms", 1400}, {"db_ms", 0}}}},
          std::nullopt});
  ::testing::internal::CaptureStdout();
  drv::enhance_and_update_menu("t");
  finish();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ENHANCE] mode=fast provider=cloud total=1.50s ai=1.40s db=0.00s\n"),
            std::string::npos)
      << out;
  const auto at = out.find("[E2E_TIMING] mode=fast provider=cloud total=100.");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("provider_total=1.50s pre_provider=98.", at), std::string::npos) << out;
  EXPECT_NE(out.find("ui_finish=0.", at), std::string::npos) << out;
}

}  // namespace
