#include "toolbar/shortcuts_map.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "addons/addon.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "pipeline/shortcuts.h"
#include "platform/window_style.h"
#include "platform/windows.h"
#include "toolbar/reveal.h"
#include "toolbar/theme_switch.h"
#include "toolbar/toolbar.h"
#include "velloq/fonts.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace toolbar {

namespace {

using core::guarded;
using velloq::utils::truthy;

constexpr const char* WINDOW_TITLE = "Quorlan Shortcuts";
constexpr const char* TITLE_TEXT = "Shortcuts";
constexpr const char* CLOSE_MARK = "\u2715";
constexpr const char* NOT_SET = "Not set";
constexpr const char* CLOSED_TOAST = "Shortcut Map turned Off";
constexpr const char* MOVE_ICON_FILE = "1_move.png";
constexpr const char* DIVIDER_FALLBACK = "#374151";
// Set on a card that has been removed: it may live on until the event loop deletes it, but it
// no longer counts as existing.
constexpr const char* DESTROYED_PROPERTY = "_map_destroyed";
constexpr double HIDDEN_START_ALPHA = 0.0;
constexpr double FADE_STEP = 0.05;
constexpr int FADE_DELAY_MS = 15;
// Inner margins and gaps of the card, in px.
constexpr int HEADER_PAD_X = 10;
constexpr int HEADER_PAD_Y = 9;
constexpr int MOVE_ICON_GAP = 8;
constexpr int CLOSE_PAD_X = 6;
constexpr int BODY_PAD = 8;
constexpr int ROW_PAD_Y = 4;
constexpr int ROW_INNER_PAD_Y = 2;
constexpr int PLUS_PAD_X = 8;
constexpr int LABEL_GAP = 14;
constexpr int LABEL_FIELD_CHARS = 10;
constexpr int CAP_PAD_X = 8;
constexpr int CAP_PAD_Y = 4;
constexpr int DIVIDER_PAD_Y = 4;
// Fonts derived from the UI kit's normal font: points less and the smallest size.
constexpr int TITLE_POINTS_LESS = 1, TITLE_MIN_POINTS = 9;
constexpr int KEY_POINTS_LESS = 2, KEY_MIN_POINTS = 8;
constexpr int LABEL_POINTS_LESS = 2, LABEL_MIN_POINTS = 8;

constexpr int RANK_ENHANCE = 0;
constexpr int RANK_OTHER = 100;
const std::map<std::string, int, std::less<>>& ranks() {
  static const std::map<std::string, int, std::less<>> r = {{"shortcut", RANK_ENHANCE},
                                                            {"shortcut_fast", 1},
                                                            {"shortcut_smart", 2},
                                                            {"shortcut_manual", 3},
                                                            {"shortcut_open_menu", 20}};
  return r;
}

// ---- text rules ----

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The first character of every blank-separated word in upper case.
std::string capital_initials(const std::string& text) {
  QString q = QString::fromStdString(text);
  bool start = true;
  for (qsizetype i = 0; i < q.size(); ++i) {
    if (q[i] == QChar(' ')) {
      start = true;
    } else if (start) {
      const QString up = q.mid(i, 1).toUpper();
      if (up.size() == 1) q[i] = up[0];
      start = false;
    }
  }
  return q.toStdString();
}

std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

bool is_shortcut_key(const std::string& key) {
  if (key == "shortcut") return true;
  return key.rfind("shortcut_", 0) == 0 && !ends_with(key, "_enabled") &&
         !ends_with(key, "_updated_at");
}

bool is_mode_shortcut(std::string_view key) {
  return key == "shortcut_fast" || key == "shortcut_smart" || key == "shortcut_manual";
}

// Switched on: no switch stored, a null switch of a mode shortcut, else the switch's truth value.
bool switched_on(const json& s, const std::string& key) {
  auto it = s.find(key == "shortcut" ? std::string("shortcut_enabled") : key + "_enabled");
  if (it == s.end()) return true;
  if (it->is_null() && is_mode_shortcut(key)) return true;
  return truthy(*it);
}

double stamp_of(const json& s, const std::string& key) {
  auto it = s.find(key == "shortcut" ? std::string("shortcut_updated_at") : key + "_updated_at");
  if (it == s.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  return std::isfinite(v) ? v : 0;
}

std::vector<std::string> caps_of(const json& value) {
  std::vector<std::string> out;
  for (const std::string& token : pipeline::shortcuts::_normalize_shortcut_keys(value)) {
    std::string cap = format_shortcut_token(token);
    if (!cap.empty()) out.push_back(std::move(cap));
  }
  return out;
}

void sort_group(std::vector<ShortcutRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ShortcutRow& a, const ShortcutRow& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.rank < b.rank;
  });
}

std::string mode_label(const json& mode) {
  std::string m = mode.is_string() ? velloq::utils::trim(mode.get<std::string>()) : "";
  if (m.empty()) m = "active";
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"active", "Active"}, {"fast", "Fast"}, {"smart", "Smart"}, {"manual", "Manual"}};
  if (auto it = labels.find(m); it != labels.end()) return it->second;
  return capital_initials(m);
}

std::vector<ComboRow> combo_rows(const json& s) {
  const json addons = s.value("addons", json::object());
  if (!addons.is_object() || !truthy(addons.value("inline_trigger", json(false)))) return {};
  json combos;
  const json all_cfg = s.value("addons_config", json::object());
  if (all_cfg.is_object()) {
    const json cfg = all_cfg.value("inline_trigger", json::object());
    if (cfg.is_object()) combos = cfg.value("combos", json());
  }
  if (!combos.is_array() || combos.empty()) combos = addons::default_combo_records();
  std::vector<ComboRow> out;
  for (const json& c : combos) {
    if (!c.is_object() || !truthy(c.value("enabled", json(true)))) continue;
    out.push_back({text_of(c.value("sequence", json())),
                   format_trigger(text_of(c.value("trigger", json()))),
                   mode_label(c.value("mode", json()))});
  }
  return out;
}

// ---- the clock of the wait ----

std::function<double()>& clock_override() {
  static std::function<double()> clock;
  return clock;
}
double now_ms() {
  if (clock_override()) return clock_override()();
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

core::App* app() {
  return core::current();
}
bool exiting() {
  core::App* a = app();
  return !a || a->state().APP_EXITING.load();
}
bool map_enabled() {
  core::App* a = app();
  return a && truthy(a->setting("shortcuts_map_enabled", false));
}

// ---- fonts and colours ----

QFont base_font() {
  if (auto f = velloq::fonts::shared_font("FONT_NORMAL")) return *f;
  if (auto f = velloq::theme::style_font("FONT_NORMAL")) return *f;
  QFont f("Segoe UI", 12);
  f.setFamilies({"Segoe UI", "DejaVu Sans"});
  return f;
}
QFont derived_font(int points_less, int min_points, bool bold) {
  QFont f = base_font();
  if (f.pointSize() > 0)
    f.setPointSize(std::max(min_points, f.pointSize() - points_less));
  else if (auto b = velloq::fonts::shared_font(bold ? "FONT_BOLD" : "FONT_NORMAL"))
    f = *b;
  f.setBold(bold);
  return f;
}

std::string colour(const velloq::theme::ColorMap& c, const char* key, const char* fallback) {
  auto it = c.find(key);
  return it != c.end() ? it->second : std::string(fallback);
}
std::string menu_background(const velloq::theme::ColorMap& c) {
  for (const char* key : {"menu_bg", "bg", "secondary_bg"})
    if (auto it = c.find(key); it != c.end()) return it->second;
  return "#3C3C3C";
}

std::optional<std::array<int, 3>> rgb_of(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (int j = 1 + 2 * i; j < 3 + 2 * i; ++j) {
      const char ch = hex[static_cast<std::size_t>(j)];
      int d = -1;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    out[static_cast<std::size_t>(i)] = v;
  }
  return out;
}

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// ---- the card ----

class CloseMark : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> on_click;

 protected:
  // The press closes the map and goes no further: no drag starts under it.
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && on_click) guarded("shortcut map close", on_click);
  }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
};

class MapCard : public QFrame {
 public:
  MapCard() : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(WINDOW_TITLE);
    setObjectName("shortcuts_map");
    setProperty("_disable_auto_fade", true);
  }
  void close_map();

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    press_global_ = e->globalPosition().toPoint();
    press_pos_ = pos();
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
    move(press_pos_ + (e->globalPosition().toPoint() - press_global_));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    guarded("shortcut map drag end", [this] { store_place(); });
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      guarded("shortcut map escape", [this] { close_map(); });
      return;
    }
    QFrame::keyPressEvent(e);
  }

 private:
  // Both pairs of keys, also after a click without motion.
  void store_place() {
    core::App* a = app();
    if (!a) return;
    const QSize hint = sizeHint();
    const int w = width() > 0 ? width() : hint.width();
    const int h = height() > 0 ? height() : hint.height();
    const int x = this->x(), y = this->y();
    a->with_settings([&](json& s) {
      s["shortcuts_map_pos_x"] = x;
      s["shortcuts_map_pos_y"] = y;
      s["shortcuts_map_pos_right_x"] = x + w;
      s["shortcuts_map_pos_bottom_y"] = y + h;
    });
    guarded("save settings", [a] { a->save_settings(); });
  }

  QPoint press_global_;
  QPoint press_pos_;
  bool dragging_ = false;
  bool closing_ = false;
};

void MapCard::close_map() {
  if (closing_) return;
  closing_ = true;
  core::App* a = app();
  if (a) {
    guarded("shortcut map off", [a] {
      a->with_settings([](json& s) { s["shortcuts_map_enabled"] = false; });
      a->save_settings();
    });
  }
  guarded("shortcut map toast", [] { velloq::ui::toasts::info_toast(CLOSED_TOAST); });
  if (a && REFRESH_SHORTCUT_MAP_ROW_FUNC()) {
    auto refresh = REFRESH_SHORTCUT_MAP_ROW_FUNC();
    a->after(0, [refresh] { guarded("_REFRESH_SHORTCUT_MAP_ROW_FUNC", refresh); });
  }
  if (a && ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC()) {
    auto refresh = ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC();
    a->after(0, [refresh] { guarded("_ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC", refresh); });
  }
  const QPointer<QWidget> self(this);
  const auto remove = [self] {
    if (!self) return;
    if (SHORTCUTS_MAP_OVERLAY() == self) SHORTCUTS_MAP_OVERLAY() = nullptr;
    self->setProperty(DESTROYED_PROPERTY, true);
    self->hide();
    self->deleteLater();
  };
  if (!guarded("shortcut map fade out", [&] { velloq::ui::fade::fade_out(this, remove); }))
    remove();
}

QLabel* label(QWidget* parent, const QString& text, const QFont& font, const std::string& fg,
              const std::string& bg) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setStyleSheet(QString("color: %1; background: %2; border: none;").arg(qs(fg), qs(bg)));
  return l;
}

QLabel* key_cap(QWidget* parent, const std::string& text, const QFont& font,
                const velloq::theme::ColorMap& c) {
  auto* cap = new QLabel(qs(text), parent);
  cap->setObjectName("shortcuts_map_keycap");
  // Shown exactly as stored, never read as markup.
  cap->setTextFormat(Qt::PlainText);
  cap->setFont(font);
  cap->setStyleSheet(
      QString("color: %1; background: %2; border: 1px solid %3; padding: %4px %5px;")
          .arg(qs(colour(c, "fg", "#EAEAEA")),
               qs(colour(c, "menu_bg", colour(c, "secondary_bg", "#3C3C3C").c_str())),
               qs(colour(c, "border", "#4A4A4A")))
          .arg(CAP_PAD_Y)
          .arg(CAP_PAD_X));
  return cap;
}

struct CardFonts {
  QFont title, key, label;
};

// One row: the key caps joined by "+" on the left, the action on the right.
void add_row(QVBoxLayout* body, const std::vector<std::string>& caps, const std::string& action,
             const CardFonts& f, const velloq::theme::ColorMap& c) {
  const std::string bg = colour(c, "secondary_bg", "#3C3C3C");
  const std::string muted = colour(c, "secondary_fg", "#CCCCCC");
  auto* row = new QFrame(body->parentWidget());
  row->setObjectName("shortcuts_map_row");
  row->setStyleSheet(QString("background: %1; border: none;").arg(qs(bg)));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, ROW_PAD_Y + ROW_INNER_PAD_Y, 0, ROW_PAD_Y + ROW_INNER_PAD_Y);
  h->setSpacing(0);
  for (std::size_t i = 0; i < caps.size(); ++i) {
    if (i > 0) {
      QLabel* plus = label(row, "+", f.label, muted, bg);
      plus->setContentsMargins(PLUS_PAD_X, 0, PLUS_PAD_X, 0);
      h->addWidget(plus);
    }
    h->addWidget(key_cap(row, caps[i], f.key, c));
  }
  h->addSpacing(LABEL_GAP);
  h->addStretch(1);
  QLabel* act = label(row, qs(action), f.label, muted, bg);
  act->setObjectName("shortcuts_map_action");
  act->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  act->setMinimumWidth(LABEL_FIELD_CHARS * QFontMetrics(f.label).averageCharWidth());
  h->addWidget(act);
  body->addWidget(row);
}

std::string current_theme() {
  return velloq::theme::CURRENT_THEME();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

std::string format_shortcut_token(std::string_view token) {
  const std::string t = velloq::utils::lower_trimmed(token);
  if (t.empty()) return "";
  static const std::map<std::string, std::string, std::less<>> names = {{"ctrl", "Ctrl"},
                                                                        {"control", "Ctrl"},
                                                                        {"shift", "Shift"},
                                                                        {"alt", "Alt"},
                                                                        {"win", "Win"},
                                                                        {"esc", "Esc"},
                                                                        {"enter", "Enter"},
                                                                        {"tab", "Tab"},
                                                                        {"space", "Space"},
                                                                        {"backspace", "Backspace"},
                                                                        {"delete", "Del"},
                                                                        {"page up", "Page Up"},
                                                                        {"page down", "Page Down"}};
  if (auto it = names.find(t); it != names.end()) return it->second;
  const QString q = QString::fromStdString(t);
  if (q.size() == 1 && q[0].isLetter()) return q.toUpper().toStdString();
  return capital_initials(t);
}

std::string format_trigger(std::string_view trigger) {
  std::string t = velloq::utils::lower_trimmed(trigger);
  t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
  if (t.empty()) t = "enter";
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= t.size()) {
    const std::size_t plus = t.find('+', start);
    const std::string piece =
        t.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  if (pieces.empty()) pieces.push_back(t);
  static const std::map<std::string, std::string, std::less<>> names = {
      {"enter", "Enter"}, {"shift", "Shift"}, {"ctrl", "Ctrl"},   {"control", "Ctrl"},
      {"alt", "Alt"},     {"win", "Win"},     {"space", "Space"}, {"tab", "Tab"}};
  std::string out;
  for (const std::string& p : pieces) {
    if (!out.empty()) out += " + ";
    auto it = names.find(p);
    out += it != names.end() ? it->second : capital_initials(p);
  }
  return out;
}

std::string shortcut_action_label(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"shortcut", "Enhance"},
      {"shortcut_fast", "Fast"},
      {"shortcut_smart", "Smart"},
      {"shortcut_manual", "Manual"},
      {"shortcut_open_menu", "Open menu"}};
  if (auto it = labels.find(key); it != labels.end()) return it->second;
  std::string rest(key.rfind("shortcut_", 0) == 0 ? key.substr(9) : key);
  std::replace(rest.begin(), rest.end(), '_', ' ');
  const std::string trimmed = velloq::utils::trim(rest);
  return trimmed.empty() ? "Shortcut" : capital_initials(trimmed);
}

MapRows shortcuts_map_rows(const json& s) {
  MapRows out;
  if (!s.is_object()) {
    out.shortcuts.push_back({0, RANK_ENHANCE, {NOT_SET}, "Enhance"});
    return out;
  }
  std::optional<ShortcutRow> enhance;
  if (switched_on(s, "shortcut")) {
    std::vector<std::string> caps = caps_of(s.value("shortcut", json()));
    if (caps.empty()) caps.push_back(NOT_SET);
    enhance = ShortcutRow{stamp_of(s, "shortcut"), RANK_ENHANCE, std::move(caps), "Enhance"};
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items())
    if (key != "shortcut" && is_shortcut_key(key)) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  std::vector<ShortcutRow> modes, others;
  for (const std::string& key : keys) {
    if (!switched_on(s, key)) continue;
    std::vector<std::string> caps = caps_of(s[key]);
    if (caps.empty()) continue;
    auto r = ranks().find(key);
    ShortcutRow row{stamp_of(s, key), r != ranks().end() ? r->second : RANK_OTHER, std::move(caps),
                    shortcut_action_label(key)};
    (key == "shortcut_open_menu" ? others : modes).push_back(std::move(row));
  }
  if (modes.empty() && others.empty() && !enhance)
    enhance = ShortcutRow{0, RANK_ENHANCE, {NOT_SET}, "Enhance"};
  sort_group(modes);
  sort_group(others);
  out.shortcuts = std::move(modes);
  if (enhance) out.shortcuts.push_back(std::move(*enhance));
  out.shortcuts.insert(out.shortcuts.end(), others.begin(), others.end());
  out.combos = combo_rows(s);
  return out;
}

std::string shortcuts_map_header_colour(const velloq::theme::ColorMap& c) {
  const std::string from = menu_background(c);
  const auto border_it = c.find("border");
  const auto a = rgb_of(from);
  const auto b = border_it != c.end() ? rgb_of(border_it->second) : std::nullopt;
  if (!a || !b) return from;
  int ch[3];
  for (int i = 0; i < 3; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double v = (*a)[k] + ((*b)[k] - (*a)[k]) * SHORTCUTS_MAP_HEADER_BLEND;
    ch[i] = std::clamp(static_cast<int>(velloq::utils::round_half_even(v)), 0, 255);
  }
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", ch[0], ch[1], ch[2]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Position and readiness

MapPlacement shortcuts_map_placement(const json& s, int sw, int sh, int w, int h) {
  const auto number = [&](const char* key) -> std::optional<double> {
    auto it = s.find(key);
    if (it == s.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  };
  const auto whole = [](double v) { return static_cast<int>(std::trunc(v)); };
  MapPlacement p;
  const auto rx = number("shortcuts_map_pos_right_x"), by = number("shortcuts_map_pos_bottom_y");
  const auto lx = number("shortcuts_map_pos_x"), ty = number("shortcuts_map_pos_y");
  if (rx && by) {
    p.x = whole(*rx) - w;
    p.y = whole(*by) - h;
  } else if (lx && ty) {
    p.x = whole(*lx);
    p.y = whole(*ty);
    p.migrated_edges = std::make_pair(p.x + w, p.y + h);
  } else {
    p.x = std::max(0, sw - w - SHORTCUTS_MAP_RIGHT_GAP);
    p.y = std::max(0, sh - h - SHORTCUTS_MAP_BOTTOM_GAP);
  }
  p.x = std::clamp(p.x, 0, std::max(0, sw - w));
  p.y = std::clamp(p.y, 0, std::max(0, sh - h));
  return p;
}

double shortcuts_map_ready_alpha(double target_alpha) {
  return std::min(SHORTCUTS_MAP_READY_ALPHA, target_alpha - 0.01);
}

bool _toolbar_visible_for_shortcuts_map() {
  QWidget* root = core::root_window();
  if (!root || !TOOLBAR_HAS_SHOWN_ONCE() || !root->isVisible()) return false;
  return velloq::ui::fade::window_alpha(root) >=
         shortcuts_map_ready_alpha(velloq::theme::_toolbar_target_alpha());
}

// ---------------------------------------------------------------------------------------------
// The window

QPointer<QWidget>& SHORTCUTS_MAP_OVERLAY() {
  static QPointer<QWidget> overlay;
  return overlay;
}

std::function<void()>& REFRESH_SHORTCUT_MAP_ROW_FUNC() {
  static std::function<void()> fn;
  return fn;
}

std::function<void()>& ONBOARDING_SHORTCUT_MAP_REFRESH_FUNC() {
  static std::function<void()> fn;
  return fn;
}

bool _overlay_exists(const QWidget* window) {
  return window != nullptr && !window->property(DESTROYED_PROPERTY).toBool();
}

void _destroy_shortcuts_map_overlay() {
  QPointer<QWidget> w = SHORTCUTS_MAP_OVERLAY();
  SHORTCUTS_MAP_OVERLAY() = nullptr;
  if (!w) return;
  guarded("destroy shortcut map", [&] {
    w->setProperty(DESTROYED_PROPERTY, true);
    w->hide();
    w->deleteLater();
  });
}

void _position_shortcuts_map_overlay() {
  QWidget* card = SHORTCUTS_MAP_OVERLAY();
  if (!card) return;
  if (card->layout()) card->layout()->activate();
  int sw = 1920, sh = 1080;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    sw = screen->size().width();
    sh = screen->size().height();
  }
  QSize size = card->size();
  if (size.width() <= 0 || size.height() <= 0) size = card->sizeHint();
  if (size.width() <= 0 || size.height() <= 0)
    size = {SHORTCUTS_MAP_FALLBACK_W, SHORTCUTS_MAP_FALLBACK_H};
  const json s = app() ? app()->settings() : json::object();
  const MapPlacement p = shortcuts_map_placement(s, sw, sh, size.width(), size.height());
  if (p.migrated_edges && app()) {
    guarded("shortcut map edges", [&] {
      app()->with_settings([&](json& m) {
        m["shortcuts_map_pos_right_x"] = p.migrated_edges->first;
        m["shortcuts_map_pos_bottom_y"] = p.migrated_edges->second;
      });
      app()->save_settings();
    });
  }
  card->setGeometry(p.x, p.y, size.width(), size.height());
}

void _build_shortcuts_map_overlay() {
  _destroy_shortcuts_map_overlay();
  core::App* a = app();
  if (!a) return;
  const json s = a->settings();
  const MapRows rows = shortcuts_map_rows(s);
  const velloq::theme::ColorMap c = velloq::theme::get_colors();
  const std::string bg = colour(c, "secondary_bg", "#3C3C3C");
  const std::string fg = colour(c, "fg", "#EAEAEA");
  const std::string muted = colour(c, "secondary_fg", "#CCCCCC");
  const std::string header_bg = shortcuts_map_header_colour(c);
  CardFonts f;
  guarded("shortcut map fonts", [&] {
    f.title = derived_font(TITLE_POINTS_LESS, TITLE_MIN_POINTS, true);
    f.key = derived_font(KEY_POINTS_LESS, KEY_MIN_POINTS, true);
    f.label = derived_font(LABEL_POINTS_LESS, LABEL_MIN_POINTS, false);
  });

  auto* card = new MapCard();
  card->setStyleSheet(
      QString("QFrame#shortcuts_map { background: %1; border: none; }").arg(qs(bg)));
  velloq::ui::fade::set_window_alpha(card, HIDDEN_START_ALPHA);
  auto* outer = new QVBoxLayout(card);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The header band: move icon, title, close mark.
  auto* header = new QFrame(card);
  header->setObjectName("shortcuts_map_header");
  header->setStyleSheet(QString("background: %1; border: none;").arg(qs(header_bg)));
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(HEADER_PAD_X, HEADER_PAD_Y, HEADER_PAD_X, HEADER_PAD_Y);
  hl->setSpacing(0);
  guarded("shortcut map move icon", [&] {
    const auto pix =
        load_toolbar_photo(themed_file(MOVE_ICON_FILE, current_theme()), SHORTCUTS_MAP_MOVE_ICON);
    if (!pix) return;
    auto* icon = new QLabel(header);
    icon->setObjectName("shortcuts_map_move");
    icon->setPixmap(*pix);
    icon->setFixedSize(SHORTCUTS_MAP_MOVE_ICON, SHORTCUTS_MAP_MOVE_ICON);
    icon->setStyleSheet("background: transparent; border: none;");
    hl->addWidget(icon);
    hl->addSpacing(MOVE_ICON_GAP);
  });
  QLabel* title = label(header, TITLE_TEXT, f.title, fg, header_bg);
  title->setObjectName("shortcuts_map_title");
  hl->addWidget(title);
  hl->addStretch(1);
  auto* close = new CloseMark(QString::fromUtf8(CLOSE_MARK), header);
  close->setObjectName("shortcuts_map_close");
  close->setFont(f.title);
  close->setStyleSheet(
      QString("color: %1; background: %2; border: none;").arg(qs(muted), qs(header_bg)));
  close->setContentsMargins(CLOSE_PAD_X, 0, CLOSE_PAD_X, 0);
  close->setCursor(Qt::PointingHandCursor);
  close->on_click = [card] { card->close_map(); };
  hl->addWidget(close);
  outer->addWidget(header);

  // The body: the shortcut rows, then the typing combinations below a divider.
  auto* body_frame = new QFrame(card);
  body_frame->setObjectName("shortcuts_map_body");
  body_frame->setStyleSheet(QString("background: %1; border: none;").arg(qs(bg)));
  auto* body = new QVBoxLayout(body_frame);
  body->setContentsMargins(BODY_PAD, BODY_PAD, BODY_PAD, BODY_PAD);
  body->setSpacing(0);
  for (const ShortcutRow& r : rows.shortcuts)
    guarded("shortcut map row", [&] { add_row(body, r.caps, r.label, f, c); });
  if (!rows.combos.empty()) {
    auto it = c.find("border");
    const std::string line = it != c.end() ? it->second : std::string(DIVIDER_FALLBACK);
    body->addSpacing(DIVIDER_PAD_Y);
    auto* divider = new QFrame(body_frame);
    divider->setObjectName("shortcuts_map_divider");
    divider->setFixedHeight(1);
    divider->setStyleSheet(QString("background: %1; border: none;").arg(qs(line)));
    body->addWidget(divider);
    body->addSpacing(DIVIDER_PAD_Y);
    for (const ComboRow& r : rows.combos)
      guarded("shortcut map combination", [&] {
        add_row(body, {r.sequence, r.trigger}, r.mode, f, c);
      });
  }
  outer->addWidget(body_frame);

  SHORTCUTS_MAP_OVERLAY() = card;
  outer->activate();
  card->resize(card->sizeHint());
  guarded("shortcut map position", [] { _position_shortcuts_map_overlay(); });
  card->show();
  // A utility window kept out of the task bar, set once the window manager knows it.
  guarded("shortcut map tool window", [card] {
    platform::window_style().set_tool_window(static_cast<platform::WindowHandle>(card->winId()),
                                             true);
  });
  // With diagnostics on, where the card's controls sit in it (the end-to-end tests click them).
  if (core::logging::_env_flag("VELLOQ_DEBUG")) {
    std::string line = "[DEBUG] shortcut map items:";
    for (const auto& [name, w] :
         {std::pair<const char*, QWidget*>{"title", title}, {"close", close}}) {
      const QRect g(w->mapTo(card, QPoint(0, 0)), w->size());
      line += std::string(" ") + name + "=" + std::to_string(g.x()) + "," + std::to_string(g.y()) +
              "," + std::to_string(g.width()) + "," + std::to_string(g.height());
    }
    core::logging::print_line(line);
  }
  const double target = velloq::theme::_toolbar_target_alpha(s);
  if (!guarded("shortcut map fade in",
               [&] { velloq::ui::fade::fade_in(card, target, FADE_STEP, FADE_DELAY_MS); }))
    velloq::ui::fade::set_window_alpha(card, target);
}

void _sync_shortcuts_map_overlay() {
  if (exiting()) return;
  if (!map_enabled()) {
    _destroy_shortcuts_map_overlay();
    return;
  }
  if (_overlay_exists(SHORTCUTS_MAP_OVERLAY())) {
    _position_shortcuts_map_overlay();
    return;
  }
  _build_shortcuts_map_overlay();
  _position_shortcuts_map_overlay();
}

void _rebuild_shortcuts_map_overlay() {
  _destroy_shortcuts_map_overlay();
  _sync_shortcuts_map_overlay();
}

namespace {

void wait_attempt(double started_ms, int bound_ms) {
  core::App* a = app();
  if (!a) return;
  const bool ok = guarded("shortcut map wait", [&] {
    if (_toolbar_visible_for_shortcuts_map()) {
      if (!_overlay_exists(SHORTCUTS_MAP_OVERLAY()))
        a->after(SHORTCUTS_MAP_FIRST_SYNC_MS,
                 [] { guarded("shortcut map sync", [] { _sync_shortcuts_map_overlay(); }); });
      else
        _sync_shortcuts_map_overlay();
      return;
    }
    if (now_ms() - started_ms >= bound_ms) {
      a->after(SHORTCUTS_MAP_RESTART_MS, [] {
        guarded("shortcut map wait", [] { _sync_shortcuts_map_overlay_when_toolbar_ready(); });
      });
      return;
    }
    a->after(SHORTCUTS_MAP_ATTEMPT_MS,
             [started_ms, bound_ms] { wait_attempt(started_ms, bound_ms); });
  });
  if (!ok) guarded("shortcut map sync", [] { _sync_shortcuts_map_overlay(); });
}

}  // namespace

void _sync_shortcuts_map_overlay_when_toolbar_ready(int max_wait_ms) {
  if (exiting()) return;
  if (!map_enabled()) {
    _destroy_shortcuts_map_overlay();
    return;
  }
  wait_attempt(now_ms(), max_wait_ms);
}

namespace testing {
void set_shortcuts_map_clock(std::function<double()> now) {
  clock_override() = std::move(now);
}
void reset_shortcuts_map() {
  _destroy_shortcuts_map_overlay();
  REFRESH_SHORTCUT_MAP_ROW_FUNC() = nullptr;
  clock_override() = nullptr;
}
}  // namespace testing

}  // namespace toolbar
