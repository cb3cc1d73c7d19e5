#pragma once
// The metrics strip at the top of the smart-mode result window: the AI BOOST score with the
// change in words and characters, and the VOICE, READABILITY, REWRITE % and VOCAB cells, each a
// before and an after value with the after value coloured by its change. Built once per window
// and updated in place; updates change texts and colours only.
//
// Also the small helpers the result window shares with it: colour blend, icon loader, hover
// help tips, the voice score drawn from the style history, and the similarity of two texts.
// User-interface thread only (except the pure helpers).

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pipeline/metrics.h"
#include "velloq/theme.h"

class QLabel;

namespace pipeline::metrics_bar {

// The user's vocabulary: lower-case words of two characters or more; nothing when the style
// history is too short or unreadable.
using Vocabulary = std::optional<std::unordered_set<std::u32string>>;

// Rows of the style history needed before VOICE shows a score.
inline constexpr int MIN_HISTORY_ROWS = 20;

// Reads the newest 500 kept results of the style history (holding the style database's lock).
Vocabulary _read_user_vocabulary();

// The share of the text's words found in the vocabulary, whole percent; nothing without a
// vocabulary or without words.
std::optional<int> _voice_score(const Vocabulary& vocab, std::string_view text);
// The similarity of two texts' word lists, 0..100; the order of the texts does not matter.
int _bjsim(std::string_view text_a, std::string_view text_b);
// a x (1 - t) + b x t per channel, cut toward zero, as "#rrggbb"; `a` unchanged when either
// colour cannot be read.
std::string _hex_blend(const std::string& a, const std::string& b, double t);
// Colour of a changed value; `neutral` when the two are equal.
std::string _delta_color(int before, int after, bool higher_is_better, const std::string& neutral);
// Attaches a hover help tip to the widget (added to what the widget already does).
void _bind_tooltip(QWidget* widget, const QString& text);
// The icon file from velloq/ui/icons, enlarged by zoom_f then reduced by sub; nothing when it
// cannot be loaded.
std::optional<QPixmap> _load_icon(const std::string& name, int sub = 1, int zoom_f = 1);

// A window font of `family` ("Segoe UI", "Consolas") with its Debian stand-in; the shared
// bold or normal font when it cannot be made.
QFont window_font(const char* family, int points, bool bold);

// A theme colour, or the fallback when the theme lacks it.
std::string theme_color(const velloq::theme::ColorMap& colors, const std::string& key,
                        const std::string& fallback);

// The help texts, keyed "AI BOOST", "VOICE", "READABILITY", "REWRITE %", "VOCAB".
const std::map<std::string, QString>& HELP_TIPS();

class MetricsBar : public QWidget {
 public:
  MetricsBar(const velloq::theme::ColorMap& colors, Vocabulary vocab, QWidget* parent = nullptr);

  void _build_metrics_bar_initial();
  void _build_metrics_bar(const metrics::SmartMetrics& m, int sim_b = 100,
                          std::optional<int> sim_a = std::nullopt,
                          std::optional<int> voice_b = std::nullopt,
                          std::optional<int> voice_a = std::nullopt);
  std::optional<int> _voice_score(std::string_view text) const;

  // The displayed text of a value ("score", "impr", "read_b", "read_a", "sim_b", "sim_a",
  // "auth_b", "auth_a", "voice_b", "voice_a").
  QString value(const std::string& key) const;
  // The colour an after label is drawn in ("read_a", "sim_a", "auth_a", "voice_a").
  std::string value_color(const std::string& key) const;

 private:
  QLabel* value_label(QWidget* parent, const std::string& key, const QFont& font,
                      const std::string& color);
  void set_color(const std::string& key, const std::string& color);
  QWidget* build_cell(const std::string& title, const std::string& icon,
                      const std::string& before_key, const std::string& after_key);
  QLabel* help_mark(QWidget* parent, const std::string& tip_key);

  velloq::theme::ColorMap colors_;
  Vocabulary vocab_;
  std::string strip_bg_, accent_, accent_fg_, change_fg_, cell_bg_, secondary_fg_, divider_;
  QFont label_font_, value_font_;
  std::map<std::string, QPointer<QLabel>> labels_;
  std::map<std::string, std::string> colors_of_;
  bool built_ = false;
};

}  // namespace pipeline::metrics_bar
