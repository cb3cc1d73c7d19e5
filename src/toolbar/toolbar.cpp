#include "toolbar/toolbar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

#include "accounts/account_cache.h"
#include "accounts/telemetry.h"
#include "addons/custom_brand/brand_choice.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/resources.h"
#include "pipeline/trigger.h"
#include "toolbar/menu_icons.h"
#include "toolbar/modes.h"
#include "toolbar/reveal.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/theme_switch.h"
#include "velloq/geometry.h"
#include "velloq/imaging.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/ui/tooltip.h"
#include "velloq/utils.h"

namespace toolbar {

namespace {

using core::guarded;
using velloq::utils::truthy;

constexpr int CANVAS_W = 432;
constexpr int CANVAS_H = 52;
constexpr int GRID_PAD_X = 2;
constexpr int SEPARATORS_PER_LAYOUT = 6;
constexpr int PLAY_FIRST_DELAY_MS = 50;
constexpr int PLAY_SECOND_DELAY_MS = 150;
constexpr const char* EXIT_HOVER_FILE = "11_exit_hover.png";
constexpr const char* SEPARATOR_FILE = "bar_separator.png";
constexpr const char* MINI_BAR_TEXT = "\u2194\uFE0F";
constexpr const char* LOG_NAME = "toolbar";

// Widget key, icon key, style, width in characters, tooltip.
struct ButtonRow {
  const char* key;
  const char* icon;
  const char* style;
  int width;
  const char* tip;
};
constexpr ButtonRow BUTTONS[] = {
    {"fast_min", "fast", "MinimalistMode.Icon.TButton", 2, "Fast mode"},
    {"smart_min", "smart", "MinimalistMode.Icon.TButton", 2, "Smart mode"},
    {"manual_min", "manual", "MinimalistMode.Icon.TButton", 2, "Manual mode"},
    {"drag", "drag", "Icon.TButton", 2, "Move"},
    {"fast_full", "fast", "Icon.TButton", 2, "Fast mode"},
    {"smart_full", "smart", "Icon.TButton", 2, "Smart mode"},
    {"manual_full", "manual", "Icon.TButton", 2, "Manual mode"},
    {"play", "play", "Icon.TButton", 2, "Run AI"},
    {"addons", "addons", "Icon.TButton", 2, "Features"},
    {"pin", "pin", "Icon.TButton", 2, "Pin"},
    {"minimal", "minimal", "Icon.TButton", 2, "Mini Toolbar"},
    {"tray", "tray", "Icon.TButton", 2, "Hide"},
    {"menu", "menu", "Icon.TButton", 3, "Menu"},
    {"close", "close", "Close.TButton", 3, "Exit"},
};
constexpr const char* CORE_ICONS[] = {"fast", "smart",   "manual", "drag", "play", "addons",
                                      "pin",  "minimal", "tray",   "menu", "close"};
// Full and mini defaults of the layout choices.
const std::map<std::string, std::pair<bool, bool>>& layout_defaults() {
  static const std::map<std::string, std::pair<bool, bool>> d = {
      {"drag", {true, false}},  {"fast", {true, true}},    {"smart", {true, true}},
      {"manual", {true, true}}, {"play", {true, true}},    {"addons", {true, false}},
      {"pin", {true, false}},   {"minimal", {true, true}}, {"tray", {true, false}},
      {"close", {true, true}},  {"menu", {true, true}}};
  return d;
}
const std::vector<std::vector<std::string>>& layout_groups() {
  static const std::vector<std::vector<std::string>> g = {{"drag"},
                                                          {"fast", "smart", "manual", "play"},
                                                          {"addons", "pin", "tray", "minimal"},
                                                          {"close"},
                                                          {"menu", "brand"}};
  return g;
}

std::function<void(const std::string&, const json&)>& event_sink() {
  static std::function<void(const std::string&, const json&)> sink;
  return sink;
}
std::function<void()>& trigger_override() {
  static std::function<void()> fn;
  return fn;
}

json live_settings() {
  core::App* a = core::current();
  return a ? a->settings() : json::object();
}
std::string text_setting(const json& s, const char* key, const char* fallback) {
  auto it = s.find(key);
  return it != s.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}
std::optional<std::int64_t> int_setting(const json& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end() || it->is_null()) return std::nullopt;
  return velloq::utils::whole_number(*it);
}
std::string colour(const char* key, const char* fallback = "#3C3C3C") {
  const auto& c = velloq::theme::get_colors();
  auto it = c.find(key);
  return it != c.end() ? it->second : std::string(fallback);
}
const core::logging::Logger& log() {
  return core::logging::get_logger(LOG_NAME);
}

QPixmap placeholder_icon() {
  QImage img(ICON_SIZE, ICON_SIZE, QImage::Format_ARGB32);
  img.fill(QColor(QString::fromStdString(colour("border", "#4A4A4A"))));
  QPainter p(&img);
  p.fillRect(1, 1, ICON_SIZE - 2, ICON_SIZE - 2,
             QColor(QString::fromStdString(colour("secondary_bg"))));
  p.end();
  return QPixmap::fromImage(img);
}
std::optional<QPixmap> load_sized(const std::filesystem::path& path, int size) {
  auto img = velloq::imaging::decode_file(path);
  if (!img || img->isNull()) return std::nullopt;
  return QPixmap::fromImage(velloq::imaging::resize_lanczos(*img, size, size));
}

// ---- caches of the process ----
using IconCacheKey = std::tuple<std::string, std::string, int>;
std::map<IconCacheKey, IconSet>& icon_cache() {
  static std::map<IconCacheKey, IconSet> c;
  return c;
}

// ---- the canvas that draws the toolbar's background ----
class Canvas : public QWidget {
 public:
  using QWidget::QWidget;
  bool draw_background = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor bg(QString::fromStdString(colour("secondary_bg")));
    p.fillRect(rect(), bg);
    if (!draw_background) return;
    // A white background would lose its edge against a light desktop.
    const std::string outline =
        colour("secondary_bg") == "#FFFFFF" ? "#DDDDDD" : colour("border", "#4A4A4A");
    p.setPen(QPen(QColor(QString::fromStdString(outline)), 1));
    p.setBrush(bg);
    p.drawRect(QRectF(0.5, 0.5, width() - 2.0, height() - 2.0));
  }
};

// The drag handlers on the move button, the canvas and the content frame; the menu button's
// press; the window manager's close request on the root window.
class EventHooks : public QObject {
 public:
  using QObject::QObject;
  QPointer<QWidget> menu_button;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// ---- one build ----
struct Build {
  std::shared_ptr<RevealBuild> reveal;
  std::string theme;
  QPointer<Canvas> canvas;
  QPointer<QFrame> content;
  QPointer<QGridLayout> grid;
  std::map<std::string, QPointer<QWidget>> widgets;
  std::vector<QPointer<QWidget>> seps_full, seps_min;
  QPointer<QWidget> dot;
  QPointer<EventHooks> hooks;
  IconSet* icons = nullptr;
  // The images a reskin gave the build; `icons` points here once there are any.
  IconSet own_icons;
  bool icons_from_cache = false;
  bool brand_hooks = false;
  std::vector<std::string> shown;  // the latest layout's items
};
std::string& build_marker() {
  static std::string marker;
  return marker;
}
std::int64_t& build_count() {
  static std::int64_t n = 0;
  return n;
}
std::shared_ptr<ControlsPort>& controls_slot() {
  static std::shared_ptr<ControlsPort> port = std::make_shared<ControlsPort>();
  return port;
}

std::shared_ptr<Build>& current_build() {
  static std::shared_ptr<Build> b;
  return b;
}

QWidget* root_window() {
  return core::root_window();
}
core::ProcessState* state() {
  return core::current() ? &core::current()->state() : nullptr;
}
bool pinned() {
  return state() && state()->IS_PINNED.load();
}
bool minimalist() {
  return state() && state()->IS_MINIMALIST.load();
}

std::vector<QPointer<QWidget>> build_layout_widgets(const Build& b, bool minimal) {
  const char* suffix = minimal ? "_min" : "_full";
  std::vector<QPointer<QWidget>> out;
  for (const char* key : {"drag", "fast", "smart", "manual", "play", "addons", "pin", "minimal",
                          "tray", "menu", "brand", "close"}) {
    std::string k = key;
    if (k == "fast" || k == "smart" || k == "manual") k += suffix;
    auto it = b.widgets.find(k);
    if (it != b.widgets.end()) out.push_back(it->second);
  }
  const auto& seps = minimal ? b.seps_min : b.seps_full;
  out.insert(out.end(), seps.begin(), seps.end());
  return out;
}

// ---- icons ----
IconSet* load_icon_set(const std::string& theme, bool& from_cache) {
  const auto t0 = std::chrono::steady_clock::now();
  const IconCacheKey key{theme, icons_dir().string(), ICON_SIZE};
  auto& cache = icon_cache();
  if (auto it = cache.find(key); it != cache.end() && !it->second.empty()) {
    from_cache = true;
    core::logging::_memory_log("toolbar.icon_preload.cache_hit");
    return &it->second;
  }
  from_cache = false;
  IconSet set;
  for (const auto& [icon_key, files] : ICON_TABLE()) {
    IconEntry e;
    const auto path = themed_file(files.first, theme);
    if (auto pix = load_sized(path, ICON_SIZE)) {
      e.normal = *pix;
    } else {
      guarded("placeholder icon", [&] { e.normal = placeholder_icon(); });
    }
    e.hover = e.normal;
    e.hover_path =
        icon_key == "close" ? icons_dir() / EXIT_HOVER_FILE : themed_file(files.second, theme);
    set[icon_key] = std::move(e);
  }
  cache[key] = std::move(set);
  core::logging::_timing_log(
      "toolbar_icon_preload",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
      {{"icons", ICON_TABLE().size()}});
  core::logging::_memory_log("toolbar.icon_preload");
  return &cache[key];
}

void hydrate_hover(IconEntry& e) {
  if (e.hover_hydrated) return;
  if (auto pix = load_sized(e.hover_path, ICON_SIZE)) e.hover = *pix;
  e.hover_hydrated = true;
}

IconButton* icon_button(const Build& b, const std::string& key) {
  auto it = b.widgets.find(key);
  return it == b.widgets.end() ? nullptr : dynamic_cast<IconButton*>(it->second.data());
}

// ---- brand ----
std::optional<QPixmap> _load_brand_icon_image(const std::filesystem::path& path,
                                              const std::string& theme) {
  const auto key = std::make_tuple(
      BRAND_SIZE, theme == "light" ? std::string("light") : std::string("dark"), path.string());
  auto& cache = BRAND_ICON_CACHE();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto pix = load_sized(path, BRAND_SIZE);
  if (pix) cache[key] = *pix;
  return pix;
}

// ---- placement ----
int clamp_lower_wins(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return static_cast<int>(std::max(lo, std::min(v, hi)));
}

void place_start_position(QWidget* root, const Build& b) {
  if (pinned()) {
    const json s = live_settings();
    const auto px = int_setting(s, "pinned_x"), py = int_setting(s, "pinned_y");
    if (px && py) {
      if (!guarded("pinned move",
                   [&] { root->move(static_cast<int>(*px), static_cast<int>(*py)); }))
        controls().set_pinned_position(std::nullopt, std::nullopt);
    } else {
      auto hx = int_setting(s, "pin_hint_x");
      if (!hx) hx = int_setting(s, "last_pos_x");
      auto hy = int_setting(s, "pin_hint_y");
      if (!hy) hy = int_setting(s, "last_pos_y");
      controls().set_pinned_position(hx ? std::optional<int>(static_cast<int>(*hx)) : std::nullopt,
                                     hy ? std::optional<int>(static_cast<int>(*hy)) : std::nullopt);
    }
    return;
  }
  if (b.content && b.content->layout()) b.content->layout()->activate();
  const int W = root->width(), H = root->height();
  int x = 0, y = 0;
  if (const auto saved = velloq::geometry::_load_account_pos()) {
    const auto vb = velloq::geometry::_virtual_screen_bounds();
    x = clamp_lower_wins(saved->x, vb.x + PLACE_MARGIN,
                         vb.right() - std::max(W, 10) - PLACE_MARGIN);
    y = clamp_lower_wins(saved->y, vb.y + PLACE_MARGIN,
                         vb.bottom() - std::max(H, 10) - PLACE_MARGIN);
  } else {
    const json s = live_settings();
    double hx = root->x(), hy = root->y();
    const auto phx = int_setting(s, "post_login_monitor_hint_x"),
               phy = int_setting(s, "post_login_monitor_hint_y");
    const auto lhx = int_setting(s, "login_monitor_hint_x"),
               lhy = int_setting(s, "login_monitor_hint_y");
    if (phx && phy) {
      hx = static_cast<double>(*phx);
      hy = static_cast<double>(*phy);
    } else if (lhx && lhy) {
      hx = static_cast<double>(*lhx);
      hy = static_cast<double>(*lhy);
    }
    const std::optional<velloq::geometry::Rect> hinted = guarded(
        "monitor for hint", [&] { return velloq::geometry::_monitor_bounds_for_point(hx, hy); });
    velloq::geometry::Rect m{0, 0, 1920, 1080};
    if (hinted) {
      m = *hinted;
    } else if (auto* scr = QGuiApplication::primaryScreen()) {
      m = {0, 0, scr->size().width(), scr->size().height()};
    }
    x = static_cast<int>(std::trunc(m.x + (m.width - W) / 2.0));
    y = static_cast<int>(std::trunc(static_cast<double>(m.y + m.height - H - PLACE_ABOVE_BOTTOM)));
    x = clamp_lower_wins(x, m.x + PLACE_MARGIN, m.x + m.width - W - PLACE_MARGIN);
    y = clamp_lower_wins(y, m.y + PLACE_MARGIN, m.y + m.height - H - PLACE_MARGIN);
  }
  root->move(x, y);
  if (state()) state()->set_LAST_POS(x, y);
}

// ---- dragging ----
void start_drag(QWidget* root, QPoint global) {
  if (pinned()) return;
  root->setProperty("startX", global.x() - root->x());
  root->setProperty("startY", global.y() - root->y());
  root->setProperty("_dragging", true);
  velloq::ui::tooltip::hide_all_tooltips(root);
}
void on_drag(QWidget* root, QPoint global) {
  if (pinned() || !root->property("_dragging").toBool()) return;
  const int x = global.x() - root->property("startX").toInt();
  const int y = global.y() - root->property("startY").toInt();
  root->move(x, y);
  if (state()) state()->set_LAST_POS(x, y);
  if (core::App* a = core::current())
    a->with_settings([&](json& s) {
      s["last_pos_x"] = x;
      s["last_pos_y"] = y;
    });
}
void end_drag(QWidget* root) {
  if (!root->property("_dragging").toBool()) {
    velloq::ui::tooltip::resume_tooltips(root);
    return;
  }
  root->setProperty("_dragging", false);
  velloq::ui::tooltip::resume_tooltips(root);
  const int x = root->x(), y = root->y();
  if (state()) state()->set_LAST_POS(x, y);
  velloq::geometry::_save_account_pos(x, y);
}

bool EventHooks::eventFilter(QObject* watched, QEvent* event) {
  QWidget* root = root_window();
  if (!root) return false;
  if (watched == root && event->type() == QEvent::Close && event->spontaneous()) {
    // The window manager's close request ends the program the one ordered way; closes the
    // program makes itself (the main loop ending) are left alone.
    event->ignore();
    guarded("close request", [] { core::tray_port().quit(); });
    return true;
  }
  // Drags start on the move button, the canvas and the content frame only.
  if (watched == root) return false;
  if (menu_button && watched == menu_button.data()) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // Handled here and ended: the button's own press and click never run, so one press
      // opens or closes the menu once.
      guarded("menu press", [] { core::menu_port().toggle("overview"); });
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick)
      return true;
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
      return true;
    return false;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton)
        guarded("start_drag", [&] { start_drag(root, me->globalPosition().toPoint()); });
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->buttons() & Qt::LeftButton)
        guarded("on_drag", [&] { on_drag(root, me->globalPosition().toPoint()); });
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) guarded("end_drag", [&] { end_drag(root); });
      break;
    }
    default:
      break;
  }
  return false;
}

QWidget* make_separator(QWidget* parent, const std::string& theme) {
  auto* sep = new QLabel(parent);
  sep->setObjectName("toolbar_separator");
  sep->setStyleSheet(
      QString("background: %1;").arg(QString::fromStdString(colour("secondary_bg"))));
  guarded("separator image", [&] {
    if (auto img = velloq::imaging::decode_file(themed_file(SEPARATOR_FILE, theme)))
      sep->setPixmap(QPixmap::fromImage(*img));
  });
  sep->hide();
  return sep;
}

// The hooks the build publishes; its widgets stay with the build (see the accessors below).
void publish(QWidget* root, const Build& b) {
  root->setProperty("_refresh_brand_icon_image", b.brand_hooks);
  root->setProperty("_refresh_menu_sidebar_logo", b.brand_hooks);
}

// The typing trigger's dot in the window's top-right corner.
void replace_typing_dot(Build& b, int W) {
  QWidget* root = root_window();
  if (!root) return;
  if (b.dot) delete b.dot.data();
  b.dot = nullptr;
  if (!_inline_trigger_indicator_active(live_settings())) return;
  auto* dot = new QFrame(root);
  dot->setObjectName("typing_trigger_dot");
  dot->setGeometry(W - 13, 5, 6, 6);
  dot->setStyleSheet(QString("background: %1; border: none;").arg(TYPING_DOT_COLOUR));
  dot->show();
  dot->raise();
  b.dot = dot;
}

void redraw_background(Build& b, QSize size) {
  QWidget* root = root_window();
  if (!root || !b.canvas) return;
  if (root->property("_rounded_bg_size").toSize() == size) return;
  b.canvas->resize(size);
  b.canvas->update();
  root->setProperty("_rounded_bg_size", size);
}

// Buttons in the order of the button table, then the separators.
void create_buttons(Build& b, const std::string& theme) {
  QWidget* parent = b.content;
  const QFontMetrics fm(parent->font());
  for (const ButtonRow& row : BUTTONS) {
    auto* btn = new IconButton(parent, row.icon);
    btn->setObjectName(row.key);
    velloq::theme::set_widget_style(btn, row.style);
    btn->setMinimumWidth(row.width * fm.averageCharWidth());
    btn->setFocusPolicy(Qt::NoFocus);
    btn->setFlat(true);
    if (auto it = b.icons->find(row.icon); it != b.icons->end()) {
      btn->_icon_normal = it->second.normal;
      btn->_icon_hover = it->second.hover;
    }
    btn->setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    btn->show_resting_image();
    if (std::string(row.key) == "minimal" && btn->_icon_normal.isNull())
      btn->setText(QString::fromUtf8(MINI_BAR_TEXT));
    btn->_tooltip = new velloq::ui::tooltip::ToolTip(btn, QString::fromUtf8(row.tip));
    btn->hide();
    b.widgets[row.key] = btn;

    const std::string key = row.key;
    std::function<void()> action;
    if (key == "fast_min" || key == "fast_full")
      action = [] { set_fast_mode(); };
    else if (key == "smart_min" || key == "smart_full")
      action = [] { set_smart_mode(); };
    else if (key == "manual_min" || key == "manual_full")
      action = [] { set_manual_mode(); };
    else if (key == "play")
      action = [] { on_play_button(); };
    else if (key == "addons")
      action = [] { show_addons_panel(); };
    else if (key == "pin")
      action = [] { controls().toggle_pin(); };
    else if (key == "minimal")
      action = [] { toggle_minimalist_mode(); };
    else if (key == "tray")
      action = [] { core::tray_port().minimize_to_tray(); };
    else if (key == "close")
      action = [] { core::tray_port().quit(); };
    if (action)
      QObject::connect(btn, &QPushButton::clicked, btn, [key, action] { guarded(key, action); });

    if (key == "pin") {
      guarded("pin images", [&] {
        for (const auto& [ik, normal, hover] :
             {std::tuple{"pin", &btn->_icon_pin_normal, &btn->_icon_pin_hover},
              std::tuple{"unpin", &btn->_icon_unpin_normal, &btn->_icon_unpin_hover}}) {
          auto it = b.icons->find(ik);
          if (it == b.icons->end()) continue;
          *normal = it->second.normal;
          *hover = it->second.hover;
        }
        controls().sync_pin_icon();
      });
    }
    if (key == "menu") {
      b.hooks->menu_button = btn;
      btn->installEventFilter(b.hooks);
    }
    // The brand label stands between the menu and exit buttons in creation order.
    if (key == "menu") {
      QWidget* brand = nullptr;
      const bool ok = guarded("brand icon", [&] {
        auto* label = new QLabel(parent);
        label->setObjectName("brand");
        // As wide as its image; as high as the row, with the image centred.
        label->setFixedWidth(BRAND_SIZE);
        label->setMinimumHeight(BRAND_SIZE);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QString("background: %1; border: none;")
                                 .arg(QString::fromStdString(colour("secondary_bg"))));
        if (auto pix =
                _load_brand_icon_image(_compute_brand_icon_path(live_settings(), theme), theme)) {
          label->setPixmap(*pix);
          label->setProperty("_brand_img", true);
        }
        brand = label;
      });
      if (!ok || !brand) {
        delete brand;
        auto* frame = new QFrame(parent);
        frame->setObjectName("brand");
        frame->setFixedWidth(BRAND_SIZE);
        frame->setMinimumHeight(BRAND_SIZE);
        frame->setStyleSheet(
            QString("background: %1;").arg(QString::fromStdString(colour("secondary_bg"))));
        brand = frame;
      }
      b.brand_hooks = ok;
      brand->hide();
      b.widgets["brand"] = brand;
    }
  }
  for (int i = 0; i < SEPARATORS_PER_LAYOUT; ++i)
    b.seps_full.push_back(make_separator(parent, theme));
  for (int i = 0; i < SEPARATORS_PER_LAYOUT; ++i)
    b.seps_min.push_back(make_separator(parent, theme));
}

// The remaining hover images, read after the first paint.
void hydrate_remaining_hovers(std::weak_ptr<Build> weak) {
  auto b = weak.lock();
  if (!b || b != current_build() || !b->reveal->_reveal_is_current() || b->icons_from_cache ||
      !b->icons)
    return;
  for (auto& [k, e] : *b->icons) hydrate_hover(e);
  core::logging::_memory_log("toolbar.icon_hover_hydrated");
  for (const char* key :
       {"fast_full", "smart_full", "manual_full", "fast_min", "smart_min", "manual_min"}) {
    if (auto* btn = icon_button(*b, key))
      if (auto it = b->icons->find(btn->_icon_key); it != b->icons->end())
        btn->_icon_hover = it->second.hover;
  }
  update_label();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

IconButton::IconButton(QWidget* parent, std::string icon_key)
    : QPushButton(parent), _icon_key(std::move(icon_key)) {}

void IconButton::show_resting_image() {
  const QPixmap& pix = _selected && !_icon_hover.isNull() ? _icon_hover : _icon_normal;
  setIcon(pix.isNull() ? QIcon() : QIcon(pix));
}

void IconButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  guarded("button hover", [&] {
    if (!isEnabled()) return;
    // The hover image may have been read since the button was made.
    if (auto b = current_build(); b && b->icons) {
      if (auto it = b->icons->find(_icon_key); it != b->icons->end() && !it->second.hover.isNull())
        _icon_hover = it->second.hover;
    }
    if (!_icon_hover.isNull()) setIcon(QIcon(_icon_hover));
  });
}

void IconButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  guarded("button leave", [&] { show_resting_image(); });
}

const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& ICON_TABLE() {
  static const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> t = {
      {"fast", {"2_fast_mode.png", "2_fast_mode_hover.png"}},
      {"smart", {"3_smart_mode.png", "3_smart_mode_hover.png"}},
      {"manual", {"4_manual_mode.png", "4_manual_mode_hover.png"}},
      {"drag", {"1_move.png", "1_move_hover.png"}},
      {"play", {"6_runai.png", "6_runai_hover.png"}},
      {"addons", {"6_addons.png", "6_addons_hover.png"}},
      {"pin", {"7_pin.png", "7_pin_hover.png"}},
      {"unpin", {"7_unpin.png", "7_unpin_hover.png"}},
      {"minimal", {"8_mini_bar.png", "8_mini_bar_hover.png"}},
      {"tray", {"9_hide.png", "9_hide_hover.png"}},
      {"menu", {"10_menu.png", "10_menu_hover.png"}},
      {"close", {"11_exit.png", "11_exit_hover.png"}},
  };
  return t;
}

std::filesystem::path icons_dir() {
  return core::_app_resource_base_dir() / "velloq" / "ui" / "icons";
}

std::filesystem::path themed_file(const std::string& file_name, const std::string& theme) {
  const auto plain = icons_dir() / file_name;
  if (theme != "light") return plain;
  std::string bw = file_name;
  if (auto dot = bw.rfind(".png"); dot != std::string::npos) bw.insert(dot, "_bw");
  std::error_code ec;
  const auto variant = icons_dir() / bw;
  return std::filesystem::is_regular_file(variant, ec) ? variant : plain;
}

void replace_build_icons(const IconSet& icons) {
  auto b = current_build();
  if (!b) return;
  IconSet merged = b->icons ? *b->icons : IconSet{};
  for (const auto& [key, entry] : icons) merged[key] = entry;
  b->own_icons = std::move(merged);
  b->icons = &b->own_icons;
}

std::map<std::string, bool> shown_keys(const json& settings, bool minimal) {
  std::map<std::string, bool> out;
  for (const auto& [k, d] : layout_defaults()) out[k] = minimal ? d.second : d.first;
  const json choices =
      settings.value(minimal ? "toolbar_icons_minimal" : "toolbar_icons_full", json());
  if (choices.is_object()) {
    for (auto& [k, v] : out)
      if (auto it = choices.find(k); it != choices.end()) v = truthy(*it);
  }
  out["menu"] = true;
  const bool brand_full = truthy(settings.value("toolbar_brand_icon", json(true)));
  if (minimal && settings.contains("toolbar_brand_icon_minimal"))
    out["brand"] = truthy(settings["toolbar_brand_icon_minimal"]);
  else
    out["brand"] = brand_full;
  return out;
}

bool _inline_trigger_indicator_active(const json& settings) {
  try {
    const json addons = settings.value("addons", json::object());
    if (!addons.is_object() || !truthy(addons.value("inline_trigger", json(false)))) return false;
    const json cfg_all = settings.value("addons_config", json::object());
    const json cfg =
        cfg_all.is_object() ? cfg_all.value("inline_trigger", json::object()) : json::object();
    if (!cfg.is_object()) return true;
    if (!truthy(cfg.value("visual_indicator", json(true)))) return false;
    const json combos = cfg.value("combos", json());
    if (!combos.is_array() || combos.empty()) return true;
    return std::any_of(combos.begin(), combos.end(), [](const json& c) {
      return c.is_object() && truthy(c.value("enabled", json(false)));
    });
  } catch (...) {
    return false;
  }
}

std::filesystem::path _compute_brand_icon_path(const json& settings, const std::string& theme) {
  const bool light = theme == "light";
  const auto fallback = core::_app_resource_base_dir() / "velloq" / "ui" /
                        (light ? "icon_transparent.png" : "icon_transparent_white.png");
  std::filesystem::path path = fallback;
  guarded("custom brand path", [&] {
    path = addons::custom_brand::choose_brand_file(
        settings, addons::custom_brand::BrandImage::toolbar_icon, light, fallback.string());
  });
  return path;
}

void _log_toolbar_event(const std::string& event_type, const json& event_data) {
  guarded("log_event", [&] {
    if (event_sink())
      event_sink()(event_type, event_data);
    else
      accounts::telemetry::log_event(event_type, event_data);
  });
}

QWidget* toolbar_widget(const std::string& key) {
  auto b = current_build();
  if (!b) return nullptr;
  auto it = b->widgets.find(key);
  return it == b->widgets.end() ? nullptr : it->second.data();
}

bool has_toolbar_widgets() {
  auto b = current_build();
  return b && std::any_of(b->widgets.begin(), b->widgets.end(),
                          [](const auto& entry) { return !entry.second.isNull(); });
}

QWidget* toolbar_canvas() {
  auto b = current_build();
  return b ? b->canvas.data() : nullptr;
}

QWidget* toolbar_content_frame() {
  auto b = current_build();
  return b ? b->content.data() : nullptr;
}

namespace {
std::vector<QWidget*> live(const std::vector<QPointer<QWidget>>& pointers) {
  std::vector<QWidget*> out;
  for (const auto& w : pointers)
    if (w) out.push_back(w.data());
  return out;
}
}  // namespace

std::vector<QWidget*> layout_widgets(bool minimal) {
  auto b = current_build();
  return b ? live(build_layout_widgets(*b, minimal)) : std::vector<QWidget*>{};
}

std::vector<QWidget*> separators(bool minimal) {
  auto b = current_build();
  return b ? live(minimal ? b->seps_min : b->seps_full) : std::vector<QWidget*>{};
}

QWidget* typing_dot() {
  auto b = current_build();
  return b ? b->dot.data() : nullptr;
}

bool toolbar_ready(const QWidget* root) {
  if (!root || root->width() <= 10 || root->height() <= 10) return false;
  if (const QWidget* canvas = toolbar_canvas();
      canvas && canvas->width() > 50 && canvas->height() > 20)
    return true;
  for (bool minimal : {false, true})
    for (const QWidget* w : layout_widgets(minimal))
      if (w->isVisible()) return true;
  return false;
}

std::vector<std::string> layout_items() {
  auto b = current_build();
  return b ? b->shown : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------------------------
// The build

void ControlsPort::toggle_pin() {}
void ControlsPort::set_pinned_position(std::optional<int>, std::optional<int>) {}
void ControlsPort::sync_pin_icon() {}
void ControlsPort::toggle_theme() {}
void ControlsPort::schedule_menu_prewarm(const std::shared_ptr<RevealBuild>&) {}

void set_controls_port(std::shared_ptr<ControlsPort> port) {
  controls_slot() = port ? std::move(port) : std::make_shared<ControlsPort>();
}
ControlsPort& controls() {
  return *controls_slot();
}

std::atomic<bool>& THEME_SWITCH_IN_PROGRESS() {
  static std::atomic<bool> in_progress{false};
  return in_progress;
}

std::string TOOLBAR_BUILD_MARKER() {
  return build_marker();
}

void start_mode_selector() {
  QWidget* root = root_window();
  core::App* a = core::current();
  if (!root || !a) return;
  // The sign-in window owns the screen.
  if (root->property("_login_screen_active").toBool()) return;
  const auto t0 = std::chrono::steady_clock::now();

  // A new reveal generation; the previous build's jobs stand down.
  _cancel_toolbar_reveal_jobs(root);
  auto b = std::make_shared<Build>();
  b->reveal = std::make_shared<RevealBuild>();
  b->reveal->root = root;
  b->reveal->generation = root->property("_toolbar_reveal_generation").toLongLong();

  // The account data is fetched ahead, and top-level windows fade in.
  log().info("Toolbar is being refreshed!");
  guarded("prefetch account data", [] { _prefetch_account_data(); });
  guarded("toplevel fade", [root] { velloq::ui::fade::_install_global_toplevel_fade(root); });

  // Whether this build is laid out hidden.
  guarded("hidden build decision", [&] { decide_hidden_build(*b->reveal); });

  // The previous build's widgets go.
  guarded("destroy previous build", [&] {
    if (auto old = current_build()) {
      if (old->dot) delete old->dot.data();
      if (old->canvas) delete old->canvas.data();
      if (old->hooks) {
        if (QCoreApplication::instance()) root->removeEventFilter(old->hooks);
        delete old->hooks.data();
      }
    }
    root->setProperty("_rounded_bg_size", QVariant());
  });
  current_build() = b;
  const json s = a->settings();
  b->theme = text_setting(s, "theme", "dark");

  // The mode record follows the setting.
  guarded("mode from settings", [&] {
    const std::string m = text_setting(s, "mode", "fast");
    json rec = a->state().mode();
    if (!rec.is_object()) rec = json{{"type", m}, {"smart_select", true}};
    rec["type"] = m;
    a->state().set_mode(rec);
    set_mode_var(m);
  });

  // The program's window icon.
  guarded("window icon", [] {
    const auto icon = core::_find_app_icon_path();
    if (!icon.empty()) QApplication::setWindowIcon(QIcon(QString::fromStdString(icon.string())));
  });

  // Canvas and content frame.
  guarded("canvas", [&] {
    root->setStyleSheet(QString());
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, QColor(QString::fromStdString(colour("secondary_bg"))));
    root->setPalette(pal);
    b->canvas = new Canvas(root);
    b->canvas->setObjectName("toolbar_canvas");
    b->canvas->setGeometry(0, 0, CANVAS_W, CANVAS_H);
    b->content = new QFrame(b->canvas);
    b->content->setObjectName("content_frame");
    velloq::theme::set_widget_style(b->content, "TFrame");
    b->grid = new QGridLayout(b->content);
    // Each item has GRID_PAD_X on either side: twice that between two items, once inside the
    // frame's padding before the first and after the last.
    b->grid->setContentsMargins(FRAME_PADDING + GRID_PAD_X, FRAME_PADDING,
                                FRAME_PADDING + GRID_PAD_X, FRAME_PADDING);
    b->grid->setHorizontalSpacing(2 * GRID_PAD_X);
    b->grid->setVerticalSpacing(0);
    b->content->move(FRAME_INSET, FRAME_INSET);
    b->canvas->show();
    b->content->show();
    root->setProperty("_content_window_id", QString("content_window"));
    root->setProperty("frame_padding", FRAME_PADDING);
    root->setProperty("frame_border_width", FRAME_BORDER_WIDTH);
    root->setProperty("frame_radius", FRAME_RADIUS);
  });
  if (!b->content) return;
  b->hooks = new EventHooks(root);

  // Icons; the current mode's hover image at once.
  guarded("icons", [&] {
    b->icons = load_icon_set(b->theme, b->icons_from_cache);
    const std::string m = text_setting(s, "mode", "fast");
    if (auto it = b->icons->find(m); it != b->icons->end()) hydrate_hover(it->second);
  });
  if (!b->icons) {
    static IconSet empty;
    b->icons = &empty;
  }

  // A hidden build waits for its core icons.
  if (b->reveal->hidden) {
    const bool all = std::all_of(std::begin(CORE_ICONS), std::end(CORE_ICONS), [&](const char* k) {
      auto it = b->icons->find(k);
      return it != b->icons->end() && !it->second.normal.isNull();
    });
    if (!core_icons_ready_or_retry(*b->reveal, all, [] { start_mode_selector(); })) return;
  }

  // The buttons, and the hooks published on the root window.
  guarded("buttons", [&] { create_buttons(*b, b->theme); });
  guarded("publish", [&] { publish(root, *b); });

  // Dragging.
  guarded("drag bindings", [&] {
    for (QObject* o :
         {static_cast<QObject*>(toolbar_widget("drag")), static_cast<QObject*>(b->canvas.data()),
          static_cast<QObject*>(b->content.data())})
      if (o) o->installEventFilter(b->hooks);
  });

  // The layout hook the other modules call.
  root->setProperty("_update_toolbar_layout", true);
  b->reveal->relayout_decorations = [weak = std::weak_ptr<Build>(b)] {
    auto bb = weak.lock();
    if (!bb) return;
    QWidget* r = root_window();
    if (!r) return;
    const QSize size = r->size();
    guarded("background", [&] { redraw_background(*bb, size); });
    guarded("typing dot", [&] { replace_typing_dot(*bb, size.width()); });
    if (bb->content) bb->content->move(FRAME_INSET, FRAME_INSET);
  };
  guarded("update_toolbar_layout", [] { update_toolbar_layout(); });
  guarded("update_label", [] { update_label(); });

  build_marker() = "toolbar built " + std::to_string(++build_count());

  // The menu is built ahead unless the sign-in splash did it.
  guarded("menu prewarm", [&] {
    if (!MENU_PREWARM_DONE().load()) controls().schedule_menu_prewarm(b->reveal);
  });

  // The pin button shows whether the toolbar is pinned.
  guarded("pin style", [&] {
    if (QWidget* pin = toolbar_widget("pin"))
      velloq::theme::set_widget_style(pin, pinned() ? "Pinned.Icon.TButton" : "Icon.TButton");
    if (QWidget* drag = toolbar_widget("drag"))
      drag->setCursor(pinned() ? Qt::ArrowCursor : Qt::SizeAllCursor);
  });

  // Where the toolbar starts.
  guarded("start position", [&] { place_start_position(root, *b); });

  // The remaining hover images, after the first paint.
  b->reveal->_schedule_reveal_job(
      HOVER_HYDRATE_MS, [weak = std::weak_ptr<Build>(b)] { hydrate_remaining_hovers(weak); });

  // The window manager's close request, and the build handed to the reveal sequence.
  guarded("close request", [&] { root->installEventFilter(b->hooks); });
  guarded("finish build", [&] { finish_build(b->reveal); });

  core::logging::_timing_log(
      "start_mode_selector",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
      {{"minimal", minimalist()}});
  core::logging::print_line(
      "[DEBUG] root state: alpha=" + std::to_string(velloq::ui::fade::window_alpha(root)) +
      " geometry=" + std::to_string(root->width()) + "x" + std::to_string(root->height()) + "+" +
      std::to_string(root->x()) + "+" + std::to_string(root->y()) +
      " viewable=" + (root->isVisible() ? "1" : "0"));
}

void update_toolbar_layout() {
  auto b = current_build();
  QWidget* root = root_window();
  if (!b || !root || !b->grid || !b->content) return;
  const auto t0 = std::chrono::steady_clock::now();
  const bool minimal = minimalist();
  const char* suffix = minimal ? "_min" : "_full";

  // Buttons enabled, with their tooltips.
  guarded("enable buttons", [&] {
    for (const auto& [key, tip] : std::vector<std::pair<std::string, const char*>>{
             {"fast_full", "Fast mode"},
             {"smart_full", "Smart mode"},
             {"play", "Run AI"},
             {"pin", "Pin"},
             {"minimal", minimal ? "Full Toolbar" : "Mini Toolbar"},
             {"fast_min", "Fast mode"},
             {"smart_min", "Smart mode"}}) {
      if (auto* btn = icon_button(*b, key)) {
        btn->setEnabled(true);
        if (btn->_tooltip) btn->_tooltip->text = QString::fromUtf8(tip);
      }
    }
  });

  // Every button of both layouts leaves the row first.
  for (bool m : {false, true})
    for (const auto& w : build_layout_widgets(*b, m))
      if (w) {
        b->grid->removeWidget(w);
        w->hide();
      }

  // The shown keys of the current layout, with their separators.
  const auto keys = shown_keys(live_settings(), minimal);
  const auto& seps = minimal ? b->seps_min : b->seps_full;
  std::vector<std::pair<std::string, QWidget*>> items;
  int previous = -1;
  const auto& groups = layout_groups();
  for (int gi = 0; gi < static_cast<int>(groups.size()); ++gi) {
    std::vector<std::pair<std::string, QWidget*>> group;
    for (const std::string& k : groups[gi]) {
      if (!keys.count(k) || !keys.at(k)) continue;
      const std::string widget_key =
          (k == "fast" || k == "smart" || k == "manual") ? k + suffix : k;
      if (QWidget* w = toolbar_widget(widget_key)) group.emplace_back(widget_key, w);
    }
    if (group.empty()) continue;
    // The action group and the exit button sit side by side without a separator.
    const bool joined = previous == 2 && gi == 3;
    if (previous >= 0 && !joined && previous < static_cast<int>(seps.size()) && seps[previous])
      items.emplace_back("sep" + std::to_string(previous), seps[previous].data());
    items.insert(items.end(), group.begin(), group.end());
    previous = gi;
  }

  // One row, in consecutive columns from 0, each item stretched to the row's height.
  b->shown.clear();
  int column = 0;
  for (auto& [name, w] : items) {
    b->grid->addWidget(w, 0, column++);
    w->setSizePolicy(w->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    w->show();
    b->shown.push_back(name);
  }

  // The label of the current mode.
  guarded("update_label", [] { update_label(); });

  // The size of the laid-out row.
  b->grid->invalidate();
  b->grid->activate();
  const QSize hint = b->content->sizeHint();
  const QSize size(hint.width() + 2 * FRAME_INSET, hint.height() + 2 * FRAME_INSET);
  b->content->resize(hint);
  // Placed now, not at the next show, so the row's geometry is final before the reveal.
  b->grid->setGeometry(QRect(QPoint(0, 0), hint));
  guarded("background", [&] { redraw_background(*b, size); });

  // The typing dot.
  guarded("typing dot", [&] { replace_typing_dot(*b, size.width()); });
  // The content frame sits inside the border.
  b->content->move(FRAME_INSET, FRAME_INSET);
  // The window takes the row's size.
  root->resize(size);
  b->reveal->size = size;
  if (pinned()) {
    const json s = live_settings();
    const auto first = [&](std::initializer_list<const char*> ks) -> std::optional<int> {
      for (const char* k : ks)
        if (auto v = int_setting(s, k)) return static_cast<int>(*v);
      return std::nullopt;
    };
    controls().set_pinned_position(first({"pinned_x", "pin_hint_x", "last_pos_x"}),
                                   first({"pinned_y", "pin_hint_y", "last_pos_y"}));
  }
  // The finalize pass is scheduled.
  guarded("finalize scheduling", [&] { schedule_finalize(b->reveal); });

  core::logging::_timing_log(
      "update_toolbar_layout",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
      {{"minimal", minimal}});
  int mapped_full = 0, mapped_min = 0;
  for (const auto& w : build_layout_widgets(*b, false)) mapped_full += w && w->isVisible();
  for (const auto& w : build_layout_widgets(*b, true)) mapped_min += w && w->isVisible();
  core::logging::print_line(
      std::string("[DEBUG] toolbar layout: ") + (minimal ? "minimal" : "full") +
      " mapped_full=" + std::to_string(mapped_full) + " mapped_min=" + std::to_string(mapped_min) +
      " content=" + std::to_string(hint.width()) + "x" + std::to_string(hint.height()) +
      " canvas=" + std::to_string(b->canvas ? b->canvas->width() : 0) + "x" +
      std::to_string(b->canvas ? b->canvas->height() : 0) +
      " window=" + std::to_string(root->width()) + "x" + std::to_string(root->height()));
  // With diagnostics on, where each shown item sits in the window (the end-to-end tests click
  // the buttons by it).
  if (core::logging::_env_flag("VELLOQ_DEBUG")) {
    std::string line = "[DEBUG] toolbar items:";
    for (std::size_t i = 0; i < items.size(); ++i) {
      const QRect g = items[i].second->geometry().translated(b->content->pos());
      line += " " + items[i].first + "=" + std::to_string(g.x()) + "," + std::to_string(g.y()) +
              "," + std::to_string(g.width()) + "," + std::to_string(g.height());
    }
    core::logging::print_line(line);
  }
}

void refresh_brand_icon_image() {
  auto b = current_build();
  if (!b || !b->brand_hooks) return;
  auto* label = qobject_cast<QLabel*>(toolbar_widget("brand"));
  if (!label) return;
  std::string theme = core::current() ? core::current()->state().CURRENT_THEME() : std::string();
  if (theme.empty()) theme = b->theme;
  const auto pix = _load_brand_icon_image(_compute_brand_icon_path(live_settings(), theme), theme);
  label->setPixmap(pix ? *pix : QPixmap());
  label->setProperty("_brand_img", pix.has_value());
}

void show_menu_sidebar_logo(QLabel* label) {
  if (!label) return;
  std::string theme = velloq::utils::lower_trimmed(velloq::theme::CURRENT_THEME());
  const std::string key =
      theme.empty() || theme == "dark" ? "logo_menu_sidebar_dark" : "logo_menu_sidebar_light";
  QPixmap logo;
  if (auto icons = _get_menu_icons())
    if (auto it = icons->find(key); it != icons->end()) logo = it->second;
  if (logo.isNull()) {
    label->setPixmap(QPixmap());
    label->setText(QStringLiteral("Quorlan"));
    label->setProperty("_logo_img", QVariant());
    return;
  }
  const QVariant shown = label->property("_logo_img");
  if (shown.isValid() && shown.toLongLong() == logo.cacheKey()) return;
  label->setText(QString());
  label->setPixmap(logo);
  label->setProperty("_logo_img", logo.cacheKey());
}

void refresh_menu_sidebar_logo_image() {
  QWidget* menu = core::menu_port().window();
  if (!menu) return;
  show_menu_sidebar_logo(menu->findChild<QLabel*>("_menu_sidebar_logo_lbl"));
}

void on_play_button() {
  pipeline::set_last_invoke_source("run_button");
  core::App* a = core::current();
  if (!a) return;
  // Plain delays, not tied to the build: a rebuild meanwhile must not drop the user's click.
  a->after(PLAY_FIRST_DELAY_MS, [a] {
    a->after(PLAY_SECOND_DELAY_MS, [] {
      guarded("trigger_ai_assistant", [] {
        if (trigger_override())
          trigger_override()();
        else
          pipeline::trigger_ai_assistant();
      });
    });
  });
}

void toggle_minimalist_mode() {
  core::App* a = core::current();
  if (!a) return;
  const bool now = !a->state().IS_MINIMALIST.load();
  a->state().IS_MINIMALIST = now;
  a->with_settings([&](json& s) { s["minimalist"] = now; });
  _log_toolbar_event(now ? "mini_bar" : "full_bar");
  if (auto* btn = dynamic_cast<IconButton*>(toolbar_widget("minimal")); btn && btn->_tooltip)
    btn->_tooltip->text = now ? "Full Toolbar" : "Mini Toolbar";
  guarded("toast", [&] {
    velloq::ui::toasts::info_toast(now ? "Switched to Mini Toolbar" : "Switched to Full Toolbar");
  });
  guarded("update_toolbar_layout", [] { update_toolbar_layout(); });
  guarded("save settings", [a] { a->save_settings(); });
}

BrandIconCache& BRAND_ICON_CACHE() {
  static BrandIconCache cache;
  return cache;
}

namespace testing {
void reset() {
  reset_prewarm();
  THEME_SWITCH_IN_PROGRESS().store(false);
  build_marker().clear();
  if (auto b = current_build()) {
    if (b->dot) delete b->dot.data();
    if (b->canvas) delete b->canvas.data();
    if (b->hooks) delete b->hooks.data();
  }
  current_build().reset();
  icon_cache().clear();
  BRAND_ICON_CACHE().clear();
  invalidate_menu_icons_cache();
  reset_shortcuts_map();
  TOOLBAR_PHOTO_CACHE().clear();
  event_sink() = nullptr;
  trigger_override() = nullptr;
  reset_modes();
  reset_reveal();
}
void set_event_sink(std::function<void(const std::string&, const json&)> sink) {
  event_sink() = std::move(sink);
}
void set_trigger(std::function<void()> trigger) {
  trigger_override() = std::move(trigger);
}
}  // namespace testing

}  // namespace toolbar
