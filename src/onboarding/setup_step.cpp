#include "onboarding/setup_step.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <exception>

#include "accounts/telemetry.h"
#include "addons/local_llm/setup.h"
#include "addons/registry.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/sections/addon_controls.h"
#include "menu/sections/addon_ui.h"
#include "menu/shell.h"
#include "onboarding/guide.h"
#include "onboarding/media.h"
#include "onboarding/presets.h"
#include "onboarding/step_kit.h"
#include "onboarding/video.h"
#include "pipeline/shortcuts.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/toolbar.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

using json = nlohmann::ordered_json;
namespace toasts = velloq::ui::toasts;

// ---- sizes ----
constexpr int CARD_SIDE = 10;
constexpr int CARD_GAP_BELOW = 8;
constexpr int ROW_CARD_GAP = 5;
constexpr int GRID_GAP = 4;
constexpr int CORE_LABEL_MIN_W = 120;
constexpr int CORE_CLEAR_MIN_W = 156;
constexpr int CORE_SET_MIN_W = 132;
constexpr int CORE_VIDEO_WRAP = 320;
constexpr int ROW_VIDEO_WRAP = 150;
constexpr int FEATURES_VIDEO_WRAP = 260;
constexpr int ADDON_NAME_WRAP = 130;
constexpr int STYLE_ADDON_NAME_WRAP = 240;
constexpr int ADDON_DESCRIPTION_WRAP = 200;
constexpr int ADDON_SIDE = 8;
constexpr int DEBUG_ITEMS_AFTER_MS = 250;
constexpr const char* STYLE_ADDON_KEY = "personal_style_index";
constexpr const char* LOCAL_ENGINE_KEY = "local_llm";

std::function<SetupTargets()>& targets_override() {
  static std::function<SetupTargets()> f;
  return f;
}

SetupTargets targets() {
  return targets_override() ? targets_override()() : default_setup_targets();
}

core::App* app() {
  return core::current();
}

// One follow-up on its own: a failure is logged and the handler goes on.
template <class F>
void call(const char* what, F&& fn) {
  core::guarded(what, std::forward<F>(fn));
}

json setting(const char* key, json fallback) {
  core::App* a = app();
  return a ? a->setting(key, std::move(fallback)) : fallback;
}

void save() {
  if (core::App* a = app()) a->save_settings();
}

// The step drawn again at its scroll position, unless the guide has gone meanwhile.
void redraw(GuideWindow& guide) {
  const QPointer<GuideWindow> self(&guide);
  call("setup step redraw", [&] {
    if (self) self->_rerender_preserve_scroll();
  });
}

void redraw_later(GuideWindow& guide, int ms) {
  core::App* a = app();
  if (!a) return;
  const QPointer<GuideWindow> self(&guide);
  a->after(ms, [self] {
    if (self) call("setup step redraw", [&] { self->_rerender_preserve_scroll(); });
  });
}

void paint(QWidget* w, const std::string& bg) {
  if (!w) return;
  QPalette p = w->palette();
  p.setColor(QPalette::Window, QColor(q(bg)));
  p.setColor(QPalette::Base, QColor(q(bg)));
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// A demonstration card inside `column`, with margins around it.
void add_video(GuideWindow& g, QWidget* parent, QVBoxLayout* column, const std::string& title,
               const std::string& file, int wrap, int side, int top = 0) {
  auto* holder = new QWidget(parent);
  auto* l = new QVBoxLayout(holder);
  l->setContentsMargins(side, top, side, CARD_GAP_BELOW);
  l->setSpacing(0);
  l->addWidget(_video_slot(g, holder, title, file, ONBOARDING_VIDEO_HEIGHT, wrap));
  column->addWidget(holder);
}

// A row of chips with margins around it and `gap` between them.
QHBoxLayout* chip_row(QWidget* parent, QVBoxLayout* column, int side, int top, int bottom,
                      int gap) {
  auto* holder = new QWidget(parent);
  auto* r = new QHBoxLayout(holder);
  r->setContentsMargins(side, top, side, bottom);
  r->setSpacing(gap);
  column->addWidget(holder);
  return r;
}

struct Colours {
  std::string fg, sfg, sbg, menu_bg, border, accent;
};

Colours colours_of(const GuideWindow& g) {
  return Colours{colour_of(g.colors, "fg", "#EAEAEA"),
                 colour_of(g.colors, "secondary_fg", "#B0B0B0"),
                 colour_of(g.colors, "secondary_bg", "#3C3C3C"),
                 colour_of(g.colors, "menu_bg", "#2A2A2A"),
                 colour_of(g.colors, "border", "#4A4A4A"),
                 colour_of(g.colors, "accent", "#4A9EFF")};
}

// Title and text of a step-3 card.
void card_heading(QFrame* c, QVBoxLayout* col, const Colours& k, const std::string& title,
                  const std::string& text) {
  auto* t = step_label(c, title, 11, true, k.fg);
  t->setContentsMargins(CARD_SIDE, 8, CARD_SIDE, 8);
  col->addWidget(t);
  auto* x = step_label(c, text, 9, false, k.sfg);
  x->setWordWrap(true);
  x->setContentsMargins(CARD_SIDE, 0, CARD_SIDE, 6);
  col->addWidget(x);
}

// A chip whose click runs `action` on the guide, unless the guide has gone.
QPushButton* guide_chip(GuideWindow& g, QWidget* parent, const char* name, const QString& text,
                        bool active, std::function<void(GuideWindow&)> action) {
  const QPointer<GuideWindow> self(&g);
  QPushButton* chip = _toggle_chip(g, parent, text, active, [self, action] {
    if (self) action(*self);
  });
  chip->setObjectName(name);
  return chip;
}

// ---- the Core Shortcuts card ----

void core_shortcuts_card(GuideWindow& g, QWidget* page, QVBoxLayout* col, const Colours& k) {
  QVBoxLayout* cc = nullptr;
  QFrame* c = step_card(page, "onboarding_core_card", k.sbg, k.border, &cc);
  card_heading(c, cc, k, "Core Shortcuts",
               "Confirm your main Enhance shortcut. Keep the default or edit it now.");

  auto* row = new QWidget(c);
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(CARD_SIDE, 0, CARD_SIDE, CARD_GAP_BELOW);
  grid->setHorizontalSpacing(0);
  grid->setColumnMinimumWidth(0, CORE_LABEL_MIN_W);
  grid->setColumnStretch(1, 1);
  grid->setColumnMinimumWidth(2, CORE_CLEAR_MIN_W);
  grid->setColumnMinimumWidth(3, CORE_SET_MIN_W);
  grid->addWidget(step_label(row, "Default Enhance", 11, false, k.fg), 0, 0, Qt::AlignVCenter);

  auto* field = new QLineEdit(row);
  field->setObjectName("onboarding_core_shortcut_field");
  field->setFont(velloq::fonts::window_font(11, true));
  field->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                               "padding: 3px 10px 2px 10px; }")
                           .arg(q(k.menu_bg), q(k.fg), q(k.border)));
  field->setText(q(core_shortcut_field_text(setting("shortcut", json(nullptr)))));
  field->setCursorPosition(0);
  grid->addWidget(field, 0, 1);
  g.core_shortcut_field = field;

  const QFont bf = velloq::fonts::window_font(10, true);
  const std::string pressed = colour_of(g.colors, "button_hover_bg", k.accent.c_str());
  auto* clear = flat_button(row, "Clear", k.accent, ON_ACCENT_FG, pressed, ON_ACCENT_FG, 12, 6, bf);
  clear->setObjectName("onboarding_core_shortcut_clear");
  auto* set = flat_button(row, "Set", k.accent, ON_ACCENT_FG, pressed, ON_ACCENT_FG, 14, 6, bf);
  set->setObjectName("onboarding_core_shortcut_set");
  const QPointer<GuideWindow> self(&g);
  QObject::connect(clear, &QPushButton::clicked, clear, [self] {
    if (self) call("clear core shortcut", [&] { _clear_core_shortcut(*self); });
  });
  QObject::connect(set, &QPushButton::clicked, set, [self] {
    if (self) call("set core shortcut", [&] { _save_core_shortcut(*self); });
  });
  // Clear 10 px from the field, Set 8 px from Clear; each fills its column.
  const auto cell = [&](QPushButton* b, int left, int column) {
    auto* holder = new QWidget(row);
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(left, 0, 0, 0);
    l->addWidget(b);
    grid->addWidget(holder, 0, column);
  };
  cell(clear, 10, 2);
  cell(set, 8, 3);
  cc->addWidget(row);

  add_video(g, c, cc, "Core Shortcuts Demo", "onboarding_video_core_shortcuts.mp4", CORE_VIDEO_WRAP,
            CARD_SIDE);
  col->addWidget(c);
  col->addSpacing(CARD_GAP_BELOW);
}

// ---- the three small cards ----

void small_cards(GuideWindow& g, QWidget* page, QVBoxLayout* col, const Colours& k) {
  const json s = [] {
    core::App* a = app();
    return a ? a->settings() : json::object();
  }();
  const bool map_on = velloq::utils::truthy(s.value("shortcuts_map_enabled", json(false)));
  const json theme = s.value("theme", json(""));
  const bool light =
      theme.is_string() && velloq::utils::lower_trimmed(theme.get<std::string>()) == "light";
  const std::string toolbar_state = stored_toolbar_state(s);
  core::App* a = app();
  const bool in_tray = a && a->state().is_in_tray.load();

  auto* holder = new QWidget(page);
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(ROW_CARD_GAP);
  struct Chip {
    const char* name;
    const char* text;
    bool active;
    std::function<void(GuideWindow&)> action;
  };
  struct Card {
    const char* name;
    const char* title;
    const char* text;
    int gap;
    std::vector<Chip> chips;
    const char* video_title;
    const char* video_file;
  };
  const Card cards[] = {
      {"onboarding_map_card",
       "Shortcut Map",
       "Show a floating overlay with your shortcuts.",
       6,
       {{"setup_chip_map_on", "On", map_on, [](GuideWindow& w) { _set_shortcut_map(w, true); }},
        {"setup_chip_map_off", "Off", !map_on,
         [](GuideWindow& w) { _set_shortcut_map(w, false); }}},
       "Shortcuts Demo",
       "onboarding_video_shortcuts.mp4"},
      {"onboarding_theme_card",
       "Appearance",
       "Theme style.",
       6,
       {{"setup_chip_dark", "Dark", !light, [](GuideWindow& w) { _set_theme(w, "dark"); }},
        {"setup_chip_light", "Light", light, [](GuideWindow& w) { _set_theme(w, "light"); }}},
       "Appearance Demo",
       "onboarding_video_appearance.mp4"},
      {"onboarding_toolbar_card",
       "Toolbar",
       "Pin, tray, mini.",
       4,
       {toolbar_state == "pinned"
            ? Chip{"setup_chip_pin", "Unpin", true, [](GuideWindow& w) { _tb_apply(w, "visible"); }}
            : Chip{"setup_chip_pin", "Pin", false, [](GuideWindow& w) { _tb_apply(w, "pinned"); }},
        in_tray
            ? Chip{"setup_chip_tray", "Unhide", true,
                   [](GuideWindow& w) { _tb_apply(w, "unhide"); }}
            : Chip{"setup_chip_tray", "Hide", false, [](GuideWindow& w) { _tb_apply(w, "hide"); }},
        toolbar_state == "mini"
            ? Chip{"setup_chip_mini", "Normal", true,
                   [](GuideWindow& w) { _tb_apply(w, "visible"); }}
            : Chip{"setup_chip_mini", "Mini", false, [](GuideWindow& w) { _tb_apply(w, "mini"); }}},
       "Toolbar Demo",
       "onboarding_video_toolbar.mp4"},
  };
  int column_index = 0;
  for (const Card& entry : cards) {
    QVBoxLayout* cc = nullptr;
    QFrame* c = step_card(holder, entry.name, k.sbg, k.border, &cc);
    card_heading(c, cc, k, entry.title, entry.text);
    QHBoxLayout* chips = chip_row(c, cc, CARD_SIDE, 0, CARD_GAP_BELOW, entry.gap);
    for (const Chip& chip : entry.chips)
      chips->addWidget(guide_chip(g, c, chip.name, chip.text, chip.active, chip.action));
    chips->addStretch(1);
    cc->addStretch(1);
    add_video(g, c, cc, entry.video_title, entry.video_file, ROW_VIDEO_WRAP, CARD_SIDE);
    grid->setColumnStretch(column_index, 1);
    grid->addWidget(c, 0, column_index++);
  }
  col->addWidget(holder);
  col->addSpacing(CARD_GAP_BELOW);
}

// ---- the Features Preferences card ----

void features_card(GuideWindow& g, QWidget* page, QVBoxLayout* col, const Colours& k) {
  QVBoxLayout* cc = nullptr;
  QFrame* c = step_card(page, "onboarding_features_card", k.sbg, k.border, &cc);
  card_heading(c, cc, k, "Features Preferences", "Core feature toggles used most often.");
  add_video(g, c, cc, "Features Demo", "onboarding_video_features.mp4", FEATURES_VIDEO_WRAP,
            CARD_SIDE);

  const json addons = setting("addons", json::object());
  auto* holder = new QWidget(c);
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(CARD_SIDE, 0, CARD_SIDE, 10);
  grid->setHorizontalSpacing(GRID_GAP);
  grid->setVerticalSpacing(GRID_GAP);
  for (int i = 0; i < 3; ++i) grid->setColumnStretch(i, 1);
  int index = 0;
  for (const SetupAddon& addon : SETUP_ADDONS) {
    const std::string key = addon.key;
    const bool on = addons.is_object() && velloq::utils::truthy(addons.value(key, json(false)));
    QVBoxLayout* ac = nullptr;
    QFrame* a = step_card(holder, "onboarding_addon_card", k.menu_bg, k.border, &ac);
    a->setProperty("qz_addon_key", q(key));
    auto* name = step_label(a, addon.name, 10, true, k.fg,
                            key == STYLE_ADDON_KEY ? STYLE_ADDON_NAME_WRAP : ADDON_NAME_WRAP);
    name->setContentsMargins(ADDON_SIDE, 8, ADDON_SIDE, 2);
    ac->addWidget(name);
    auto* text = step_label(a, addon_card_description(addon.description), 9, false, k.sfg,
                            ADDON_DESCRIPTION_WRAP);
    text->setObjectName("onboarding_addon_description");
    text->setContentsMargins(ADDON_SIDE, 0, ADDON_SIDE, 0);
    ac->addWidget(text);
    ac->addStretch(1);
    QHBoxLayout* chips = chip_row(a, ac, ADDON_SIDE, 6, 8, 6);
    const std::string base = "setup_addon_" + key;
    chips->addWidget(guide_chip(g, a, (base + "_on").c_str(), "On", on,
                                [key](GuideWindow& w) { _set_addon_state(w, key, true); }));
    chips->addWidget(guide_chip(g, a, (base + "_off").c_str(), "Off", !on,
                                [key](GuideWindow& w) { _set_addon_state(w, key, false); }));
    chips->addStretch(1);
    grid->addWidget(a, index / 3, index % 3);
    ++index;
  }
  cc->addWidget(holder);
  col->addWidget(c);
  col->addSpacing(CARD_GAP_BELOW);
}

// For the end-to-end tests: where the step's controls are in the guide window, once the step
// has been laid out and scrolled into place.
void print_items_later(GuideWindow& g, QWidget* drawn) {
  if (!core::logging::_env_flag("VELLOQ_DEBUG")) return;
  core::App* a = app();
  if (!a) return;
  const QPointer<GuideWindow> self(&g);
  const QPointer<QWidget> page(drawn);
  a->after(DEBUG_ITEMS_AFTER_MS, [self, page] {
    // Only the latest drawing of the step says where things are.
    if (!self || !page || self->page != page) return;
    std::string line = "[DEBUG] guide items:";
    const auto add = [&](const std::string& name, QWidget* x) {
      if (!x || !x->isVisibleTo(self)) return;
      const QPoint p = x->mapTo(self, QPoint(0, 0));
      line += " " + name + "=" + std::to_string(p.x()) + "," + std::to_string(p.y()) + "," +
              std::to_string(x->width()) + "," + std::to_string(x->height());
    };
    add("field", self->core_shortcut_field);
    for (QPushButton* b : self->page->findChildren<QPushButton*>()) {
      const std::string name = b->objectName().toStdString();
      if (name.rfind("setup_", 0) == 0) add(name.substr(6) + ":" + b->text().toStdString(), b);
      if (name.rfind("onboarding_core_shortcut_", 0) == 0) add(name.substr(25), b);
    }
    if (self->canvas) add("canvas", self->canvas->viewport());
    core::logging::print_line(line);
  });
}

}  // namespace

// ---- pure rules ----

std::string core_shortcut_field_text(const json& stored) {
  std::vector<std::string> keys;
  if (stored.is_array()) {
    for (const json& item : stored) {
      if (item.is_string())
        keys.push_back(item.get<std::string>());
      else if (item.is_number())
        keys.push_back(item.dump());
    }
  } else {
    keys = pipeline::shortcuts::_default_fabric_shortcut_sequence();
  }
  QStringList parts;
  for (const std::string& key : keys) {
    const QString k = q(key);
    if (k.isEmpty()) continue;
    parts << k.left(1).toUpper() + k.mid(1).toLower();
  }
  if (parts.isEmpty()) return pipeline::shortcuts::_default_fabric_shortcut_label();
  return parts.join(" + ").toStdString();
}

std::vector<std::string> parse_core_shortcut(const std::string& text) {
  QString t = q(text).trimmed();
  t.replace('+', ' ');
  static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
  std::vector<std::string> out;
  for (const QString& part : t.split(blanks, Qt::SkipEmptyParts)) {
    const QString p = part.trimmed().toLower();
    if (!p.isEmpty()) out.push_back(p.toStdString());
  }
  return out;
}

std::string addon_card_description(const std::string& description) {
  const std::u32string chars = velloq::utils::decode_utf8_lossy(description);
  if (chars.size() <= ADDON_DESCRIPTION_MAX_CHARS) return description;
  std::u32string kept = chars.substr(0, ADDON_DESCRIPTION_KEPT_CHARS);
  while (!kept.empty() && (kept.back() == U' ' || kept.back() == U'\t' || kept.back() == U'\n' ||
                           kept.back() == U'\r'))
    kept.pop_back();
  return velloq::utils::encode_utf8(kept) + "...";
}

std::string stored_toolbar_state(const json& settings) {
  if (!settings.is_object()) return "visible";
  if (velloq::utils::truthy(settings.value("pinned", json(false)))) return "pinned";
  if (velloq::utils::truthy(settings.value("minimalist", json(false)))) return "mini";
  return "visible";
}

// ---- the chip and the step ----

QPushButton* _toggle_chip(GuideWindow& guide, QWidget* parent, const QString& text, bool active,
                          std::function<void()> action) {
  const std::string accent = colour_of(guide.colors, "accent", "#4A9EFF");
  const std::string bg = active ? accent : guide.inactive_bg();
  const std::string fg = active ? std::string(ON_ACCENT_FG) : guide.inactive_fg();
  QPushButton* chip =
      flat_button(parent, text, bg, fg, bg, fg, 8, 6, velloq::fonts::window_font(9, true));
  chip->setProperty("qz_active", active);
  QObject::connect(chip, &QPushButton::clicked, chip,
                   [action] { core::guarded("guide chip", [&] { action(); }); });
  return chip;
}

void render_setup_step(GuideWindow& guide, QWidget* page, QVBoxLayout* col) {
  guide._set_step_intro("Guided Setup",
                        "Choose your preferences now. You can change everything later in the "
                        "menu sections.");
  if (QWidget* image =
          _placeholder(page, "onboarding_step3_setup.jpg", guide.media, guide.colors)) {
    col->addWidget(image);
    col->addSpacing(STEP_IMAGE_BOX_BELOW);
  }
  const Colours k = colours_of(guide);
  core_shortcuts_card(guide, page, col, k);
  small_cards(guide, page, col, k);
  features_card(guide, page, col, k);
  col->addStretch(1);
  print_items_later(guide, page);
}

// ---- the handlers ----

void _save_core_shortcut(GuideWindow& guide) {
  core::App* a = app();
  if (!a) return;
  const std::string text =
      guide.core_shortcut_field ? guide.core_shortcut_field->text().toStdString() : std::string();
  const std::vector<std::string> parts = parse_core_shortcut(text);
  if (parts.size() < 2) {
    toasts::warn_toast(std::string(ENTER_TWO_KEYS) + " " +
                       pipeline::shortcuts::_default_fabric_shortcut_label());
    return;
  }
  json keys = json::array();
  for (const std::string& p : parts) keys.push_back(p);
  a->with_settings([&](json& s) {
    s["shortcut"] = keys;
    s["shortcut_enabled"] = true;
  });
  save();
  const SetupTargets t = targets();
  call("shortcut_set event", [&] {
    if (t.log_event)
      t.log_event("shortcut_set", json{{"setting", "shortcut"}, {"enabled", true}, {"keys", keys}});
  });
  // A shortcut that could not be armed is not reported as updated: the warning the Shortcuts
  // section gives takes the success toast's place.
  std::optional<std::string> failure;
  try {
    if (t.rebind_global_shortcut) t.rebind_global_shortcut();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  call("shortcuts menu refresh", [&] {
    if (t.refresh_shortcuts_menu) t.refresh_shortcuts_menu();
  });
  if (failure) {
    core::log_guard_failure("guide: enhance shortcut", *failure);
    toasts::warn_toast(pipeline::shortcuts::HOTKEY_FAILED_TEXT);
    return;
  }
  toasts::success_toast(ENHANCE_SHORTCUT_UPDATED);
}

void _clear_core_shortcut(GuideWindow& guide) {
  core::App* a = app();
  if (!a) return;
  a->with_settings([](json& s) { s["shortcut_enabled"] = false; });
  save();
  const SetupTargets t = targets();
  call("shortcut_toggle event", [&] {
    if (t.log_event)
      t.log_event("shortcut_toggle", json{{"setting", "shortcut"}, {"enabled", false}});
  });
  call("rebind_global_shortcut", [&] {
    if (t.rebind_global_shortcut) t.rebind_global_shortcut();
  });
  call("shortcuts menu refresh", [&] {
    if (t.refresh_shortcuts_menu) t.refresh_shortcuts_menu();
  });
  redraw(guide);
}

void _set_shortcut_map(GuideWindow& guide, bool on) {
  core::App* a = app();
  if (!a) return;
  a->with_settings([&](json& s) { s["shortcuts_map_enabled"] = on; });
  save();
  const SetupTargets t = targets();
  call("map destroy", [&] {
    if (t.destroy_shortcuts_map) t.destroy_shortcuts_map();
  });
  if (on) {
    call("map build", [&] {
      if (t.build_shortcuts_map) t.build_shortcuts_map();
    });
    call("map position", [&] {
      if (t.position_shortcuts_map) t.position_shortcuts_map();
    });
    call("map sync", [&] {
      if (t.sync_shortcuts_map_when_ready) t.sync_shortcuts_map_when_ready(SETUP_MAP_WAIT_MS);
    });
    // Once more a moment later, so the card lands over a toolbar that has just settled.
    const auto build = t.build_shortcuts_map;
    const auto position = t.position_shortcuts_map;
    a->after(SETUP_MAP_REBUILD_AGAIN_MS, [build] {
      if (build) call("map build again", build);
    });
    a->after(SETUP_MAP_POSITION_AGAIN_MS, [position] {
      if (position) call("map position again", position);
    });
  }
  call("map row refresh", [&] {
    if (!t.shortcut_map_row_refresh) return;
    std::function<void()> refresh = t.shortcut_map_row_refresh();
    if (!refresh) return;
    a->ui_post([refresh] { call("_REFRESH_SHORTCUT_MAP_ROW_FUNC", refresh); });
  });
  redraw(guide);
}

void recolour_guide_chrome(GuideWindow& g) {
  const std::string bg = colour_of(g.colors, "bg", "#2E2E2E");
  const std::string fg = colour_of(g.colors, "fg", "#EAEAEA");
  const std::string sbg = colour_of(g.colors, "secondary_bg", "#3C3C3C");
  // The style sheets first: setting one polishes the widgets under it again, which would undo
  // palettes set before.
  if (g.canvas) {
    g.canvas->setStyleSheet(
        QString("#onboarding_canvas, #onboarding_viewport { background: %1; border: none; }")
            .arg(q(bg)));
    g.canvas->verticalScrollBar()->setStyleSheet(
        menu::menu_scrollbar_style(menu::menu_scrollbar_colours(g.colors)));
    paint(g.canvas->viewport(), bg);
  }
  // The window's own colour is its 1-pixel border around the shell.
  paint(&g, colour_of(g.colors, "border", "#4A4A4A"));
  for (QWidget* w : {static_cast<QWidget*>(g.shell), g.progress_row, g.intro, g.body_host,
                     static_cast<QWidget*>(g.canvas), g.body, g.footer})
    paint(w, bg);
  paint(g.title_bar, sbg);
  for (QLabel* l : {g.title_label, g.close_mark})
    if (l) l->setStyleSheet(QString("color: %1; background: %2;").arg(q(fg), q(sbg)));
}

void _set_theme(GuideWindow& guide, const std::string& theme) {
  core::App* a = app();
  if (!a) return;
  std::string wanted = velloq::utils::lower_trimmed(theme);
  if (wanted.empty()) wanted = "dark";
  std::string current = velloq::utils::lower_trimmed(velloq::theme::CURRENT_THEME());
  if (current.empty()) {
    const json stored = a->setting("theme", json(""));
    if (stored.is_string()) current = velloq::utils::lower_trimmed(stored.get<std::string>());
  }
  if (current.empty()) current = "dark";
  const SetupTargets t = targets();
  if (wanted != current) {
    call("toggle_theme", [&] {
      if (t.toggle_theme) t.toggle_theme();
    });
  } else {
    a->with_settings([&](json& s) { s["theme"] = wanted; });
    save();
    call("apply_styles", [&] {
      if (t.apply_styles) t.apply_styles(wanted);
    });
  }
  const QPointer<GuideWindow> self(&guide);
  if (!self) return;
  call("guide recolour", [&] {
    self->colors = velloq::theme::get_colors();
    recolour_guide_chrome(*self);
  });
  call("menu section refresh", [&] {
    if (t.refresh_menu_section) t.refresh_menu_section("appearance");
  });
  redraw(*self);
}

void _tb_apply(GuideWindow& guide, const std::string& action) {
  core::App* a = app();
  if (!a) return;
  const SetupTargets t = targets();
  if (action == "hide") {
    a->state().is_in_tray = true;
    call("map destroy", [&] {
      if (t.destroy_shortcuts_map) t.destroy_shortcuts_map();
    });
    call("minimize_to_tray", [&] {
      if (t.minimize_to_tray) t.minimize_to_tray();
    });
    redraw_later(guide, SETUP_TRAY_REDRAW_MS);
    return;
  }
  if (action == "unhide") {
    a->state().is_in_tray = false;
    call("show_window", [&] {
      if (t.show_window) t.show_window();
    });
    redraw_later(guide, SETUP_TRAY_REDRAW_MS);
    return;
  }
  call("toolbar preference", [&] { _onboarding_apply_toolbar_pref(action); });
  redraw(guide);
}

void _set_addon_state(GuideWindow& guide, const std::string& key, bool on) {
  core::App* a = app();
  if (!a) return;
  bool was_on = false;
  a->with_settings([&](json& s) {
    if (!s.contains("addons") || !s["addons"].is_object()) s["addons"] = json::object();
    was_on = velloq::utils::truthy(s["addons"].value(key, json(false)));
    s["addons"][key] = on;
  });
  save();
  const SetupTargets t = targets();
  const QPointer<GuideWindow> self(&guide);
  // Switching the local engine on asks before its download, as Quick Setup does; switching it
  // off stops a setup that is running.
  if (key == LOCAL_ENGINE_KEY && on && !was_on) {
    const auto ask = t.ask_yes_no;
    run_local_llm_consent([self, ask](const QString& title, const QString& message) {
      return ask ? ask(self.data(), title, message) : false;
    });
  } else if (key == LOCAL_ENGINE_KEY && !on) {
    bool running = false;
    call("local setup state", [&] { running = t.local_setup_running && t.local_setup_running(); });
    if (running)
      call("local_llm disable hook", [&] {
        addons::registry().on_addon_disabled(key, menu::sections::make_reduced_switch_ui());
      });
  }
  call("addon side effects", [&] {
    addons::SideEffectsUi ui;
    ui.settings = addons::SettingsRef::of_app(*a);
    ui.save_settings = [] { save(); };
    ui.root = core::root_window();
    addons::registry().apply_addon_side_effects(key, ui);
  });
  call("addons menu refresh", [&] {
    if (t.refresh_addons_menu) t.refresh_addons_menu();
  });
  if (self) redraw(*self);
}

// ---- the real targets ----

SetupTargets default_setup_targets() {
  SetupTargets t;
  t.log_event = [](const std::string& type, const json& data) {
    accounts::telemetry::log_event(type, data);
  };
  t.rebind_global_shortcut = [] { pipeline::shortcuts::rebind_global_shortcut(); };
  t.refresh_shortcuts_menu = [] { _refresh_shortcuts_menu_live(); };
  t.refresh_addons_menu = [] { _refresh_addons_menu_live(); };
  t.refresh_menu_section = [](const std::string& preferred) {
    _refresh_menu_section_live(preferred);
  };
  t.destroy_shortcuts_map = [] { toolbar::_destroy_shortcuts_map_overlay(); };
  t.build_shortcuts_map = [] { toolbar::_build_shortcuts_map_overlay(); };
  t.position_shortcuts_map = [] { toolbar::_position_shortcuts_map_overlay(); };
  t.sync_shortcuts_map_when_ready = [](int ms) {
    toolbar::_sync_shortcuts_map_overlay_when_toolbar_ready(ms);
  };
  t.shortcut_map_row_refresh = [] { return toolbar::REFRESH_SHORTCUT_MAP_ROW_FUNC(); };
  t.toggle_theme = [] { toolbar::controls().toggle_theme(); };
  t.apply_styles = [](const std::string& theme) { velloq::theme::apply_styles(theme); };
  t.minimize_to_tray = [] { core::tray_port().minimize_to_tray(); };
  t.show_window = [] { core::tray_port().show_window(); };
  t.ask_yes_no = [](QWidget* owner, const QString& title, const QString& message) {
    return menu::sections::_styled_ask(owner, title, message);
  };
  t.local_setup_running = [] {
    return addons::local_llm::is_busy_status(addons::local_llm::_get_state().status);
  };
  return t;
}

namespace testing {
void set_setup_targets(std::function<SetupTargets()> targets) {
  targets_override() = std::move(targets);
}
}  // namespace testing

}  // namespace onboarding
