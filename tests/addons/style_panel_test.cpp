// The style memory's panel, offscreen: the profile cards of an empty and a filled history, the
// progress rows (nine applications folded to eight, the "Unknown" row, badges and statuses), the
// passphrase form's rules, export and import through the dialogs' seam (cancelled, failing and
// succeeding, with the rebuild 40 ms later), and clearing behind the typed confirmation.

#include <gtest/gtest.h>

#include <QFrame>
#include <QScrollArea>

#include "style_panel_env.h"

namespace {

namespace si = addons::style_index;
using style_test::json;
using style_test::Seed;

std::vector<std::string> texts_of(QWidget* host, const char* name) {
  std::vector<std::string> out;
  for (QLabel* l : host->findChildren<QLabel*>(name))
    if (l->isVisibleTo(host)) out.push_back(l->text().toStdString());
  return out;
}

void seed_context(const std::string& key, int n) {
  for (int i = 0; i < n; ++i)
    style_test::seed(Seed{key + " text " + std::to_string(i), "Result " + std::to_string(i) + ".",
                          key, style_test::kNow - i});
}

class StylePanel : public ::testing::Test {
 protected:
  void TearDown() override { si::testing::set_file_dialog({}); }
  // Answers the next file dialogs with these paths (empty: cancelled), recording what they ask.
  void answer_dialogs(std::vector<std::string> paths) {
    auto queue = std::make_shared<std::vector<std::string>>(std::move(paths));
    si::testing::set_file_dialog(
        [this, queue](QWidget*, const si::FileDialogRequest& request, si::FileDialogAnswer answer) {
          asked.push_back(request);
          const std::string path = queue->empty() ? "" : queue->front();
          if (!queue->empty()) queue->erase(queue->begin());
          answer(QString::fromStdString(path));
        });
  }

  style_test::PanelEnv p;
  std::vector<si::FileDialogRequest> asked;
};

TEST_F(StylePanel, AnEmptyHistoryShowsZerosAndNoAppData) {
  p.build();
  EXPECT_EQ(texts_of(p.host.get(), "psi_card_value"),
            (std::vector<std::string>{"0", "0", "Casual", "0/100", "0"}));
  EXPECT_EQ(texts_of(p.host.get(), "psi_card_caption"),
            (std::vector<std::string>{"Style samples", "This week", "Writing style", "Formality",
                                      "Learned apps"}));
  EXPECT_EQ(p.text("psi_progress_empty").rfind("No app data yet", 0), 0u);
  EXPECT_EQ(p.find<QWidget>("psi_progress_rows"), nullptr);
  EXPECT_EQ(p.status(), "");
  EXPECT_FALSE(p.find<QFrame>("psi_form")->isVisibleTo(p.host.get()));
}

TEST_F(StylePanel, NineApplicationsFoldToEightRowsAndUnfold) {
  const char* keys[] = {"app:WINWORD.EXE",   "browser:docs.google.com", "app:SLACK.EXE",
                        "app:OUTLOOK.EXE",   "browser:github.com",      "app:CODE.EXE",
                        "browser:notion.so", "app:EXCEL.EXE",           "app:TEAMS.EXE"};
  int n = 60;
  for (const char* key : keys) seed_context(key, n--);  // 60 down to 52: a fixed order
  seed_context("", 3);
  p.build();
  // Ten entries with the one of rows without a context; the top context is Word.
  EXPECT_EQ(texts_of(p.host.get(), "psi_card_value"),
            (std::vector<std::string>{"507", "507", "Casual", "0/100", "10", "Word"}));
  EXPECT_EQ(texts_of(p.host.get(), "psi_progress_label").size(), 8u);
  QPushButton* more = p.button("psi_see_more");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), "See more (2 more)");
  more->click();
  const auto labels = texts_of(p.host.get(), "psi_progress_label");
  ASSERT_EQ(labels.size(), 10u);
  EXPECT_EQ(labels.back(), "Unknown");
  EXPECT_EQ(texts_of(p.host.get(), "psi_badge").back(), "UN");
  EXPECT_EQ(more->text(), "See less");
  EXPECT_EQ(p.text("psi_apps_learned").rfind("Apps learned: Word, Google Docs, Slack,", 0), 0u);
  EXPECT_NE(p.text("psi_apps_learned").find(", Unknown"), std::string::npos);
  more->click();
  EXPECT_EQ(texts_of(p.host.get(), "psi_progress_label").size(), 8u);
  EXPECT_EQ(more->text(), "See more (2 more)");
}

TEST_F(StylePanel, RowsCarryBadgesAndStatusesByTheirCounts) {
  struct Case {
    const char* key;
    int count;
    const char* badge;
    const char* status;
  };
  const Case cases[] = {
      {"browser:docs.google.com", 50, "GD", "Personalized \u2713"},
      {"app:WINWORD.EXE", 15, "WO", "Learning fast"},
      {"browser:mail.google.com", 14, "GM", "Early stage"},
      {"", 4, "UN", "Just started"},
  };
  for (const Case& c : cases) seed_context(c.key, c.count);
  p.build();
  const auto badges = texts_of(p.host.get(), "psi_badge");
  const auto chips = texts_of(p.host.get(), "psi_status_chip");
  ASSERT_EQ(badges.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(badges[i], cases[i].badge);
    EXPECT_EQ(chips[i], cases[i].status);
  }
  // The bars: full, 15/50, 14/50, and the least fill for 4/50.
  std::vector<int> fills;
  for (QFrame* f : p.host->findChildren<QFrame*>("psi_bar_fill")) fills.push_back(f->width());
  EXPECT_EQ(fills, (std::vector<int>{60, 18, 16, 4}));
}

TEST(StylePanelBadges, InitialsAndColoursFollowTheLabel) {
  struct Case {
    const char* label;
    const char* initials;
  };
  const Case cases[] = {
      {"Google Docs", "GD"}, {"Word", "WO"}, {"X / Twitter", "XT"}, {"Slack (Web)", "S("},
      {"Teams-Web", "TW"},   {"", "?"},      {" / ", "?"},          {"\u00e9t\u00e9", "\u00c9T"}};
  for (const Case& c : cases) EXPECT_EQ(si::badge_initials(c.label), c.initials) << c.label;
  // "Word": 87 + 111 + 114 + 100 = 412, and 412 mod 8 = 4.
  EXPECT_EQ(si::badge_colour("Word"), "#ea580c");
  EXPECT_EQ(si::progress_status(0, "#0f0", "#00f").fraction, 0.0);
  EXPECT_EQ(si::progress_status(49, "#0f0", "#00f").fraction, 0.9);
}

TEST_F(StylePanel, TheFormAsksForAPassphraseWhereOneIsRequired) {
  p.build();
  // Only blanks for an export: the form stays open with its message.
  p.run_form("psi_export", "   ");
  EXPECT_EQ(p.status(), "Passphrase is required.");
  EXPECT_TRUE(p.find<QFrame>("psi_form")->isVisibleTo(p.host.get()));
  EXPECT_TRUE(asked.empty());
  // A second button replaces the form's action; for a Drive restore blanks are allowed and the
  // restore runs (here it asks for a sign-in).
  p.button("psi_import")->click();
  EXPECT_EQ(p.text("psi_form_title"), "Import backup");
  p.run_form("psi_drive_restore", "   ");
  EXPECT_FALSE(p.find<QFrame>("psi_form")->isVisibleTo(p.host.get()));
  EXPECT_EQ(p.status(),
            "Sign in to your account first \u2014 Drive restore requires a cloud account.");
  // Cancel clears the entry and hides the form.
  p.button("psi_export")->click();
  p.find<QLineEdit>("psi_passphrase")->setText("typed");
  p.button("psi_cancel")->click();
  EXPECT_FALSE(p.find<QFrame>("psi_form")->isVisibleTo(p.host.get()));
  EXPECT_EQ(p.find<QLineEdit>("psi_passphrase")->text(), "");
  EXPECT_EQ(p.find<QLineEdit>("psi_passphrase")->echoMode(), QLineEdit::Password);
}

TEST_F(StylePanel, ExportAndImportGoThroughTheDialogs) {
  seed_context("app:WINWORD.EXE", 2);
  const std::string file = (p.env.local_dir() / "mine.quorlan").string();
  answer_dialogs({"", file, file, file});
  p.build();

  p.run_form("psi_export", "pass phrase");  // cancelled
  p.settle();
  EXPECT_EQ(p.status(), "");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(asked[0].title, "Save PSM backup");
  EXPECT_EQ(asked[0].default_suffix, "quorlan");
  EXPECT_EQ(asked[0].filters, (QStringList{"Quorlan backup (*.quorlan)", "All files (*.*)"}));

  p.run_form("psi_export", "pass phrase");
  ASSERT_TRUE(p.status_becomes("\u2713 Saved 2 enhancements to mine.quorlan")) << p.status();
  EXPECT_TRUE(p.button("psi_export")->isEnabled());

  p.run_form("psi_import", "wrong");
  ASSERT_TRUE(p.status_becomes("Import failed: Wrong passphrase or file is corrupted."))
      << p.status();
  EXPECT_EQ(asked[2].title, "Open PSM backup");
  EXPECT_FALSE(asked[2].save);

  p.run_form("psi_import", "pass phrase");
  ASSERT_TRUE(p.status_becomes("\u2713 Restored 2 enhancements")) << p.status();
  EXPECT_EQ(style_test::count(), 4);
  p.clock().advance(39);
  p.clock().run_due();
  EXPECT_EQ(texts_of(p.host.get(), "psi_card_value")[0], "2");
  p.clock().advance(1);
  p.clock().run_due();
  EXPECT_EQ(texts_of(p.host.get(), "psi_card_value")[0], "4");
  EXPECT_EQ(p.status(), "");
}

TEST_F(StylePanel, ClearingWaitsForDeleteInAnyCase) {
  seed_context("app:WINWORD.EXE", 3);
  style_test::exec_sql("INSERT INTO style_briefs (context_key, brief) VALUES ('', 'Brief.')");
  p.build();
  p.button("psi_clear")->click();
  EXPECT_FALSE(p.button("psi_clear")->isVisibleTo(p.host.get()));
  ASSERT_TRUE(p.find<QFrame>("psi_confirm")->isVisibleTo(p.host.get()));
  QLineEdit* entry = p.find<QLineEdit>("psi_delete_entry");
  QPushButton* del = p.button("psi_delete");
  EXPECT_FALSE(del->isEnabled());
  for (const char* typed : {"DELET", "DELETE!", "delete it"}) {
    entry->setText(typed);
    EXPECT_FALSE(del->isEnabled()) << typed;
  }
  entry->setText("  delete ");
  EXPECT_TRUE(del->isEnabled());
  // Cancel closes and empties the confirmation.
  p.button("psi_delete_cancel")->click();
  EXPECT_EQ(entry->text(), "");
  EXPECT_TRUE(p.button("psi_clear")->isVisibleTo(p.host.get()));
  EXPECT_EQ(style_test::count(), 3);

  p.button("psi_clear")->click();
  entry->setText("delete");
  QMetaObject::invokeMethod(entry, "returnPressed");
  EXPECT_EQ(p.text("psi_danger_message"), "Cleared 3 samples.");
  EXPECT_EQ(style_test::count(), 0);
  p.clock().advance(60);
  p.clock().run_due();
  EXPECT_EQ(texts_of(p.host.get(), "psi_card_value")[0], "0");
  EXPECT_FALSE(p.find<QLabel>("psi_danger_message")->isVisibleTo(p.host.get()));
  EXPECT_EQ(style_test::query("SELECT brief FROM style_briefs"), (json{{"Brief."}}));
}

TEST(StylePanelDates, AreLocalTimeWithEnglishMonths) {
  testsupport::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(si::sync_date(1772719650), "Mar 05, 2026 14:07");
  EXPECT_EQ(si::sync_date(0), "Jan 01, 1970 00:00");
  testsupport::ScopedEnv india("TZ", "XST-5:30");
  ::tzset();
  EXPECT_EQ(si::sync_date(1772719650), "Mar 05, 2026 19:37");
}

}  // namespace
