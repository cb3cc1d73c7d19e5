// The style memory's add-on hooks against the stand-in: the hints a request gets (and when it
// gets none), what a completed enhancement records and embeds on its worker, the warning when
// it is switched off; and that a stalled service never holds the database lock.

#include "addons/style_index/style_index.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <future>

#include "addons/registry.h"
#include "addons/style_index/retrieval.h"
#include "style_env.h"
#include "support/standin.h"
#include "velloq/ai_core.h"
#include "velloq/ui/toasts.h"

namespace {

namespace si = addons::style_index;
namespace ts = velloq::ui::toasts;
using namespace style_test;
using testsupport::Standin;

constexpr const char* TOKEN = "demo-token-0000000000000000";

class StyleHooks : public ::testing::Test, protected StyleEnv {
 protected:
  StyleHooks() {
    velloq::ai_core::testing::reset();
    app.replace_settings(json{{"user_token", TOKEN},
                              {"backend_url", svc.base_url() + "/"},
                              {"addons", {{"personal_style_index", true}}}});
    ts::testing::reset();
  }
  ~StyleHooks() override {
    svc.reset();  // wakes any stalled reply
    ts::testing::reset();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "quorlan_toast") delete w;
    velloq::ai_core::testing::reset();
  }

  addons::SettingsRef settings() { return addons::SettingsRef::of_app(app); }
  json payload(const std::string& text, const std::string& ctx = "app:MOUSEPAD",
               const std::string& token = TOKEN) {
    json p{{"text", text}, {"mode", "fast"}, {"context_key", ctx}};
    if (!token.empty()) p["token"] = token;
    return p;
  }
  addons::CompletedRuntime completed(const std::string& text, const std::string& result,
                                     json mode = "fast", const std::string& token = TOKEN) {
    return addons::CompletedRuntime{settings(),      text,           result,
                                    std::move(mode), "app:MOUSEPAD", token};
  }

  Standin svc;
  std::shared_ptr<addons::Addon> addon = si::load_addon();
};

TEST_F(StyleHooks, TheModuleDeclaresItselfAndItsHooks) {
  EXPECT_EQ(addon->key(), "personal_style_index");
  EXPECT_TRUE(addon->has_settings());
  for (auto hook : {addons::Hook::apply_ai_payload, addons::Hook::on_enhance_completed,
                    addons::Hook::on_disabled, addons::Hook::render_settings})
    EXPECT_TRUE(addon->has_hook(hook));
  for (auto hook : {addons::Hook::precheck_enhance, addons::Hook::enhance_override,
                    addons::Hook::on_enabled, addons::Hook::on_enhance_failed,
                    addons::Hook::apply_side_effects, addons::Hook::on_usage_refreshed})
    EXPECT_FALSE(addon->has_hook(hook));
  app.set_setting("legal_site_url", "https://site.example/");
  const json meta = addon->meta();
  EXPECT_EQ(meta["title"], "Vidurera Ridir Aroziz");
  EXPECT_EQ(meta["category"], "ai_tuning");
  EXPECT_EQ(meta["learn_more"], "https://site.example/help#personal-style-index");
  EXPECT_EQ(meta["steps"].size(), 4u);
}

TEST_F(StyleHooks, HintsAreAddedOnlyWithATokenAndAnAddress) {
  seed({"please review the quarterly report", "Please review the quarterly report."});
  const json shared_words = payload("review the report before friday");

  json p = shared_words;
  addon->apply_ai_payload(p, settings(), json::object());
  EXPECT_EQ(p["psi_examples"], json::parse(R"([["please review the quarterly report",
                                                 "Please review the quarterly report."]])"));
  EXPECT_FALSE(p.contains("style_brief")) << "fewer than 20 pairs";
  ASSERT_EQ(svc.requests("/embed").size(), 1u);
  EXPECT_EQ(svc.requests("/embed")[0]["json"]["text"], "review the report before friday");

  const std::size_t before = svc.requests().size();
  json signed_out = payload("review the report before friday", "app:MOUSEPAD", "");
  const json untouched = signed_out;
  addon->apply_ai_payload(signed_out, settings(), json::object());
  EXPECT_EQ(signed_out, untouched);

  // No address in the live settings (a save would fill in the default) nor in the core.
  app.with_settings([](json& s) { s["backend_url"] = ""; });
  p = shared_words;
  addon->apply_ai_payload(p, settings(), json::object());
  EXPECT_EQ(p, shared_words);
  EXPECT_EQ(svc.requests().size(), before) << "nothing asked of the service";

  json not_a_record = json::array({1, 2});
  addon->apply_ai_payload(not_a_record, settings(), json::object());
  EXPECT_EQ(not_a_record, json::array({1, 2}));
}

TEST_F(StyleHooks, NoWordsNoExamplesAndTwentyPairsBringTheBrief) {
  for (int i = 0; i < 20; ++i)
    seed({"status note " + std::to_string(i), "Status note " + std::to_string(i) + ".",
          "app:MOUSEPAD", kNow - i});
  json digits = payload("2024 1999 42");
  addon->apply_ai_payload(digits, settings(), json::object());
  EXPECT_FALSE(digits.contains("psi_examples"));
  EXPECT_EQ(digits["style_brief"],
            "Writes in a clear, friendly tone with short sentences (20 examples).");

  json words = payload("status note for today");
  addon->apply_ai_payload(words, settings(), json::object());
  EXPECT_EQ(words["psi_examples"].size(), 3u);
  EXPECT_EQ(words["style_brief"], digits["style_brief"]);
  EXPECT_EQ(svc.requests("/generate-style-brief").size(), 1u) << "the second used the cache";
}

TEST_F(StyleHooks, TheHooksBaseAddressFallsBackToTheCores) {
  EXPECT_EQ(si::hook_base_url(json{{"backend_url", "http://a.example//"}}), "http://a.example");
  EXPECT_EQ(si::hook_base_url(json{{"backend_url", ""}}), "");
  EXPECT_EQ(si::hook_base_url(json::object()), "");
  // An enhancement makes the core take the address from the settings.
  app.replace_settings(json{{"user_token", TOKEN}, {"backend_url", svc.base_url() + "/"}});
  velloq::ai_core::enhance_text_with_ai("hello there", false);
  EXPECT_EQ(si::hook_base_url(json{{"backend_url", ""}}), svc.base_url());
}

TEST_F(StyleHooks, ACompletedEnhancementIsRecordedThenEmbedded) {
  struct NotRecorded {
    const char* name;
    std::string text, result;
  };
  const NotRecorded skipped[] = {
      {"equal after trimming", "  same words here ", "same words here"},
      {"empty result", "some text", "   "},
      {"empty text", "", "Result."},
  };
  for (const auto& c : skipped) addon->on_enhance_completed(completed(c.text, c.result));

  addon->on_enhance_completed(completed("  i think its fine  ", "I think it's fine."));
  ASSERT_TRUE(eventually([] { return count("embedding IS NOT NULL") == 1; }));
  EXPECT_EQ(query("SELECT original_text, enhanced_text, mode, context_key, user_token, char_count "
                  "FROM enhancements"),
            json::parse(R"([["i think its fine", "I think it's fine.", "fast", "app:MOUSEPAD", "",
                             16]])"));
  ASSERT_EQ(svc.requests("/embed").size(), 1u);
  EXPECT_EQ(svc.requests("/embed")[0]["json"]["text"], "i think its fine");

  // Signed out: recorded, not embedded. A mode that is no text is stored empty.
  addon->on_enhance_completed(completed("second text", "Second text.", nullptr, ""));
  ASSERT_TRUE(eventually([] { return count() == 2; }));
  app.workers().stop_and_wait(std::chrono::seconds(10));
  EXPECT_EQ(query("SELECT mode, embedding FROM enhancements WHERE original_text = 'second text'"),
            json::parse(R"([["", null]])"));
  EXPECT_EQ(svc.requests("/embed").size(), 1u);
}

TEST_F(StyleHooks, SwitchedOffInTheSettingsNothingIsRecorded) {
  app.set_setting("addons", json{{"personal_style_index", false}});
  addon->on_enhance_completed(completed("some text", "Some text."));
  app.workers().stop_and_wait(std::chrono::seconds(10));
  EXPECT_EQ(count(), 0);
}

TEST_F(StyleHooks, SwitchingOffWarnsOnceAndKeepsTheHistory) {
  addon->on_enhance_completed(completed("first text", "First text."));
  ASSERT_TRUE(eventually([] { return count() == 1; }));

  addons::Registry registry({{"style_index", si::load_addon}});
  app.set_setting("addons", json{{"personal_style_index", false}});
  registry.on_addon_disabled("personal_style_index", addons::SwitchUi{settings()});
  ASSERT_EQ(ts::ACTIVE_TOASTS().size(), 1u);
  EXPECT_EQ(ts::ACTIVE_TOASTS()[0]->findChild<QLabel*>()->text().toStdString(),
            "Vidurera Ridir Aroziz is off. Quorlan will stop learning your writing style.");
  EXPECT_EQ(count(), 1) << "the history stays";

  app.set_setting("addons", json{{"personal_style_index", true}});
  addon->on_enhance_completed(completed("second text", "Second text."));
  EXPECT_TRUE(eventually([] { return count() == 2; })) << "recording resumes";
}

TEST_F(StyleHooks, AStalledServiceNeverHoldsTheDatabase) {
  svc.script({{"path", "/embed"}, {"action", "stall"}, {"stall_ms", 8000}, {"times", 2}});
  // The completion worker inserts, then waits on the stalled embedding.
  addon->on_enhance_completed(completed("first stalled text", "First stalled text."));
  ASSERT_TRUE(eventually([] { return count() == 1; }));
  ASSERT_TRUE(eventually([&] { return svc.requests("/embed").size() == 1; }));
  // A lookup on another thread waits on its own stalled query vector.
  auto lookup = std::async(std::launch::async, [&] {
    return si::get_similar_examples("stalled text again", 3, "app:MOUSEPAD", TOKEN, svc.base_url());
  });
  ASSERT_TRUE(eventually([&] { return svc.requests("/embed").size() == 2; }));

  const auto t0 = std::chrono::steady_clock::now();
  auto recorded = std::async(std::launch::async, [] {
    return si::log_enhancement("while stalled", "While stalled.", "fast", "app:MOUSEPAD");
  });
  ASSERT_EQ(recorded.wait_for(std::chrono::seconds(2)), std::future_status::ready)
      << "recording waited for a service call";
  EXPECT_TRUE(recorded.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the lookup is still waiting for its vector";
  svc.reset();
  lookup.get();
}

}  // namespace
