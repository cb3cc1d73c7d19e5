// Refine through the real enhancement core against the stand-in service: the new version is
// the service's answer to the baseline, sent as a refine from a button; a service that cannot
// be reached ends in the core's own message.

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/scheduler.h"
#include "pipeline/result_window.h"
#include "support/standin.h"
#include "support/test_env.h"
#include "velloq/ai_core.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"

namespace {

namespace rw = pipeline::result_window;
namespace ai = velloq::ai_core;
using json = nlohmann::ordered_json;

class RefineStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    ai::testing::reset();
    velloq::http_client::testing::reset_warm_state();
    velloq::ui::toasts::testing::reset();
    ai::set_core_state({[] { return json{{"type", "smart"}}; }, nullptr, nullptr});
    point_at(svc_.base_url());
  }
  void TearDown() override {
    app_.workers().stop_and_wait(std::chrono::seconds(10));
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) windows.emplace_back(w);
    for (auto& w : windows) delete w.data();
    rw::set_last_smart_result(std::nullopt);
    velloq::ui::toasts::testing::reset();
    ai::testing::reset();
    core::set_current(nullptr);
  }
  void point_at(const std::string& base) {
    app_.replace_settings(json{{"user_token", "demo-token-0000000000000000"},
                               {"backend_url", base},
                               {"addons", json::object()}});
  }
  template <class Pred>
  bool drain_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      clock_->run_due();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  testsupport::ConfigSandbox sandbox_;
  core::FakeScheduler* clock_ = new core::FakeScheduler;
  core::App app_{std::unique_ptr<core::Scheduler>(clock_)};
  testsupport::Standin svc_;
};

TEST_F(RefineStandin, TheServicesAnswerToTheBaselineBecomesTheNextVersion) {
  auto* w = rw::show_popup("i dont think teh plan works", "I don't think the plan works");
  w->do_refine();
  ASSERT_TRUE(drain_until([&] { return w->alt_texts().size() == 2; }));
  EXPECT_EQ(w->version_label(), "2/2");
  EXPECT_EQ(w->after_text(), "I don't think the plan works.");

  const json sent = svc_.requests("/enhance");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["text"], "i dont think teh plan works");
  EXPECT_EQ(sent[0]["json"]["mode"], "refine");
  EXPECT_EQ(sent[0]["json"]["source"], "button");
  EXPECT_EQ(sent[0]["json"]["context_key"], "");
}

TEST_F(RefineStandin, AnUnreachableServiceEndsInTheCoresMessage) {
  const std::string base =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port());
  point_at(base);
  auto* w = rw::show_popup("hello there", "Hello there.");
  w->do_refine();
  const std::string toast = "Refine failed: Cannot connect to server at " + base + ".";
  ASSERT_TRUE(drain_until(
      [&] { return velloq::ui::toasts::_last_toast_shown_at("error", toast).has_value(); }));
  EXPECT_EQ(w->alt_texts().size(), 1u);
}

}  // namespace
