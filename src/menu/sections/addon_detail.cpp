#include "menu/sections/addon_detail.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>

#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/kit.h"
#include "menu/scroll.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/addon_ui.h"
#include "menu/sections/section_widgets.h"
#include "menu/shell.h"
#include "velloq/theme.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using widgets::qcolour;

constexpr int HEADER_PAD = 20;
constexpr int CLOSE_GAP = 8;
constexpr int ICON_GAP = 14;
constexpr int NUDGE_DOWN = 2;
constexpr int TAG_GAP = 7;
constexpr int TAG_PAD_X = 7;
constexpr int TAG_PAD_Y = 3;
constexpr int HEADER_LINE_GAP = 18;
constexpr int CONTENT_LEFT = 16;
constexpr int CONTENT_RIGHT = 22;
constexpr int CONTENT_TOP = 12;
constexpr int CONTENT_BOTTOM = 8;
constexpr int HEADING_ABOVE = 12;
constexpr int HEADING_BELOW = 2;
constexpr int HEADING_LINE_BELOW = 8;
constexpr int WHY_BELOW = 6;
constexpr int BOX_PAD_X = 12;
constexpr int BOX_PAD_Y = 8;
constexpr int BOX_BELOW = 4;
constexpr int STEP_GAP = 6;
constexpr int STEP_NUMBER_GAP = 8;
constexpr int BUTTON_PAD_X = 8;
constexpr int BUTTON_PAD_Y = 9;
constexpr int STRIP_PX = 2;
constexpr double HERO_SCALE = 1.08;
constexpr double HERO_SCALE_PERSONAL_STYLE = 0.84;

// Wrap lengths of the About texts: the first, and the tab's width less a margin, at least the
// least length.
struct WrapRule {
  int first;
  int margin;
  int least;
};
constexpr WrapRule DESCRIPTION_WRAP{440, 24, 240};
constexpr WrapRule USE_CASE_WRAP{416, 48, 220};
constexpr WrapRule STEP_WRAP{400, 70, 200};
constexpr int WRAP_SYNC_MIN_WIDTH = 40;
// The Settings tab's diagnostics line waits this long after a change, so that one line
// follows a burst of them and the layout has settled.
constexpr int SETTINGS_LINE_SETTLE_MS = 60;

core::App* app() {
  return core::current();
}

std::string colour(const velloq::theme::ColorMap& c, std::string_view key,
                   std::string_view fallback) {
  auto it = c.find(key);
  return it != c.end() && !it->second.empty() ? it->second : std::string(fallback);
}

void paint(QWidget* w, const std::string& bg) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, qcolour(bg));
  w->setPalette(p);
}

void set_fg(QWidget* w, const std::string& fg) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, qcolour(fg));
  w->setPalette(p);
}

QFrame* plain_frame(QWidget* parent, const std::string& bg) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  paint(f, bg);
  return f;
}

QFrame* line(QWidget* parent, const std::string& bg, bool vertical) {
  auto* f = plain_frame(parent, bg);
  if (vertical)
    f->setFixedWidth(1);
  else
    f->setFixedHeight(1);
  return f;
}

template <class Layout>
Layout* layout_of(QWidget* w, int l = 0, int t = 0, int r = 0, int b = 0) {
  auto* lay = new Layout(w);
  lay->setContentsMargins(l, t, r, b);
  lay->setSpacing(0);
  return lay;
}

template <class Label = QLabel>
Label* text_label(QWidget* parent, const QString& text, const QFont& font, const std::string& fg,
                  const std::string& bg) {
  auto* l = new Label(text, parent);
  l->setFont(font);
  l->setTextFormat(Qt::PlainText);
  paint(l, bg);
  set_fg(l, fg);
  return l;
}

// A text wrapped at a length (its maximum width), left-aligned: as wide as its longest line but
// at most that length, and as high as the wrapped text at that width. A plain word-wrapped
// label asks for a narrower, squarer shape of its own.
class WrapLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    const int extra = m.left() + m.right() + 2 * margin();
    const int natural =
        fontMetrics()
            .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::AlignLeft, text())
            .width() +
        extra + 1;
    const int w = std::min(natural, maximumWidth());
    return {w, heightForWidth(w)};
  }
  int heightForWidth(int w) const override {
    return QLabel::heightForWidth(std::min(w, maximumWidth()));
  }
};

// A frame with its own background and a 1 px border of another colour.
class BorderedFrame final : public QFrame {
 public:
  BorderedFrame(QWidget* parent, QColor fill, QColor edge)
      : QFrame(parent), fill_(std::move(fill)), edge_(std::move(edge)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), fill_);
    p.setPen(QPen(edge_, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  QColor fill_;
  QColor edge_;
};

// Runs a callable when the watched widget itself is hidden (the section switch and the menu's
// hiding hide the clip frame before it goes).
class HideWatch final : public QObject {
 public:
  HideWatch(QObject* owner, std::function<void()> on_hide)
      : QObject(owner), on_hide_(std::move(on_hide)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::HideToParent && on_hide_) core::guarded("detail hide", on_hide_);
    return false;
  }

 private:
  std::function<void()> on_hide_;
};

// Runs a callable whenever the watched widget gets an event of one type (a resize; a layout
// request, which a child's new text or size sends).
class EventWatch final : public QObject {
 public:
  EventWatch(QObject* owner, QEvent::Type type, std::function<void()> on_event)
      : QObject(owner), type_(type), on_event_(std::move(on_event)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type_ && on_event_) core::guarded("detail watch", on_event_);
    return false;
  }

 private:
  QEvent::Type type_;
  std::function<void()> on_event_;
};

std::string trim(std::string_view s) {
  return velloq::utils::trim(std::string(s));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string meta_text(const json& meta, const char* name) {
  if (!meta.is_object()) return {};
  const auto it = meta.find(name);
  if (it == meta.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::vector<std::string> text_list(const json& meta, const char* name) {
  std::vector<std::string> out;
  if (!meta.is_object()) return out;
  const auto it = meta.find(name);
  if (it == meta.end()) return out;
  if (it->is_string()) {
    if (!trim(it->get<std::string>()).empty()) out.push_back(trim(it->get<std::string>()));
  } else if (it->is_array()) {
    for (const json& v : *it)
      if (v.is_string() && !trim(v.get<std::string>()).empty())
        out.push_back(trim(v.get<std::string>()));
  }
  return out;
}

}  // namespace

// ---- what the panel shows ----

std::string detail_title(const std::string& key, const json& meta) {
  const std::string given = trim(meta_text(meta, "title"));
  if (key == PERSONAL_STYLE_KEY) {
    if (lower(given) == lower(PERSONAL_STYLE_TITLE)) return given;
    return PERSONAL_STYLE_TITLE;
  }
  return given.empty() ? addon_title_from_key(key) : given;
}

std::string category_tag(std::string_view category) {
  std::string s(category);
  std::replace(s.begin(), s.end(), '_', ' ');
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) {
      std::string word = lower(s.substr(i, j - i));
      if (word == "ai")
        word = "AI";
      else
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      if (!out.empty()) out += ' ';
      out += word;
    }
    i = j;
  }
  return out;
}

std::string strip_use_case(std::string_view use_case) {
  std::string s = trim(use_case);
  static constexpr std::string_view prefix = "use case:";
  if (s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix)
    s = trim(std::string_view(s).substr(prefix.size()));
  return s;
}

std::vector<std::string> detail_steps(const json& meta, const std::string& title) {
  std::vector<std::string> steps = text_list(meta, "steps");
  if (steps.empty()) steps = text_list(meta, "how_to_use");
  if (!steps.empty()) return steps;
  return {"Enable '" + title + "' using the ON/OFF toggle on the card.",
          "Use Quorlan as usual -- the feature activates automatically.",
          "Tap the Settings tab below to configure options."};
}

DetailInfo detail_info(const std::string& key, const json& meta) {
  DetailInfo d;
  d.title = detail_title(key, meta);
  d.description = meta_text(meta, "description");
  if (trim(d.description).empty()) d.description = NO_DESCRIPTION;
  d.use_case = strip_use_case(meta_text(meta, "use_case"));
  d.tag = category_tag(meta_text(meta, "category"));
  d.icon_key = trim(meta_text(meta, "icon_key"));
  if (d.icon_key.empty()) d.icon_key = "addons";
  d.steps = detail_steps(meta, d.title);
  return d;
}

int detail_panel_height(int area_height) {
  if (area_height <= DETAIL_FULL_HEIGHT_UP_TO) return area_height;
  return std::max(DETAIL_MIN_HEIGHT, area_height - DETAIL_FREE_PX);
}

int place_panel_left(double position, int clip_width) {
  const double f = (position - DETAIL_REST_POSITION) / DETAIL_WIDTH_SHARE;
  return static_cast<int>(std::lround(f * clip_width));
}

double slide_in_position(int step) {
  if (step >= SLIDE_STEPS) return DETAIL_REST_POSITION;
  const double rest = 1.0 - static_cast<double>(step) / SLIDE_STEPS;
  return 1.0 - DETAIL_WIDTH_SHARE * (1.0 - rest * rest);
}

double slide_out_position(int step) {
  const double t = static_cast<double>(std::min(step, SLIDE_STEPS)) / SLIDE_STEPS;
  return DETAIL_REST_POSITION + DETAIL_WIDTH_SHARE * t * t;
}

// ---- one panel ----

struct TabButton {
  QPointer<QFrame> frame;
  QPointer<QLabel> label;
  QPointer<QFrame> strip;
};

struct DetailPanel : std::enable_shared_from_this<DetailPanel> {
  std::weak_ptr<FeaturesSection> section;
  QPointer<MenuWindow> win;
  std::string key;
  DetailInfo info;
  bool has_settings = false;
  bool enabled = false;
  std::string active_tab = "about";
  bool settings_built = false;
  bool closing = false;
  bool cleaned = false;
  bool at_rest = false;  // slid in and not closing
  bool settings_line_due = false;
  std::string last_settings_line;
  int press_id = 0;
  QPointer<QAbstractScrollArea> section_canvas_taken;

  // Colours.
  std::string panel_bg, fg, muted, accent, border, hover_bg;
  bool has_border = false;

  QPointer<QFrame> clip;
  QPointer<QFrame> panel;
  QPointer<QScrollArea> body;
  QPointer<QWidget> about_tab;
  QPointer<QWidget> settings_tab;
  struct Wrapped {
    QPointer<QLabel> label;
    WrapRule rule;
  };
  std::vector<Wrapped> wraps;
  std::map<std::string, TabButton> tab_buttons;

  ~DetailPanel() { cleanup(); }

  void _place_panel(double position) {
    if (!clip || !panel) return;
    panel->setGeometry(place_panel_left(position, clip->width()), 0, clip->width(), clip->height());
  }

  void _slide_in(int step) {
    if (!panel || !clip) return;
    _place_panel(slide_in_position(step));
    if (step >= SLIDE_STEPS) {
      at_rest = true;
      debug_line("open");
      want_settings_line();
      return;
    }
    schedule(SLIDE_STEP_MS, [step](DetailPanel& p) { p._slide_in(step + 1); });
  }

  void _slide_out(int step) {
    if (!clip) return;
    if (step < SLIDE_STEPS) {
      _place_panel(slide_out_position(step));
      schedule(SLIDE_STEP_MS, [step](DetailPanel& p) { p._slide_out(step + 1); });
      return;
    }
    QPointer<MenuWindow> w = win;
    QFrame* c = clip;
    const auto s = section.lock();
    if (w) {
      w->_addon_detail_shadow = nullptr;
      if (w->_addon_detail_modal == c) w->_addon_detail_modal = nullptr;
    }
    debug_line("gone");
    // The panel state is owned by the clip frame: nothing of it is used after this. While a
    // question box of an action waits, the pressed button's handler is still running inside
    // the clip frame, so the frame is kept until the box is answered.
    dispose_widget(c);
    if (s)
      core::guarded("_refresh_addons_cards_geometry", [&] { s->_refresh_addons_cards_geometry(); });
  }

  static bool debug_on() { return core::logging::_env_flag("VELLOQ_DEBUG"); }

  // " name=x,y,w,h" of a widget shown in the menu window, in the window's coordinates; nothing
  // for one that is not shown.
  static std::string place_in(MenuWindow* w, const std::string& name, QWidget* x) {
    if (!w || !x || !x->isVisibleTo(w)) return {};
    const QPoint p = x->mapTo(w, QPoint(0, 0));
    return " " + name + "=" + std::to_string(p.x()) + "," + std::to_string(p.y()) + "," +
           std::to_string(x->width()) + "," + std::to_string(x->height());
  }

  // With diagnostics on, the panel's state and where its controls sit in the menu window
  // (the end-to-end tests click them by it): once it is at rest, and once it is gone.
  void debug_line(const char* what) const {
    if (!debug_on()) return;
    std::string line = std::string("[DEBUG] features detail: ") + what + " key=" + key;
    MenuWindow* w = win;
    if (w && panel && std::string_view(what) == "open") {
      line += " tab=" + active_tab;
      const auto add = [&](const std::string& name, QWidget* x) { line += place_in(w, name, x); };
      add("panel", panel);
      add("close", panel->findChild<QWidget*>("addon_detail_close"));
      for (const auto& [name, b] : tab_buttons) add("tab_" + name, b.frame);
      QWidget* action = panel->findChild<QWidget*>("addon_detail_action");
      add("action", action);
      const auto quoted = [&](const std::string& name, const QString& text) {
        line += " " + name + "=\"" + text.toStdString() + "\"";
      };
      const auto text_of = [&](const char* name) {
        auto* l = panel->findChild<QLabel*>(name);
        return l ? l->text() : QString();
      };
      quoted("title", text_of("addon_detail_title"));
      quoted("tag", text_of("addon_detail_tag"));
      if (auto* l = action ? action->findChild<QLabel*>() : nullptr)
        quoted("action_text", l->text());
    }
    core::logging::print_line(line);
  }

  // With diagnostics on, what the add-on's own panel in the Settings tab shows, once the panel
  // rests on that tab and again after each change there (a text or a size, a drop-down's
  // choice, the body's scrolling): the body's visible part as "viewport", each named widget's
  // place in the menu window and the texts of its named labels and drop-downs as name:"text".
  // A line the same as the one before is left out.
  void want_settings_line() {
    if (settings_line_due || !debug_on()) return;
    settings_line_due = true;
    schedule(SETTINGS_LINE_SETTLE_MS, [](DetailPanel& p) {
      p.settings_line_due = false;
      p.debug_settings_line();
    });
  }

  void debug_settings_line() {
    MenuWindow* w = win;
    if (!w || !panel || !body || !settings_tab || !at_rest || active_tab != "settings") return;
    std::string line = "[DEBUG] features detail: settings key=" + key;
    line += place_in(w, "viewport", body->viewport());
    for (QWidget* x : settings_tab->findChildren<QWidget*>()) {
      const QString name = x->objectName();
      if (name.isEmpty() || name.startsWith(QStringLiteral("qt_"))) continue;
      const std::string place = place_in(w, name.toStdString(), x);
      if (place.empty()) continue;
      line += place;
      QString shown;
      if (auto* label = qobject_cast<QLabel*>(x))
        shown = label->text();
      else if (auto* combo = qobject_cast<QComboBox*>(x))
        shown = combo->currentText();
      else
        continue;
      line += " " + name.toStdString() + ":\"" + shown.simplified().toStdString() + "\"";
    }
    if (line == last_settings_line) return;
    last_settings_line = line;
    core::logging::print_line(line);
  }

  // The Settings tab's changes that call for a new diagnostics line.
  void watch_settings_for_debug() {
    if (!debug_on() || !settings_tab) return;
    const std::weak_ptr<DetailPanel> weak = weak_from_this();
    const auto want = [weak] {
      if (auto x = weak.lock()) x->want_settings_line();
    };
    settings_tab->installEventFilter(new EventWatch(settings_tab, QEvent::LayoutRequest, want));
    for (auto* combo : settings_tab->findChildren<QComboBox*>())
      QObject::connect(combo, &QComboBox::currentIndexChanged, settings_tab, want);
    if (body)
      QObject::connect(body->verticalScrollBar(), &QScrollBar::valueChanged, settings_tab, want);
  }

  void schedule(int ms, std::function<void(DetailPanel&)> step) {
    const std::weak_ptr<DetailPanel> weak = weak_from_this();
    auto run = [weak, step = std::move(step)] {
      if (auto p = weak.lock()) core::guarded("detail slide", [&] { step(*p); });
    };
    core::App* a = app();
    if (!a || !a->after(ms, run)) run();
  }

  // The panel's hold on the window ends: the section canvas back in the wheel list, its
  // press binding and its Escape step removed.
  void release_window() {
    MenuWindow* w = win;
    if (!w) return;
    if (section_canvas_taken) {
      auto& list = w->_mw_canvases;
      QAbstractScrollArea* canvas = section_canvas_taken;
      if (std::find(list.begin(), list.end(), canvas) == list.end())
        list.insert(list.begin(), QPointer<QAbstractScrollArea>(canvas));
    }
    section_canvas_taken = nullptr;
    w->_mw_section_canvas_disabled = nullptr;
    if (press_id) {
      w->unbind_press(press_id);
      if (w->_addon_bp_bind_id == press_id) w->_addon_bp_bind_id = 0;
      press_id = 0;
    }
    if (!w->_addon_detail_shadow || w->_addon_detail_shadow == clip) w->_escape_first = nullptr;
  }

  void cleanup() {
    if (cleaned) return;
    cleaned = true;
    release_window();
    if (MenuWindow* w = win) {
      if (w->_addon_detail_modal && w->_addon_detail_modal == clip) {
        w->_addon_detail_modal = nullptr;
        w->_addon_modal_open = false;
      }
    }
  }

  void _close_modal() {
    if (closing || !clip) return;
    closing = true;
    at_rest = false;
    if (MenuWindow* w = win) {
      if (w->_addon_detail_modal == clip) w->_addon_detail_modal = nullptr;
      w->_addon_modal_open = false;
    }
    release_window();
    _slide_out(0);
  }

  void _outside_click(QMouseEvent* e) {
    MenuWindow* w = win;
    if (!w || !panel || closing || w->_addon_detail_modal != clip) return;
    const QPoint g = e->globalPosition().toPoint();
    const QPoint o = panel->mapToGlobal(QPoint(0, 0));
    // The edges count as inside.
    const bool inside = g.x() >= o.x() && g.x() <= o.x() + panel->width() && g.y() >= o.y() &&
                        g.y() <= o.y() + panel->height();
    if (!inside) _close_modal();
  }

  void _refresh_tab_buttons() {
    for (auto& [name, b] : tab_buttons) {
      const bool active = name == active_tab;
      const std::string bg = active ? hover_bg : panel_bg;
      if (b.frame) paint(b.frame, bg);
      if (b.label) {
        paint(b.label, bg);
        set_fg(b.label, active ? fg : muted);
      }
      if (b.strip) paint(b.strip, active ? accent : panel_bg);
    }
  }

  void _show_tab(const std::string& name) {
    if (name == "settings") {
      if (!has_settings || !settings_tab) return;
      build_settings();
    }
    active_tab = name == "settings" ? "settings" : "about";
    if (about_tab) about_tab->setVisible(active_tab == "about");
    if (settings_tab) settings_tab->setVisible(active_tab == "settings");
    if (body) body->verticalScrollBar()->setValue(0);
    _refresh_tab_buttons();
    if (active_tab == "settings") want_settings_line();
  }

  void build_settings() {
    if (settings_built || !settings_tab) return;
    settings_built = true;
    const auto s = section.lock();
    const QPointer<QScrollArea> b = body;
    _build_settings_tab(s, settings_tab, key, panel_bg, [b] {
      if (b && b->widget()) b->widget()->adjustSize();
    });
    watch_settings_for_debug();
  }

  void _sync_about_wraplengths() {
    if (!about_tab || about_tab->width() <= WRAP_SYNC_MIN_WIDTH) return;
    for (auto& w : wraps)
      if (w.label)
        w.label->setMaximumWidth(std::max(w.rule.least, about_tab->width() - w.rule.margin));
  }

  void _act_click() {
    // The panel goes first; the steps after it work from copies, since the add-on's hook may
    // wait in a question box while the menu changes under it.
    const std::string k = key;
    const std::string title = info.title;
    const bool wanted = !enabled;
    const std::weak_ptr<FeaturesSection> weak = section;
    _close_modal();
    try {
      _set_addon_enabled(k, wanted, title);
      if (auto s = weak.lock(); s && s->has_registry) {
        const addons::SwitchUi ui = _modal_addon_ui(s, k);
        if (wanted)
          addons::registry().on_addon_enabled(k, ui);
        else
          addons::registry().on_addon_disabled(k, ui);
      }
      _apply_addon_side_effect(weak.lock(), k);
      if (auto s = weak.lock(); s && s->win) s->_render_addons_list();
    } catch (...) {
      // The remaining steps are skipped; the panel is closing in any case.
    }
  }
};

namespace {

// Holds the panel state for as long as its clip frame exists.
class DetailHolder final : public QObject {
 public:
  DetailHolder(QObject* owner, std::shared_ptr<DetailPanel> panel)
      : QObject(owner), panel_(std::move(panel)) {
    setObjectName("addon_detail_state");
  }
  ~DetailHolder() override {
    if (panel_) panel_->cleanup();
  }
  const std::shared_ptr<DetailPanel>& panel() const { return panel_; }

 private:
  std::shared_ptr<DetailPanel> panel_;
};

std::shared_ptr<DetailPanel> panel_of(const MenuWindow* win) {
  if (!win || !win->_addon_detail_shadow) return nullptr;
  auto* holder = win->_addon_detail_shadow->findChild<DetailHolder*>("addon_detail_state",
                                                                     Qt::FindDirectChildrenOnly);
  return holder ? holder->panel() : nullptr;
}

// Hover over a group of widgets: on_enter and on_leave.
void hover(QWidget* w, std::function<void()> enter, std::function<void()> leave) {
  core::guarded("detail hover",
                [&] { menu::_bind_hover_recursive(w, std::move(enter), std::move(leave)); });
}

void build_header(DetailPanel& p, QWidget* column, QVBoxLayout* col, FeaturesSection& s) {
  auto* header = plain_frame(column, p.panel_bg);
  header->setObjectName("addon_detail_header");
  auto* row = layout_of<QHBoxLayout>(header, HEADER_PAD, HEADER_PAD, HEADER_PAD, 0);

  auto* icon = new QLabel(header);
  icon->setObjectName("addon_detail_icon");
  paint(icon, p.panel_bg);
  core::guarded("detail icon", [&] {
    const json m = s.meta.is_object() ? s.meta.value(p.key, json::object()) : json::object();
    QPixmap pix = s._load_addon_feature_icon(p.key, m, DETAIL_ICON_SIZE, DETAIL_ICON_SIZE);
    if (pix.isNull() && s.icons) {
      pix = menu::_icon(*s.icons, p.info.icon_key);
      if (pix.isNull()) pix = menu::_icon(*s.icons, "addons");
    }
    icon->setPixmap(pix);
  });
  row->addWidget(icon, 0, Qt::AlignTop);
  icon->setContentsMargins(0, NUDGE_DOWN, 0, 0);
  row->addSpacing(ICON_GAP);

  auto* titles = plain_frame(header, p.panel_bg);
  auto* tcol = layout_of<QVBoxLayout>(titles);
  const double scale = p.key == PERSONAL_STYLE_KEY ? HERO_SCALE_PERSONAL_STYLE : HERO_SCALE;
  auto* title = text_label(titles, QString::fromStdString(p.info.title),
                           _scaled_font(s.kit._menu_value_bold_font, scale), p.fg, p.panel_bg);
  title->setObjectName("addon_detail_title");
  title->setWordWrap(true);
  tcol->addWidget(title);
  if (!p.info.tag.empty()) {
    tcol->addSpacing(TAG_GAP);
    auto* tag_row = plain_frame(titles, p.panel_bg);
    auto* trow = layout_of<QHBoxLayout>(tag_row);
    auto* tag = text_label(tag_row, QString::fromStdString(p.info.tag), s._addon_micro_bold_font,
                           p.muted, menu::_blend_hex(p.panel_bg, p.border, 0.55));
    tag->setObjectName("addon_detail_tag");
    tag->setContentsMargins(TAG_PAD_X, TAG_PAD_Y, TAG_PAD_X, TAG_PAD_Y);
    trow->addWidget(tag);
    trow->addStretch(1);
    tcol->addWidget(tag_row);
  }
  row->addWidget(titles, 1, Qt::AlignTop);
  row->addSpacing(CLOSE_GAP);

  auto* close = text_label(header, QString::fromUtf8("\u2715"), s.kit._menu_value_bold_font,
                           p.muted, p.panel_bg);
  close->setObjectName("addon_detail_close");
  close->setContentsMargins(0, NUDGE_DOWN, 0, 0);
  const std::weak_ptr<DetailPanel> weak = p.weak_from_this();
  const QPointer<QLabel> close_ref = close;
  const std::string fg = p.fg, muted = p.muted;
  menu::_bind_click_recursive(close, [weak] {
    if (auto x = weak.lock()) x->_close_modal();
  });
  hover(
      close,
      [close_ref, fg] {
        if (close_ref) set_fg(close_ref, fg);
      },
      [close_ref, muted] {
        if (close_ref) set_fg(close_ref, muted);
      });
  row->addWidget(close, 0, Qt::AlignTop);
  col->addWidget(header);
  col->addSpacing(HEADER_LINE_GAP);
  col->addWidget(line(column, p.border, false));
}

void add_wrapped(DetailPanel& p, QLabel* label, WrapRule rule) {
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setMaximumWidth(rule.first);
  p.wraps.push_back({label, rule});
}

void _sh(DetailPanel& p, QWidget* tab, QVBoxLayout* box, const QString& text,
         const FeaturesSection& s) {
  box->addSpacing(HEADING_ABOVE);
  auto* h = text_label(tab, text.toUpper(), s._addon_micro_bold_font, p.muted, p.panel_bg);
  h->setObjectName("addon_detail_heading");
  box->addWidget(h);
  box->addSpacing(HEADING_BELOW);
  box->addWidget(line(tab, p.border, false));
  box->addSpacing(HEADING_LINE_BELOW);
}

void build_about(DetailPanel& p, QWidget* tab, const FeaturesSection& s) {
  auto* box = layout_of<QVBoxLayout>(tab);
  paint(tab, p.panel_bg);
  _sh(p, tab, box, QStringLiteral("About"), s);
  auto* desc = text_label<WrapLabel>(tab, QString::fromStdString(p.info.description),
                                     s._addon_desc_font, p.fg, p.panel_bg);
  desc->setObjectName("addon_detail_description");
  add_wrapped(p, desc, DESCRIPTION_WRAP);
  box->addWidget(desc, 0, Qt::AlignLeft);

  if (!p.info.use_case.empty()) {
    box->addSpacing(HEADING_ABOVE);
    auto* why = text_label(tab, QStringLiteral("WHY USE IT"), s._addon_micro_bold_font, p.muted,
                           p.panel_bg);
    why->setObjectName("addon_detail_why");
    box->addWidget(why);
    box->addSpacing(WHY_BELOW);
    const std::string box_bg = menu::_blend_hex(p.panel_bg, p.border, 0.40);
    const std::string box_edge =
        p.has_border ? menu::_blend_hex(p.panel_bg, p.border, 0.60) : box_bg;
    auto* use_box = new BorderedFrame(tab, qcolour(box_bg), qcolour(box_edge));
    use_box->setObjectName("addon_detail_use_case_box");
    auto* ub = layout_of<QVBoxLayout>(use_box, BOX_PAD_X, BOX_PAD_Y, BOX_PAD_X, BOX_PAD_Y);
    auto* use = text_label<WrapLabel>(use_box, QString::fromStdString(p.info.use_case),
                                      s._addon_desc_font, p.fg, box_bg);
    use->setObjectName("addon_detail_use_case");
    add_wrapped(p, use, USE_CASE_WRAP);
    ub->addWidget(use, 0, Qt::AlignLeft);
    box->addWidget(use_box);
    box->addSpacing(BOX_BELOW);
  }

  _sh(p, tab, box, QStringLiteral("How to use"), s);
  // A field two characters wide.
  const int number_width = 2 * QFontMetrics(s._addon_micro_bold_font).averageCharWidth();
  for (std::size_t i = 0; i < p.info.steps.size(); ++i) {
    if (i) box->addSpacing(STEP_GAP);
    auto* row = plain_frame(tab, p.panel_bg);
    row->setObjectName("addon_detail_step");
    auto* r = layout_of<QHBoxLayout>(row);
    auto* num = text_label(row, QString::number(i + 1) + ".", s._addon_micro_bold_font, p.accent,
                           p.panel_bg);
    num->setFixedWidth(number_width);
    num->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    r->addWidget(num, 0, Qt::AlignTop);
    r->addSpacing(STEP_NUMBER_GAP);
    auto* text = text_label<WrapLabel>(row, QString::fromStdString(p.info.steps[i]),
                                       s._addon_desc_font, p.fg, p.panel_bg);
    text->setObjectName("addon_detail_step_text");
    add_wrapped(p, text, STEP_WRAP);
    r->addWidget(text, 0, Qt::AlignLeft | Qt::AlignTop);
    r->addStretch(1);
    box->addWidget(row);
  }
  box->addStretch(1);

  const std::weak_ptr<DetailPanel> weak = p.weak_from_this();
  const auto sync = [weak] {
    if (auto x = weak.lock()) x->_sync_about_wraplengths();
  };
  tab->installEventFilter(new EventWatch(tab, QEvent::Resize, sync));
  if (core::App* a = app()) a->after(0, sync);
}

// A bar button: a frame with a 2 px strip along its top and a label.
TabButton bar_button(QWidget* parent, const QString& text, const QFont& font, const std::string& bg,
                     const std::string& text_fg, const std::string& strip_bg) {
  TabButton b;
  b.frame = plain_frame(parent, bg);
  auto* col = layout_of<QVBoxLayout>(b.frame);
  b.strip = plain_frame(b.frame, strip_bg);
  b.strip->setFixedHeight(STRIP_PX);
  col->addWidget(b.strip);
  b.label = text_label(b.frame, text, font, text_fg, bg);
  b.label->setAlignment(Qt::AlignCenter);
  b.label->setContentsMargins(BUTTON_PAD_X, BUTTON_PAD_Y, BUTTON_PAD_X, BUTTON_PAD_Y);
  col->addWidget(b.label);
  return b;
}

void _make_tab_btn(DetailPanel& p, QWidget* bar, QHBoxLayout* row, const QString& text,
                   const std::string& tab, const FeaturesSection& s) {
  TabButton b = bar_button(bar, text, s._addon_pill_font, p.panel_bg, p.muted, p.panel_bg);
  b.frame->setObjectName(QString::fromStdString("addon_detail_btn_" + tab));
  const std::weak_ptr<DetailPanel> weak = p.weak_from_this();
  menu::_bind_click_recursive(b.frame, [weak, tab] {
    if (auto x = weak.lock()) x->_show_tab(tab);
  });
  const QPointer<QFrame> frame = b.frame;
  const QPointer<QLabel> label = b.label;
  hover(
      b.frame,
      [weak, tab, frame, label] {
        auto x = weak.lock();
        if (!x || x->active_tab == tab) return;
        if (frame) paint(frame, x->hover_bg);
        if (label) paint(label, x->hover_bg);
      },
      [weak, tab, frame, label] {
        auto x = weak.lock();
        if (!x || x->active_tab == tab) return;
        if (frame) paint(frame, x->panel_bg);
        if (label) paint(label, x->panel_bg);
      });
  row->addWidget(b.frame, 1);
  p.tab_buttons[tab] = b;
}

void build_bar(DetailPanel& p, QWidget* column, QVBoxLayout* col, const FeaturesSection& s,
               const velloq::theme::ColorMap& c) {
  auto* bar = plain_frame(column, p.panel_bg);
  bar->setObjectName("addon_detail_bar");
  auto* row = layout_of<QHBoxLayout>(bar);
  _make_tab_btn(p, bar, row, QStringLiteral("About"), "about", s);
  if (p.has_settings) {
    row->addWidget(line(bar, p.border, true));
    _make_tab_btn(p, bar, row, QStringLiteral("Settings"), "settings", s);
  }
  row->addWidget(line(bar, p.border, true));

  const std::string act_bg =
      p.enabled ? menu::_blend_hex(p.panel_bg, colour(c, "cancel_bg", "#7F1D1D"), 0.55)
                : menu::_blend_hex(p.panel_bg, p.accent, 0.40);
  const std::string act_fg = p.enabled ? "#FCA5A5" : "#FFFFFF";
  const std::string act_hover = menu::_blend_hex(act_bg, "#FFFFFF", 0.10);
  TabButton act =
      bar_button(bar, p.enabled ? QStringLiteral("Deactivate") : QStringLiteral("Activate"),
                 s._addon_pill_font, act_bg, act_fg, act_bg);
  act.frame->setObjectName("addon_detail_action");
  const std::weak_ptr<DetailPanel> weak = p.weak_from_this();
  menu::_bind_click_recursive(act.frame, [weak] {
    if (auto x = weak.lock()) x->_act_click();
  });
  const QPointer<QFrame> frame = act.frame;
  const QPointer<QLabel> label = act.label;
  const auto fill = [frame, label](const std::string& bg) {
    if (frame) paint(frame, bg);
    if (label) paint(label, bg);
  };
  hover(
      act.frame, [fill, act_hover] { fill(act_hover); }, [fill, act_bg] { fill(act_bg); });
  row->addWidget(act.frame, 1);
  col->addWidget(bar);
}

void build_body(DetailPanel& p, QWidget* column, QVBoxLayout* col, const FeaturesSection& s,
                const velloq::theme::ColorMap& c) {
  auto* body = new QScrollArea(column);
  body->setObjectName("addon_detail_body");
  body->setFrameShape(QFrame::NoFrame);
  body->setWidgetResizable(true);
  body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  paint(body, p.panel_bg);
  paint(body->viewport(), p.panel_bg);
  core::guarded("detail scroll bar", [&] {
    QScrollBar* bar = body->verticalScrollBar();
    bar->setSingleStep(1);
    velloq::theme::set_widget_style(bar, "Menu.Vertical.TScrollbar");
    bar->setStyleSheet(menu::menu_scrollbar_style(menu::menu_scrollbar_colours(c)));
  });
  auto* content = plain_frame(body, p.panel_bg);
  content->setObjectName("addon_detail_content");
  auto* box =
      layout_of<QVBoxLayout>(content, CONTENT_LEFT, CONTENT_TOP, CONTENT_RIGHT, CONTENT_BOTTOM);
  p.about_tab = new QWidget(content);
  p.about_tab->setObjectName("addon_detail_tab_about");
  build_about(p, p.about_tab, s);
  box->addWidget(p.about_tab);
  p.settings_tab = new QWidget(content);
  p.settings_tab->setObjectName("addon_detail_tab_settings");
  paint(p.settings_tab, p.panel_bg);
  layout_of<QVBoxLayout>(p.settings_tab);
  p.settings_tab->hide();
  box->addWidget(p.settings_tab);
  // The tabs keep their own heights at the top of the body, whatever the body's height.
  box->addStretch(1);
  body->setWidget(content);
  p.body = body;
  col->addWidget(body, 1);
  if (MenuWindow* w = p.win)
    core::guarded("detail wheel", [&] { menu::_bind_canvas_mousewheel(w, body); });
}

// The panel frame: its background and the 1 px border.
class PanelFrame final : public QFrame {
 public:
  PanelFrame(QWidget* parent, QColor fill, QColor edge)
      : QFrame(parent), fill_(std::move(fill)), edge_(std::move(edge)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), fill_);
    p.setPen(QPen(edge_, 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  QColor fill_;
  QColor edge_;
};

void destroy_existing(MenuWindow* win) {
  QWidget* old = win->_addon_detail_shadow ? win->_addon_detail_shadow.data()
                                           : win->_addon_detail_modal.data();
  if (auto p = panel_of(win)) p->cleanup();
  win->_addon_detail_shadow = nullptr;
  win->_addon_detail_modal = nullptr;
  win->_addon_modal_open = false;
  if (old) dispose_widget(old);
}

void open_panel(const std::shared_ptr<FeaturesSection>& section, const std::string& key,
                bool start_on_settings) {
  MenuWindow* win = section->win;
  QWidget* area = win ? win->_menu_section_host_wrap.data() : nullptr;
  if (!win || !area) return;

  // What the panel shows and its colours.
  auto p = std::make_shared<DetailPanel>();
  p->section = section;
  p->win = win;
  p->key = key;
  const json m =
      section->meta.is_object() ? section->meta.value(key, json::object()) : json::object();
  p->info = detail_info(key, m);
  if (section->has_registry)
    p->has_settings = core::guarded("addon_has_settings", [&] {
                        return addons::registry().addon_has_settings(key);
                      }).value_or(false);
  p->enabled = _is_enabled_by_key(key);
  const velloq::theme::ColorMap c = velloq::theme::get_colors();
  const std::string secondary = colour(c, "secondary_bg", "#3C3C3C");
  const std::string base = colour(c, "bg", colour(c, "menu_bg", secondary));
  p->panel_bg = menu::_blend_hex(secondary, base, 0.9);
  p->fg = colour(c, "fg", "#F3F4F6");
  p->muted = colour(c, "secondary_fg", "#99A1AF");
  p->accent = colour(c, "accent", "#3B82F6");
  p->has_border = c.count("border") && !c.at("border").empty();
  p->border = colour(c, "border", "#374151");
  p->hover_bg = p->has_border ? menu::_blend_hex(p->panel_bg, p->border, 0.5) : p->panel_bg;

  // A panel still there goes at once, without sliding out.
  destroy_existing(win);

  // The section area measured after the window's pending layout work.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const int area_w = area->width();
  const int height = detail_panel_height(area->height());

  auto* clip = plain_frame(area, secondary);
  clip->setObjectName("addon_detail_clip");
  clip->setGeometry(static_cast<int>(std::lround(area_w * DETAIL_REST_POSITION)), DETAIL_TOP_PX,
                    static_cast<int>(std::lround(area_w * DETAIL_WIDTH_SHARE)), height);
  new DetailHolder(clip, p);
  p->clip = clip;
  {
    const std::weak_ptr<DetailPanel> w = p;
    clip->installEventFilter(new HideWatch(clip, [w] {
      if (auto x = w.lock()) x->cleanup();
    }));
  }
  win->_addon_detail_shadow = clip;
  win->_addon_detail_modal = clip;
  clip->show();
  clip->raise();

  auto* panel = new PanelFrame(clip, qcolour(p->panel_bg),
                               qcolour(menu::_blend_hex(p->panel_bg, "#FFFFFF", 0.08)));
  panel->setObjectName("addon_detail_panel");
  p->panel = panel;
  p->_place_panel(1.0);

  const std::weak_ptr<DetailPanel> weak = p;
  p->press_id = win->bind_press([weak](QMouseEvent* e) {
    if (auto x = weak.lock()) x->_outside_click(e);
  });
  win->_addon_bp_bind_id = p->press_id;

  win->_addon_modal_open = true;
  if (QAbstractScrollArea* canvas = win->_menu_section_canvas) {
    auto& list = win->_mw_canvases;
    list.erase(std::remove(list.begin(), list.end(), canvas), list.end());
    p->section_canvas_taken = canvas;
    win->_mw_section_canvas_disabled = canvas;
  }

  // The content: the left line, then one column.
  auto* outer = layout_of<QHBoxLayout>(panel, 1, 1, 1, 1);
  outer->addWidget(line(panel, p->border, true));
  auto* column = plain_frame(panel, p->panel_bg);
  auto* col = layout_of<QVBoxLayout>(column);
  outer->addWidget(column, 1);
  build_header(*p, column, col, *section);
  build_body(*p, column, col, *section, c);
  col->addWidget(line(column, p->border, false));
  build_bar(*p, column, col, *section, c);

  win->_escape_first = [weak] {
    if (auto x = weak.lock()) x->_close_modal();
  };

  p->_show_tab(start_on_settings && p->has_settings ? "settings" : "about");
  panel->show();
  panel->raise();
  p->schedule(0, [](DetailPanel& x) { x._slide_in(0); });
}

}  // namespace

void _show_addon_detail_modal(const std::shared_ptr<FeaturesSection>& section,
                              const std::string& key, bool start_on_settings) {
  if (!section) return;
  try {
    open_panel(section, key, start_on_settings);
  } catch (...) {
    // The opening ends silently; what was built stays until the panel is closed.
  }
}

void install_addon_detail_panel(const std::shared_ptr<FeaturesSection>& section) {
  if (!section) return;
  const std::weak_ptr<FeaturesSection> weak = section;
  section->_show_addon_detail_modal = [weak](const std::string& key, bool start_on_settings) {
    _show_addon_detail_modal(weak.lock(), key, start_on_settings);
  };
}

DetailPanelView detail_panel_view(const MenuWindow* win) {
  DetailPanelView v;
  const auto p = panel_of(win);
  if (!p) return v;
  v.clip = p->clip;
  v.panel = p->panel;
  v.key = p->key;
  v.active_tab = p->active_tab;
  v.settings_built = p->settings_built;
  v.has_settings = p->has_settings;
  v.closing = p->closing;
  return v;
}

void close_detail_panel(MenuWindow* win) {
  if (auto p = panel_of(win)) p->_close_modal();
}

void show_detail_tab(MenuWindow* win, const std::string& tab) {
  if (auto p = panel_of(win)) p->_show_tab(tab);
}

}  // namespace menu::sections
