#include "pipeline/metrics_bar.h"

#include <sqlite3.h>

#include <QColor>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "addons/style_db.h"
#include "core/guarded.h"
#include "core/resources.h"
#include "velloq/fonts.h"
#include "velloq/imaging.h"
#include "velloq/utils.h"

namespace pipeline::metrics_bar {

namespace {

constexpr int HISTORY_ROW_LIMIT = 500;
constexpr const char* HISTORY_QUERY =
    "SELECT enhanced_text FROM enhancements WHERE rejected = 0 ORDER BY ts DESC LIMIT 500";

constexpr const char* GREW = "#4CAF50";
constexpr const char* FELL = "#E05A5A";
constexpr double CHANGE_BLEND = 0.5;
constexpr double CELL_DARKEN = 0.25;

constexpr const char* TIP_BG = "#1A1A1A";
constexpr const char* TIP_FG = "#CCCCCC";
constexpr int TIP_WRAP = 220;
constexpr int TIP_OFFSET = 12;

constexpr const char* FONT_FAMILY = "Segoe UI";
constexpr int LABEL_PT = 8;
constexpr int VALUE_PT = 11;

void paint_background(QWidget* w, const std::string& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor(QString::fromStdString(colour)));
  w->setPalette(p);
}

void paint_text(QLabel* l, const std::string& colour) {
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, QColor(QString::fromStdString(colour)));
  l->setPalette(p);
}

// Words of at least two characters, lower-cased.
std::vector<std::u32string> long_words(std::string_view text) {
  std::vector<std::u32string> out;
  for (auto& t : metrics::tokens(text))
    if (t.size() >= 2) out.push_back(std::move(t));
  return out;
}

std::string signed_change(int v) {
  return (v >= 0 ? "+" : "") + std::to_string(v);
}

// The hover tip of one widget: shown at pointer entry, closed at exit or a click.
class HelpTip final : public QObject {
 public:
  HelpTip(QWidget* widget, QString text) : QObject(widget), text_(std::move(text)) {
    widget->installEventFilter(this);
  }
  ~HelpTip() override { close(); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    core::guarded("help tip", [&] {
      switch (e->type()) {
        case QEvent::Enter:
          if (!tip_) open();
          break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
          close();
          break;
        default:
          break;
      }
    });
    return false;
  }

 private:
  void open() {
    auto* tip = new QLabel(text_);
    tip->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tip->setFont(window_font(FONT_FAMILY, LABEL_PT, false));
    tip->setContentsMargins(10, 6, 10, 6);
    tip->setStyleSheet(QString("QLabel { background: %1; color: %2; }").arg(TIP_BG, TIP_FG));
    tip->setFixedWidth(TIP_WRAP + 20);
    tip->adjustSize();
    tip->move(QCursor::pos() + QPoint(TIP_OFFSET, TIP_OFFSET));
    tip->show();
    tip_ = tip;
  }
  void close() {
    if (tip_) tip_->close();
    tip_ = nullptr;
  }

  QString text_;
  QPointer<QLabel> tip_;
};

}  // namespace

const std::map<std::string, QString>& HELP_TIPS() {
  static const std::map<std::string, QString> tips = {
      {"AI BOOST",
       "A weighted score combining readability and vocabulary complexity gains, scaled by how much "
       "the text actually changed."},
      {"VOICE",
       "How much the AI's output matches your personal writing vocabulary -- based on your Quorlan "
       "enhancement history. Higher = the result sounds more like you. Requires at least 20 past "
       "enhancements; shows -- until then."},
      {"READABILITY",
       QString::fromUtf8(
           "How easy the text is to read (0\u2013100, higher = easier). Uses syllable "
           "complexity for short texts and adds sentence-length analysis for longer "
           "ones -- so it's accurate regardless of text size.")},
      {"REWRITE %",
       QString::fromUtf8("How much of the original wording was changed (0\u2013100). Higher = more "
                         "was rewritten. Spell corrections and informal\u2192formal rewrites score "
                         "high here because the words themselves changed -- even when the meaning "
                         "is preserved.")},
      {"VOCAB",
       "Vocabulary richness (0\u2013100): word sophistication (avg word length) + vocabulary "
       "diversity (unique real words). Typos are filtered using your text's detected language "
       "dictionary. Short or casual texts score lower naturally."},
  };
  return tips;
}

Vocabulary _read_user_vocabulary() {
  Vocabulary out;
  core::guarded("Reading the style history", [&] {
    namespace db = addons::style_db;
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn->get(), HISTORY_QUERY, -1, &stmt, nullptr) != SQLITE_OK)
      throw db::StyleDbError(sqlite3_errmsg(conn->get()));
    std::unordered_set<std::u32string> words;
    int rows = 0;
    int rc = SQLITE_ROW;
    while (rows < HISTORY_ROW_LIMIT && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      ++rows;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (!text) continue;
      for (auto& w : long_words(text)) words.insert(std::move(w));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw db::StyleDbError(sqlite3_errmsg(conn->get()));
    if (rows >= MIN_HISTORY_ROWS) out = std::move(words);
  });
  return out;
}

std::optional<int> _voice_score(const Vocabulary& vocab, std::string_view text) {
  if (!vocab) return std::nullopt;
  const auto words = long_words(text);
  if (words.empty()) return std::nullopt;
  std::size_t found = 0;
  for (const auto& w : words) found += vocab->count(w);
  return static_cast<int>(velloq::utils::round_half_even(100.0 * static_cast<double>(found) /
                                                         static_cast<double>(words.size())));
}

int _bjsim(std::string_view text_a, std::string_view text_b) {
  return metrics::similarity_pct(metrics::tokens(text_a), metrics::tokens(text_b));
}

std::string _hex_blend(const std::string& a, const std::string& b, double t) {
  auto parse = [](const std::string& s, int rgb[3]) {
    if (s.size() != 7 || s[0] != '#') return false;
    for (int i = 0; i < 3; ++i) {
      int v = 0;
      for (int k = 0; k < 2; ++k) {
        const char c = s[1 + 2 * i + k];
        int d;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        else
          return false;
        v = v * 16 + d;
      }
      rgb[i] = v;
    }
    return true;
  };
  int ca[3], cb[3];
  if (!parse(a, ca) || !parse(b, cb)) return a;
  char out[8];
  int mixed[3];
  for (int i = 0; i < 3; ++i) mixed[i] = static_cast<int>(std::trunc(ca[i] * (1 - t) + cb[i] * t));
  std::snprintf(out, sizeof out, "#%02x%02x%02x", mixed[0] & 0xff, mixed[1] & 0xff,
                mixed[2] & 0xff);
  return out;
}

std::string _delta_color(int before, int after, bool higher_is_better, const std::string& neutral) {
  if (after > before) return higher_is_better ? GREW : FELL;
  if (after < before) return higher_is_better ? FELL : GREW;
  return neutral;
}

void _bind_tooltip(QWidget* widget, const QString& text) {
  if (widget) new HelpTip(widget, text);
}

std::optional<QPixmap> _load_icon(const std::string& name, int sub, int zoom_f) {
  std::optional<QPixmap> out;
  core::guarded("Loading an icon", [&] {
    const auto path = core::_app_resource_base_dir() / "velloq" / "ui" / "icons" / name;
    auto img = velloq::imaging::decode_file(path);
    if (!img || img->isNull()) return;
    QImage im = *img;
    if (zoom_f > 1)
      im = im.scaled(im.width() * zoom_f, im.height() * zoom_f);  // whole-factor zoom: pixel copies
    if (sub > 1) {
      const int w = std::max(1, im.width() / sub);
      const int h = std::max(1, im.height() / sub);
      im = velloq::imaging::resize_lanczos(im, w, h);
    }
    out = QPixmap::fromImage(im);
  });
  return out;
}

QFont window_font(const char* family, int points, bool bold) {
  QFont f(family, points);
  f.setFamilies(
      {family, std::string_view(family) == "Consolas" ? "DejaVu Sans Mono" : "DejaVu Sans"});
  f.setBold(bold);
  if (f.family().isEmpty()) {
    if (auto shared = velloq::fonts::shared_font(bold ? "FONT_BOLD" : "FONT_NORMAL"))
      return *shared;
  }
  return f;
}

std::string theme_color(const velloq::theme::ColorMap& colors, const std::string& key,
                        const std::string& fallback) {
  auto it = colors.find(key);
  return it == colors.end() || it->second.empty() ? fallback : it->second;
}

MetricsBar::MetricsBar(const velloq::theme::ColorMap& colors, Vocabulary vocab, QWidget* parent)
    : QWidget(parent), colors_(colors), vocab_(std::move(vocab)) {
  strip_bg_ = theme_color(colors_, "secondary_bg", "#3A3A3A");
  accent_ = theme_color(colors_, "accent", "#E05A5A");
  accent_fg_ = theme_color(colors_, "accent_fg", "#FFFFFF");
  change_fg_ = _hex_blend(accent_fg_, accent_, CHANGE_BLEND);
  cell_bg_ = _hex_blend(strip_bg_, "#000000", CELL_DARKEN);
  secondary_fg_ = theme_color(colors_, "secondary_fg", "#AAAAAA");
  divider_ = theme_color(colors_, "border", "#555555");
  label_font_ = window_font(FONT_FAMILY, LABEL_PT, false);
  value_font_ = window_font(FONT_FAMILY, VALUE_PT, true);
  setObjectName("metrics_bar");
}

QLabel* MetricsBar::value_label(QWidget* parent, const std::string& key, const QFont& font,
                                const std::string& color) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setObjectName(QString::fromStdString(key));
  paint_text(l, color);
  labels_[key] = l;
  colors_of_[key] = color;
  return l;
}

void MetricsBar::set_color(const std::string& key, const std::string& color) {
  auto it = labels_.find(key);
  if (it == labels_.end() || !it->second) return;
  if (colors_of_[key] == color) return;
  paint_text(it->second, color);
  colors_of_[key] = color;
}

QLabel* MetricsBar::help_mark(QWidget* parent, const std::string& tip_key) {
  auto icon = _load_icon("smart_help.png");
  if (!icon) return nullptr;  // no help marks and no tips without the help icon
  auto* mark = new QLabel(parent);
  mark->setPixmap(*icon);
  mark->setCursor(Qt::PointingHandCursor);
  mark->setObjectName(QString::fromStdString("help:" + tip_key));
  _bind_tooltip(mark, HELP_TIPS().at(tip_key));
  return mark;
}

QWidget* MetricsBar::build_cell(const std::string& title, const std::string& icon,
                                const std::string& before_key, const std::string& after_key) {
  auto* cell = new QWidget(this);
  paint_background(cell, cell_bg_);
  auto* outer = new QHBoxLayout(cell);
  outer->setContentsMargins(6, 6, 6, 6);
  outer->addStretch(1);
  auto* group = new QHBoxLayout;
  group->setSpacing(6);
  if (auto pm = _load_icon(icon, 2)) {
    auto* ic = new QLabel(cell);
    ic->setPixmap(*pm);
    group->addWidget(ic, 0, Qt::AlignVCenter);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* label_row = new QHBoxLayout;
  label_row->setSpacing(4);
  auto* name = new QLabel(QString::fromStdString(title), cell);
  name->setFont(label_font_);
  paint_text(name, secondary_fg_);
  label_row->addWidget(name);
  if (QLabel* mark = help_mark(cell, title)) label_row->addWidget(mark);
  label_row->addStretch(1);
  column->addLayout(label_row);
  auto* value_row = new QHBoxLayout;
  value_row->setSpacing(0);
  value_row->addWidget(value_label(cell, before_key, value_font_, secondary_fg_));
  auto* arrow = new QLabel(QString::fromUtf8(" \u2192 "), cell);
  arrow->setFont(value_font_);
  paint_text(arrow, secondary_fg_);
  value_row->addWidget(arrow);
  value_row->addWidget(value_label(cell, after_key, value_font_, secondary_fg_));
  value_row->addStretch(1);
  column->addLayout(value_row);
  group->addLayout(column);
  outer->addLayout(group);
  outer->addStretch(1);
  return cell;
}

void MetricsBar::_build_metrics_bar_initial() {
  if (built_) return;
  built_ = true;
  paint_background(this, strip_bg_);
  auto* strip = new QHBoxLayout(this);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);

  // Score block.
  auto* block = new QWidget(this);
  block->setObjectName("score_block");
  paint_background(block, accent_);
  auto* block_row = new QHBoxLayout(block);
  block_row->setContentsMargins(10, 8, 10, 8);
  block_row->setSpacing(8);
  if (auto pm = _load_icon("smart_overall_score.png", 2)) {
    auto* ic = new QLabel(block);
    ic->setPixmap(*pm);
    block_row->addWidget(ic, 0, Qt::AlignVCenter);
  }
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* label_row = new QHBoxLayout;
  label_row->setSpacing(4);
  auto* title = new QLabel("AI BOOST", block);
  title->setFont(label_font_);
  paint_text(title, accent_fg_);
  label_row->addWidget(title);
  if (QLabel* mark = help_mark(block, "AI BOOST")) label_row->addWidget(mark);
  label_row->addStretch(1);
  column->addLayout(label_row);
  auto* value_row = new QHBoxLayout;
  value_row->setSpacing(8);
  value_row->addWidget(value_label(block, "score", value_font_, accent_fg_), 0, Qt::AlignBottom);
  value_row->addWidget(value_label(block, "impr", label_font_, change_fg_), 0, Qt::AlignBottom);
  value_row->addStretch(1);
  column->addLayout(value_row);
  block_row->addLayout(column);
  strip->addWidget(block);

  // Cells with 1-pixel dividers between them.
  auto* cells = new QWidget(this);
  auto* grid = new QGridLayout(cells);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  struct Cell {
    const char* title;
    const char* icon;
    const char* before;
    const char* after;
  };
  const Cell defs[] = {{"VOICE", "smart_improvement.png", "voice_b", "voice_a"},
                       {"READABILITY", "smart_readability.png", "read_b", "read_a"},
                       {"REWRITE %", "smart_similarity.png", "sim_b", "sim_a"},
                       {"VOCAB", "smart_authenticity.png", "auth_b", "auth_a"}};
  for (int i = 0; i < 4; ++i) {
    grid->addWidget(build_cell(defs[i].title, defs[i].icon, defs[i].before, defs[i].after), 0,
                    2 * i);
    grid->setColumnStretch(2 * i, 1);
    if (i < 3) {
      auto* holder = new QWidget(cells);
      paint_background(holder, cell_bg_);
      auto* hl = new QVBoxLayout(holder);
      hl->setContentsMargins(0, 6, 0, 6);
      auto* line = new QWidget(holder);
      line->setFixedWidth(1);
      paint_background(line, divider_);
      hl->addWidget(line);
      grid->addWidget(holder, 0, 2 * i + 1);
    }
  }
  strip->addWidget(cells, 1);
}

std::optional<int> MetricsBar::_voice_score(std::string_view text) const {
  return metrics_bar::_voice_score(vocab_, text);
}

void MetricsBar::_build_metrics_bar(const metrics::SmartMetrics& m, int sim_b,
                                    std::optional<int> sim_a, std::optional<int> voice_b,
                                    std::optional<int> voice_a) {
  _build_metrics_bar_initial();
  const int sim_after = sim_a.value_or(m.similarity_pct);
  auto set = [&](const std::string& key, const std::string& text) {
    auto it = labels_.find(key);
    if (it != labels_.end() && it->second) it->second->setText(QString::fromStdString(text));
  };
  auto pct = [](int v) { return std::to_string(v) + "%"; };
  set("score", pct(m.overall_score));
  set("impr", signed_change(m.word_delta) + "w  " + signed_change(m.char_delta) + "c");
  set("read_b", pct(m.readability_before));
  set("read_a", pct(m.readability_after));
  const int rewrite_b = 100 - sim_b;
  const int rewrite_a = 100 - sim_after;
  const bool rewrite_b_shown = rewrite_b >= 2;
  set("sim_b", rewrite_b_shown ? pct(rewrite_b) : "--");
  set("sim_a", pct(rewrite_a));
  set("auth_b", pct(m.authenticity_before));
  set("auth_a", pct(m.authenticity_after));
  set("voice_b", voice_b ? pct(*voice_b) : "--");
  set("voice_a", voice_a ? pct(*voice_a) : "--");

  set_color("read_a", _delta_color(m.readability_before, m.readability_after, true, secondary_fg_));
  // A rewrite before value too small to show has nothing to compare with.
  if (rewrite_b_shown) set_color("sim_a", _delta_color(rewrite_b, rewrite_a, true, secondary_fg_));
  set_color("auth_a",
            _delta_color(m.authenticity_before, m.authenticity_after, true, secondary_fg_));
  if (voice_b && voice_a)
    set_color("voice_a", _delta_color(*voice_b, *voice_a, true, secondary_fg_));
}

QString MetricsBar::value(const std::string& key) const {
  auto it = labels_.find(key);
  return it != labels_.end() && it->second ? it->second->text() : QString();
}

std::string MetricsBar::value_color(const std::string& key) const {
  auto it = colors_of_.find(key);
  return it == colors_of_.end() ? std::string() : it->second;
}

}  // namespace pipeline::metrics_bar
