// The output-language add-ons: the final /enhance body through the real enhancement core and
// the three real modules in registry order, the switch-on migration, the panel's save, and the
// panels' drop-downs.

#include "addons/output_language/output_language.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "addons/registry.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "support/test_env.h"
#include "velloq/ai_core.h"
#include "velloq/fake_http_transport.h"

namespace {

namespace ai = velloq::ai_core;
namespace http = velloq::http_client;
namespace lang = addons::output_language;
using json = nlohmann::ordered_json;
using http::FakeTransport;

constexpr const char* BASE = "http://127.0.0.1:5998";
constexpr const char* HINTS[] = {"force_language", "translate_to", "keep_input_language"};

class OutputLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_current(&app_);
    ai::testing::reset();
    http::testing::reset_warm_state();
    app_.replace_settings(json{{"user_token", "tok-1"},
                               {"backend_url", BASE},
                               {"addons", json::object()},
                               {"addons_config", json::object()}});
    ai::set_core_state({[] { return json{{"type", "fast"}}; }, nullptr, nullptr});
    ai::set_root(&root_);
  }
  void TearDown() override {
    ai::testing::reset();
    core::set_current(nullptr);
  }
  void set(const char* key, json value) {
    app_.with_settings([&](json& s) { s[key] = std::move(value); });
  }
  json settings() { return addons::SettingsRef::of_app(app_).copy(); }

  // The hints of the body one enhancement sends.
  json sent_hints() {
    fake_.clear();
    fake_.script("/enhance", FakeTransport::reply(200, json{{"enhanced_text", "Done."}}));
    ai::enhance_text_with_ai("make this better please", false);
    json hints = json::object();
    for (const auto& c : fake_.calls()) {
      if (c.request.url != std::string(BASE) + "/enhance") continue;
      const json& body = *c.request.options.json_body;
      for (const char* h : HINTS)
        if (body.contains(h)) hints[h] = body[h];
    }
    return hints;
  }

  addons::SwitchUi switch_ui() {
    addons::SwitchUi ui;
    ui.settings = addons::SettingsRef::of_app(app_);
    ui.get_addon_config = [this](const std::string& k) {
      return addons::_get_addon_config(settings(), k);
    };
    ui.set_addon_config_value = [this](const std::string& k, const std::string& f, const json& v) {
      app_.with_settings([&](json& s) { s["addons_config"][k][f] = v; });
      ++saves_;
    };
    ui.save_settings = [this] { ++saves_; };
    return ui;
  }
  addons::PanelUi panel_ui() {
    const addons::SwitchUi sw = switch_ui();
    addons::PanelUi ui;
    ui.settings = sw.settings;
    ui.get_addon_config = sw.get_addon_config;
    ui.set_addon_config_value = sw.set_addon_config_value;
    ui.save_settings = sw.save_settings;
    ui.card_bg = "#101010";
    ui.colors = json{{"fg", "#EEEEEE"}, {"secondary_fg", "#888888"}};
    ui.is_addon_enabled = [this](const std::string& k) {
      return settings()["addons"].value(k, false);
    };
    return ui;
  }

  testsupport::ConfigSandbox sandbox_;
  core::FakeScheduler* scheduler_ = new core::FakeScheduler();
  core::App app_{std::unique_ptr<core::Scheduler>(scheduler_)};
  QWidget root_;
  FakeTransport fake_;
  http::ScopedTransport use_fake_{fake_};
  int saves_ = 0;
  // The three real modules in their registry order.
  addons::Registry registry_{{{lang::ADDON_KEY, lang::load_language_translation},
                              {lang::LOCK_KEY, lang::load_force_enhance_language},
                              {lang::AUTO_TRANSLATE_KEY, lang::load_translate_while_enhancing}}};
  addons::ScopedRegistry use_registry_{registry_};
};

TEST_F(OutputLanguage, FinalRequestCarriesOnlyTheOutputLanguageRule) {
  struct Case {
    const char* name;
    bool output, lock, autot;
    json options;
    json expected;
  };
  const json lock_cfg{{"language", "Spanish"}};
  const json auto_cfg{{"language", "Italian"}};
  const std::vector<Case> cases{
      {"translate German beats a Spanish lock",
       true,
       true,
       false,
       {{"mode", "translate"}, {"language", "German"}},
       {{"translate_to", "German"}}},
      {"keep, whatever the older add-ons say",
       true,
       true,
       true,
       {{"mode", "keep"}},
       {{"keep_input_language", true}}},
      {"a stored mode auto reads as keep",
       true,
       false,
       false,
       {{"mode", "auto"}, {"language", "French"}},
       {{"keep_input_language", true}}},
      {"mode in capitals",
       true,
       false,
       true,
       {{"mode", "TRANSLATE"}, {"language", " Dutch "}},
       {{"translate_to", "Dutch"}}},
      {"only Language Lock on", false, true, false, json::object(), json::object()},
      {"Auto Translate alone", false, false, true, json::object(), json::object()},
      {"both older add-ons alone", false, true, true, json::object(), json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("addons", json{{lang::ADDON_KEY, c.output},
                       {lang::LOCK_KEY, c.lock},
                       {lang::AUTO_TRANSLATE_KEY, c.autot}});
    set("addons_config", json{{lang::ADDON_KEY, c.options},
                              {lang::LOCK_KEY, lock_cfg},
                              {lang::AUTO_TRANSLATE_KEY, auto_cfg}});
    EXPECT_EQ(sent_hints(), c.expected);
  }
}

TEST_F(OutputLanguage, OlderAddOnsHintsBeforeTheCoreStripsThem) {
  // What the hooks alone leave in the request (the core removes it afterwards).
  struct Case {
    const char* name;
    bool lock, autot;
    json expected;
  };
  const std::vector<Case> cases{
      {"lock alone forces its language", true, false, {{"force_language", "Spanish"}}},
      {"auto translate overrides the lock", true, true, {{"translate_to", "English"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("addons", json{{lang::LOCK_KEY, c.lock}, {lang::AUTO_TRANSLATE_KEY, c.autot}});
    set("addons_config", json{{lang::LOCK_KEY, {{"language", "Spanish"}}},
                              {lang::AUTO_TRANSLATE_KEY, {{"language", "  "}}}});
    json request{{"text", "x"}};
    registry_.apply_ai_payload_addons(request, addons::SettingsRef::of_app(app_));
    request.erase("text");
    EXPECT_EQ(request, c.expected);
  }
  json not_a_record = json::array();
  lang::set_output_language_hints(not_a_record, json{{"mode", "translate"}});
  EXPECT_EQ(not_a_record, json::array());
}

TEST_F(OutputLanguage, SwitchingOnTakesOverTheOlderAddOns) {
  struct Case {
    const char* name;
    json addons;
    json configs;
    json expected_options;
  };
  const std::vector<Case> cases{
      {"French from Auto Translate",
       {{lang::AUTO_TRANSLATE_KEY, true}},
       {{lang::AUTO_TRANSLATE_KEY, {{"language", "French"}}}},
       {{"mode", "translate"}, {"language", "French"}}},
      {"stored translate without a language takes Spanish from Language Lock",
       {{lang::LOCK_KEY, true}},
       {{lang::ADDON_KEY, {{"mode", "translate"}}}, {lang::LOCK_KEY, {{"language", "Spanish"}}}},
       {{"mode", "translate"}, {"language", "Spanish"}}},
      {"Auto Translate first when both are on",
       {{lang::LOCK_KEY, true}, {lang::AUTO_TRANSLATE_KEY, true}},
       {{lang::LOCK_KEY, {{"language", "Polish"}}}, {lang::AUTO_TRANSLATE_KEY, json::object()}},
       {{"mode", "translate"}, {"language", "English"}}},
      {"an invalid mode with a language keeps the language",
       {{lang::LOCK_KEY, true}},
       {{lang::ADDON_KEY, {{"mode", "auto"}, {"language", "Korean"}}},
        {lang::LOCK_KEY, {{"language", "Hindi"}}}},
       {{"mode", "keep"}, {"language", "Korean"}}},
      {"complete options are left alone",
       json::object(),
       {{lang::ADDON_KEY, {{"mode", "Keep"}, {"language", "Arabic"}}}},
       {{"mode", "Keep"}, {"language", "Arabic"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("addons", c.addons);
    set("addons_config", c.configs);
    saves_ = 0;
    registry_.on_addon_enabled(lang::ADDON_KEY, switch_ui());
    const json s = settings();
    EXPECT_EQ(s["addons_config"][lang::ADDON_KEY], c.expected_options);
    EXPECT_FALSE(s["addons"].value(lang::LOCK_KEY, false));
    EXPECT_FALSE(s["addons"].value(lang::AUTO_TRANSLATE_KEY, false));
    if (c.addons.empty()) {
      EXPECT_EQ(saves_, 0);
    }
  }
}

TEST_F(OutputLanguage, OlderAddOnsStoreEnglishOnlyWithoutALanguage) {
  for (const char* key : {lang::LOCK_KEY, lang::AUTO_TRANSLATE_KEY}) {
    SCOPED_TRACE(key);
    set("addons_config", json{{key, {{"language", " "}}}});
    registry_.on_addon_enabled(key, switch_ui());
    EXPECT_EQ(settings()["addons_config"][key]["language"], "English");
    set("addons_config", json{{key, {{"language", "German"}}}});
    registry_.on_addon_enabled(key, switch_ui());
    EXPECT_EQ(settings()["addons_config"][key]["language"], "German");
  }
}

TEST_F(OutputLanguage, PersistStoresTheChoiceAndClearsTheOlderAddOns) {
  set("addons", json{{lang::ADDON_KEY, true}, {lang::LOCK_KEY, true}});
  set("addons_config", json{{lang::LOCK_KEY, {{"language", "Spanish"}, {"keep", 1}}},
                            {lang::AUTO_TRANSLATE_KEY, {{"enabled", true}}}});
  EXPECT_TRUE(lang::_persist(panel_ui(), "Translate", "  French "));
  const json s = settings();
  EXPECT_EQ(s["addons_config"][lang::ADDON_KEY],
            (json{{"mode", "translate"}, {"language", "French"}}));
  EXPECT_EQ(s["addons_config"][lang::LOCK_KEY], (json{{"keep", 1}, {"enabled", false}}));
  EXPECT_EQ(s["addons_config"][lang::AUTO_TRANSLATE_KEY], (json{{"enabled", false}}));
  EXPECT_FALSE(s["addons"][lang::LOCK_KEY].get<bool>());
  EXPECT_EQ(sent_hints(), (json{{"translate_to", "French"}}));

  // An unknown label saves keep; an empty language saves English.
  EXPECT_TRUE(lang::_persist(panel_ui(), "Whatever", ""));
  EXPECT_EQ(settings()["addons_config"][lang::ADDON_KEY],
            (json{{"mode", "keep"}, {"language", "English"}}));

  addons::PanelUi broken = panel_ui();
  broken.set_addon_config_value = [](const std::string&, const std::string&, const json&) {
    throw std::runtime_error("disk full");
  };
  EXPECT_FALSE(lang::_persist(broken, "Translate", "German"));
}

TEST_F(OutputLanguage, PanelSavesEachChoiceAndUpdatesThePreview) {
  set("addons", json{{lang::ADDON_KEY, true}});
  set("addons_config", json{{lang::ADDON_KEY, {{"mode", "auto"}}}});
  QWidget parent;
  registry_.render_addon_settings(lang::ADDON_KEY, &parent, panel_ui());
  auto* mode = parent.findChild<QComboBox*>("output_language_mode");
  auto* language = parent.findChild<QComboBox*>("output_language_language");
  auto* preview = parent.findChild<QLabel*>("output_language_preview");
  auto* status = parent.findChild<QLabel*>("output_language_status");
  ASSERT_TRUE(mode && language && preview && status);
  EXPECT_EQ(mode->currentText(), "Keep language");
  EXPECT_EQ(language->currentText(), "English");
  EXPECT_EQ(language->count(), 15);
  EXPECT_EQ(status->text(), "");
  EXPECT_EQ(preview->text(), "Preview: output will stay in the detected input language.");

  mode->setCurrentText("Translate");
  EXPECT_EQ(status->text(), "Saved.");
  EXPECT_EQ(preview->text(), "Preview: output will be translated to English.");
  status->clear();
  language->setCurrentText("French");
  EXPECT_EQ(status->text(), "Saved.");
  EXPECT_EQ(preview->text(), "Preview: output will be translated to French.");
  EXPECT_EQ(sent_hints(), (json{{"translate_to", "French"}}));
}

TEST_F(OutputLanguage, OlderPanelStoresItsLanguageAndWarnsWhenBothAreOn) {
  set("addons", json{{lang::LOCK_KEY, true}, {lang::AUTO_TRANSLATE_KEY, true}});
  set("addons_config", json::object());
  QWidget parent;
  registry_.render_addon_settings(lang::LOCK_KEY, &parent, panel_ui());
  EXPECT_NE(parent.findChild<QLabel*>("language_both_enabled_warning"), nullptr);
  auto* combo = parent.findChild<QComboBox*>(QString(lang::LOCK_KEY) + "_language");
  auto* preview = parent.findChild<QLabel*>(QString(lang::LOCK_KEY) + "_preview");
  ASSERT_TRUE(combo && preview);
  EXPECT_EQ(preview->text(), "Preview: output will be kept in English.");
  combo->setCurrentText("Japanese");
  EXPECT_EQ(settings()["addons_config"][lang::LOCK_KEY]["language"], "Japanese");
  EXPECT_EQ(preview->text(), "Preview: output will be kept in Japanese.");

  set("addons", json{{lang::AUTO_TRANSLATE_KEY, true}});
  QWidget other;
  registry_.render_addon_settings(lang::AUTO_TRANSLATE_KEY, &other, panel_ui());
  EXPECT_EQ(other.findChild<QLabel*>("language_both_enabled_warning"), nullptr);
  EXPECT_EQ(other.findChild<QLabel*>(QString(lang::AUTO_TRANSLATE_KEY) + "_preview")->text(),
            "Preview: output will be translated to English.");
}

}  // namespace
