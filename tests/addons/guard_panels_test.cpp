// The two guards' settings panels on the offscreen platform, each rendered from a ui record of
// the test's: the budget guardrail's four limits with their one delayed write, and Zizav Azaz
// Uzire's threshold and term rules with their messages and toasts.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "addons/budget_guardrail/budget_guardrail.h"
#include "addons/budget_guardrail/panel.h"
#include "addons/smart_word_guard/panel.h"
#include "addons/smart_word_guard/smart_word_guard.h"
#include "core/app.h"
#include "style_env.h"

namespace {

namespace bg = addons::budget_guardrail;
namespace swg = addons::smart_word_guard;
using json = nlohmann::ordered_json;

// A panel host, the live settings of an application object on a virtual clock, and a ui record
// whose callables note what the panel did.
class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override { core::set_current(&app); }
  void TearDown() override {
    host.reset();
    core::set_current(nullptr);
  }
  addons::PanelUi ui() {
    addons::PanelUi u;
    u.colors = {{"fg", "#EAEAEA"}, {"accent", "#51A2FF"}, {"border", "#4A4A4A"}};
    u.settings = addons::SettingsRef::of_app(app);
    u.get_addon_config = [this](const std::string& key) {
      const json s = app.settings();
      const json* options = nullptr;
      if (s.contains("addons_config") && s["addons_config"].contains(key))
        options = &s["addons_config"][key];
      return options ? *options : json::object();
    };
    u.set_addon_config_value = [this](const std::string& key, const std::string& field,
                                      const json& value) {
      if (fail_writes) throw std::runtime_error("disk full");
      app.with_settings([&](json& s) { s["addons_config"][key][field] = value; });
      ++saves;
    };
    u.save_settings = [this] { ++saves; };
    u.success_toast = [this](const std::string& m) { toasts.push_back("success:" + m); };
    u.warn_toast = [this](const std::string& m) { toasts.push_back("warning:" + m); };
    return u;
  }
  template <class T>
  T* find(const char* name) {
    T* w = host->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  bool shows_text(const QString& text) {
    for (QLabel* l : host->findChildren<QLabel*>())
      if (l->text() == text) return true;
    return false;
  }
  core::FakeScheduler& clock() { return static_cast<core::FakeScheduler&>(app.scheduler()); }
  json options() {
    return app.settings().value(json::json_pointer("/addons_config/smart_word_guard"),
                                json::object());
  }

  core::App app{std::make_unique<core::FakeScheduler>()};
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  std::vector<std::string> toasts;
  int saves = 0;
  bool fail_writes = false;
};

using BudgetPanel = PanelFixture;

TEST_F(BudgetPanel, EntriesStartFromTheStoredLimits) {
  app.with_settings([](json& s) {
    s["budget_daily"] = 12;
    s["budget_monthly"] = "";
    s["budget_credit_daily"] = "40";
  });
  bg::render_panel(host.get(), ui());
  EXPECT_EQ(find<QLineEdit>("budget_entry_budget_daily")->text(), "12");
  EXPECT_EQ(find<QLineEdit>("budget_entry_budget_monthly")->text(), "");
  EXPECT_EQ(find<QLineEdit>("budget_entry_budget_credit_daily")->text(), "40");
  EXPECT_EQ(find<QLineEdit>("budget_entry_budget_credit_monthly")->text(), "") << "absent";
  for (const char* text : {"Set optional guardrails. Leave a field blank to disable that limit.",
                           "Enhancement limits", "Credit limits", "Daily", "Monthly"})
    EXPECT_TRUE(shows_text(text)) << text;
}

TEST_F(BudgetPanel, EveryChangeRestartsOneTimerThatWritesAllFourLimits) {
  app.with_settings([](json& s) { s["budget_monthly"] = 30; });
  bg::render_panel(host.get(), ui());
  const auto type = [this](const char* key, const char* text) {
    QLineEdit* e = find<QLineEdit>((std::string("budget_entry_") + key).c_str());
    e->selectAll();
    QTest::keyClicks(e, text);
  };
  type("budget_daily", "abc");
  clock().advance(bg::SAVE_DELAY_MS - 1);
  type("budget_credit_daily", "-3");
  clock().advance(bg::SAVE_DELAY_MS - 1);
  type("budget_credit_monthly", "007");
  clock().advance(bg::SAVE_DELAY_MS - 1);
  EXPECT_EQ(saves, 0) << "each change put the write off again";
  EXPECT_FALSE(app.settings().contains("budget_daily"));
  clock().advance(1);
  EXPECT_EQ(saves, 1);
  const json s = app.settings();
  EXPECT_EQ(s["budget_daily"], "") << "not a number: off";
  EXPECT_EQ(s["budget_monthly"], 30) << "untouched: as it was";
  EXPECT_EQ(s["budget_credit_daily"], -3);
  EXPECT_EQ(s["budget_credit_monthly"], 7);
  EXPECT_EQ(bg::_parse_budget(s["budget_credit_daily"]), std::nullopt);

  // A change made just before the panel goes away is still written.
  type("budget_daily", "2");
  host.reset();
  clock().advance(bg::SAVE_DELAY_MS);
  EXPECT_EQ(app.settings()["budget_daily"], 2);
  EXPECT_EQ(saves, 2);
}

using TermPanel = PanelFixture;

TEST_F(TermPanel, SavingTheThreshold) {
  swg::render_panel(host.get(), ui());
  EXPECT_EQ(find<QLineEdit>("swg_threshold_entry")->text(), "300");
  struct Case {
    const char* typed;
    bool adaptive;
    json stored;  // null: nothing written
    const char* message;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {" 420 ", false, 420, "Saved. Warning will appear above 420 words.",
       "success:Zizav Azaz Uzire threshold saved (420 words)."},
      {"10", true, 50, "Saved. Warning will appear above 50 words.",
       "success:Zizav Azaz Uzire threshold saved (50 words)."},
      {"9000", false, 5000, "Saved. Warning will appear above 5000 words.",
       "success:Zizav Azaz Uzire threshold saved (5000 words)."},
      {"abc", false, nullptr, "Invalid value — enter a number between 50 and 5000.",
       "warning:Invalid threshold. Enter a number between 50 and 5000."},
  };
  for (const Case& c : cases) {
    app.with_settings([](json& s) { s.erase("addons_config"); });
    toasts.clear();
    find<QLineEdit>("swg_threshold_entry")->setText(c.typed);
    find<QCheckBox>("swg_adaptive")->setChecked(c.adaptive);
    find<QPushButton>("swg_threshold_save")->click();
    const json o = options();
    if (c.stored.is_null()) {
      EXPECT_TRUE(o.empty()) << c.typed;
    } else {
      EXPECT_EQ(o["word_threshold"], c.stored) << c.typed;
      EXPECT_EQ(o["use_psi_adaptive"], c.adaptive) << c.typed;
    }
    EXPECT_EQ(find<QLabel>("swg_message")->text(), QString::fromUtf8(c.message)) << c.typed;
    EXPECT_EQ(toasts, std::vector<std::string>{c.toast}) << c.typed;
  }
}

TEST_F(TermPanel, SavingTheRulesWritesTheTextsAndCountsPastWhatIsSent) {
  app.with_settings([](json& s) {
    s["addons_config"]["smart_word_guard"] = {{"blocked_terms_text", "Old"},
                                              {"strictness", "Medium"}};
  });
  swg::render_panel(host.get(), ui());
  EXPECT_EQ(find<QPlainTextEdit>("swg_blocked")->toPlainText(), "Old");
  EXPECT_EQ(find<QComboBox>("swg_strictness")->currentText(), "balanced");

  std::string blocked = "Acme\nacme\n";
  for (int i = 0; i < 129; ++i) blocked += "term" + std::to_string(i) + "\n";
  find<QPlainTextEdit>("swg_blocked")->setPlainText(QString::fromStdString(blocked));
  find<QPlainTextEdit>("swg_required")->setPlainText("Quorlan\n\nQuorlan");
  find<QPlainTextEdit>("swg_canonical")->setPlainText("Quorlan = quorlan, quor lan\nno rule here");
  find<QComboBox>("swg_strictness")->setCurrentText("strict");
  find<QPushButton>("swg_save_rules")->click();

  const json o = options();
  EXPECT_EQ(o["blocked_terms_text"], blocked) << "written as it stands";
  EXPECT_EQ(o["required_terms_text"], "Quorlan\n\nQuorlan");
  EXPECT_EQ(o["canonical_terms_text"], "Quorlan = quorlan, quor lan\nno rule here");
  EXPECT_EQ(o["strictness"], "strict");
  EXPECT_EQ(find<QLabel>("swg_message")->text(),
            QString::fromUtf8("Saved — blocked: 130, must-keep: 1, consistency rules: 1, "
                              "strictness: strict."));
  EXPECT_EQ(toasts, std::vector<std::string>{"success:Zizav Azaz Uzire terminology rules saved."});
  json request = json::object();
  swg::apply_terms_payload(request, o);
  EXPECT_EQ(request["smart_word_guard_terms"]["blocked_terms"].size(), 120u);

  toasts.clear();
  fail_writes = true;
  find<QPushButton>("swg_save_rules")->click();
  EXPECT_EQ(find<QLabel>("swg_message")->text(), "Unable to save terminology rules right now.");
  EXPECT_EQ(toasts,
            std::vector<std::string>{"warning:Could not save Zizav Azaz Uzire terminology rules."});
}

TEST_F(TermPanel, TheRecommendedBadgeNamesAHigherAdaptiveThreshold) {
  style_test::StyleEnv style;  // a style database of the test's own
  core::set_current(&app);
  for (int i = 0; i < 25; ++i)
    style_test::seed({std::string(2000, 'a'), "b", "", style_test::kNow, std::nullopt, 0});
  const QString plain = "Recommended default: 300 words";
  const QString raised = QString::fromUtf8(
      "Recommended default: 300 words  (PSM active — effective threshold: "
      "1,200 words)");
  struct Case {
    bool style_on;
    bool adaptive;
    int manual;
    QString badge;
  };
  const std::vector<Case> cases = {
      {true, true, 300, raised},  // 400 words a pair, three times
      {true, true, 1500, plain},  // the manual one is higher
      {false, true, 300, plain},  // the style memory is off
      {true, false, 300, plain},  // adaptive off
  };
  for (const Case& c : cases) {
    app.with_settings([&](json& s) {
      s["addons"]["personal_style_index"] = c.style_on;
      s["addons_config"]["smart_word_guard"] = {{"use_psi_adaptive", c.adaptive},
                                                {"word_threshold", c.manual}};
    });
    host = std::make_unique<QWidget>();
    swg::render_panel(host.get(), ui());
    EXPECT_TRUE(shows_text(c.badge)) << c.style_on << c.adaptive << c.manual;
    EXPECT_TRUE(shows_text("Minimum allowed: 50 words"));
  }
}

}  // namespace
