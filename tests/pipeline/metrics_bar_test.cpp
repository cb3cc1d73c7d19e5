// The metrics strip: its value texts and colours, the colour helpers, and the VOICE score
// drawn from the style history (none below twenty rows or when the history cannot be read).

#include "pipeline/metrics_bar.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "addons/style_db.h"
#include "core/resources.h"
#include "support/test_env.h"

namespace {

namespace mb = pipeline::metrics_bar;
namespace db = addons::style_db;
using pipeline::metrics::SmartMetrics;

constexpr const char* kNeutral = "#AAAAAA";

TEST(MetricsBarHelpers, HexBlend) {
  struct Row {
    const char *a, *b;
    double t;
    const char* expected;
  };
  const Row rows[] = {
      {"#000000", "#FFFFFF", 0.5, "#7f7f7f"},   // 127.5 cut toward zero
      {"#3A3A3A", "#000000", 0.25, "#2b2b2b"},  // the cell background of the dark fallback
      {"#4C8BF5", "#FFFFFF", 0.0, "#4c8bf5"},   // written in lower case
      {"#4C8BF5", "#FFFFFF", 1.0, "#ffffff"},
      {"#12345", "#FFFFFF", 0.5, "#12345"},  // unreadable: the first colour unchanged
      {"#123456", "white", 0.5, "#123456"},
      {"#GG0000", "#FFFFFF", 0.5, "#GG0000"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(mb::_hex_blend(r.a, r.b, r.t), r.expected) << r.a << " " << r.b;
}

TEST(MetricsBarHelpers, DeltaColour) {
  EXPECT_EQ(mb::_delta_color(40, 60, true, kNeutral), "#4CAF50");
  EXPECT_EQ(mb::_delta_color(60, 40, true, kNeutral), "#E05A5A");
  EXPECT_EQ(mb::_delta_color(40, 60, false, kNeutral), "#E05A5A");
  EXPECT_EQ(mb::_delta_color(60, 40, false, kNeutral), "#4CAF50");
  EXPECT_EQ(mb::_delta_color(50, 50, true, kNeutral), kNeutral);
}

TEST(MetricsBarHelpers, SimilarityIsSymmetricAndOnWords) {
  EXPECT_EQ(mb::_bjsim("the cat sat", "The cat sat down!"), 75);
  EXPECT_EQ(mb::_bjsim("The cat sat down!", "the cat sat"), 75);
  EXPECT_EQ(mb::_bjsim("", ""), 100);
}

class MetricsBarTest : public ::testing::Test {
 protected:
  const velloq::theme::ColorMap colors_ = {{"secondary_fg", kNeutral}};
};

TEST_F(MetricsBarTest, ValuesAndColoursOfOneUpdate) {
  mb::MetricsBar bar(colors_, std::nullopt);
  SmartMetrics m{0, -4, 70, 70, 80, 40, 55, 12};
  // First display: rewrite before 100 - 100 is hidden, its after label stays neutral.
  bar._build_metrics_bar(m);
  EXPECT_EQ(bar.value("score"), "12%");
  EXPECT_EQ(bar.value("impr"), "+0w  -4c");
  EXPECT_EQ(bar.value("read_b"), "70%");
  EXPECT_EQ(bar.value("read_a"), "70%");
  EXPECT_EQ(bar.value_color("read_a"), kNeutral);  // equal readability
  EXPECT_EQ(bar.value("sim_b"), "--");
  EXPECT_EQ(bar.value("sim_a"), "20%");
  EXPECT_EQ(bar.value_color("sim_a"), kNeutral);
  EXPECT_EQ(bar.value("auth_a"), "55%");
  EXPECT_EQ(bar.value_color("auth_a"), "#4CAF50");
  EXPECT_EQ(bar.value("voice_b"), "--");
  EXPECT_EQ(bar.value("voice_a"), "--");

  // A later version: the rewrite before value is shown and colours the after one; missing
  // voice values leave the voice colour as it was.
  bar._build_metrics_bar(SmartMetrics{3, 12, 80, 60, 50, 55, 40, 30}, 70, 50, 40, 60);
  EXPECT_EQ(bar.value("impr"), "+3w  +12c");
  EXPECT_EQ(bar.value_color("read_a"), "#E05A5A");
  EXPECT_EQ(bar.value("sim_b"), "30%");
  EXPECT_EQ(bar.value("sim_a"), "50%");
  EXPECT_EQ(bar.value_color("sim_a"), "#4CAF50");
  EXPECT_EQ(bar.value_color("auth_a"), "#E05A5A");
  EXPECT_EQ(bar.value("voice_b"), "40%");
  EXPECT_EQ(bar.value_color("voice_a"), "#4CAF50");
  bar._build_metrics_bar(SmartMetrics{}, 100, 100, 40, std::nullopt);
  EXPECT_EQ(bar.value("voice_a"), "--");
  EXPECT_EQ(bar.value_color("voice_a"), "#4CAF50");
}

TEST_F(MetricsBarTest, UpdatesCreateNoWidgets) {
  mb::MetricsBar bar(colors_, std::nullopt);
  bar._build_metrics_bar(SmartMetrics{});
  const auto before = bar.findChildren<QWidget*>().size();
  for (int i = 0; i < 5; ++i)
    bar._build_metrics_bar(SmartMetrics{i, i, i, i, i, i, i, i}, 100 - i, i, i, i);
  EXPECT_EQ(bar.findChildren<QWidget*>().size(), before);
}

QLabel* open_tip(const QString& text) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* l = qobject_cast<QLabel*>(w); l && l->isVisible() && l->text() == text) return l;
  return nullptr;
}

TEST_F(MetricsBarTest, HelpMarksOpenTheirTipOnEntryAndCloseItOnExitOrClick) {
  mb::MetricsBar bar(colors_, std::nullopt);
  bar._build_metrics_bar(SmartMetrics{});
  for (const auto& [key, text] : mb::HELP_TIPS()) {
    SCOPED_TRACE(key);
    auto* mark = bar.findChild<QLabel*>(QString::fromStdString("help:" + key));
    ASSERT_NE(mark, nullptr);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(mark, &enter);
    ASSERT_NE(open_tip(text), nullptr);
    QApplication::sendEvent(mark, &enter);  // already showing: still one tip
    int tips = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      tips += qobject_cast<QLabel*>(w) && w->isVisible() && static_cast<QLabel*>(w)->text() == text;
    EXPECT_EQ(tips, 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(mark, &leave);
    EXPECT_EQ(open_tip(text), nullptr);
    QApplication::sendEvent(mark, &enter);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(mark, &press);
    EXPECT_EQ(open_tip(text), nullptr);
  }
}

TEST_F(MetricsBarTest, WithoutIconFilesTheBarHasNoHelpMarksButAllValues) {
  testsupport::TempDir empty;
  core::testing::set_resource_base_override(empty.path());
  mb::MetricsBar bar(colors_, std::nullopt);
  bar._build_metrics_bar(SmartMetrics{});
  core::testing::set_resource_base_override(std::nullopt);
  EXPECT_EQ(bar.findChild<QLabel*>("help:VOICE"), nullptr);
  EXPECT_EQ(bar.value("score"), "5%");
  EXPECT_EQ(bar.value("auth_a"), "50%");
}

// A style history of `rows` kept results (and one rejected row that never counts).
class VoiceTest : public ::testing::Test {
 protected:
  VoiceTest() : env_("LOCALAPPDATA", local_.path().string()) {}
  void write_history(int rows) {
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    for (int i = 0; i < rows; ++i)
      sqlite3_exec(conn->get(),
                   ("INSERT INTO enhancements (original_text, enhanced_text, ts) VALUES ('x', "
                    "'Kindly review the attached proposal', " +
                    std::to_string(i) + ")")
                       .c_str(),
                   nullptr, nullptr, nullptr);
    sqlite3_exec(conn->get(),
                 "INSERT INTO enhancements (original_text, enhanced_text, ts, rejected) VALUES "
                 "('x', 'zebra', 99, 1)",
                 nullptr, nullptr, nullptr);
  }
  testsupport::TempDir local_;
  testsupport::ScopedEnv env_;
};

TEST_F(VoiceTest, NineteenRowsGiveNoScoreTwentyDo) {
  write_history(19);
  EXPECT_FALSE(mb::_read_user_vocabulary());
  write_history(1);
  const auto vocab = mb::_read_user_vocabulary();
  ASSERT_TRUE(vocab);
  EXPECT_EQ(vocab->count(U"kindly"), 1u);
  EXPECT_EQ(vocab->count(U"zebra"), 0u);  // rejected rows never count
  // "a" is too short to count; "please" is not in the history: 3 of 4 words known.
  EXPECT_EQ(mb::_voice_score(vocab, "Please review the proposal, a"), 75);
  EXPECT_EQ(mb::_voice_score(vocab, "a I"), std::nullopt);  // no words of two characters
  EXPECT_EQ(mb::_voice_score(std::nullopt, "review"), std::nullopt);
  // Halves go to the even neighbour: 1 of 8 is 12.5 -> 12.
  EXPECT_EQ(mb::_voice_score(vocab, "review bb cc dd ee ff gg hh"), 12);

  mb::MetricsBar bar({}, vocab);
  EXPECT_EQ(bar._voice_score("kindly attached"), 100);
}

TEST_F(VoiceTest, ReadingCreatesAnEmptyDatabaseWhenThereWasNone) {
  ASSERT_FALSE(std::filesystem::exists(db::db_path()));
  EXPECT_FALSE(mb::_read_user_vocabulary());
  EXPECT_TRUE(std::filesystem::exists(db::db_path()));
}

TEST_F(VoiceTest, AnUnreadableHistoryGivesNoVocabulary) {
  std::filesystem::create_directories(db::style_dir());
  testsupport::write_file(db::db_path(), std::string(4096, 'x'));  // not a database
  EXPECT_FALSE(mb::_read_user_vocabulary());
}

}  // namespace
