#include "toolbar/theme_switch.h"

#include <QLabel>
#include <QPalette>
#include <QVariant>
#include <QWidget>
#include <system_error>
#include <vector>

#include "core/app.h"
#include "core/guarded.h"
#include "toolbar/pin.h"
#include "toolbar/shortcuts_map.h"
#include "toolbar/toolbar.h"
#include "velloq/imaging.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace toolbar {

namespace {

using core::guarded;
using json = nlohmann::ordered_json;

constexpr double MENU_HIDDEN_ALPHA = 0.02;
constexpr const char* EXIT_HOVER_FILE = "11_exit_hover.png";
constexpr const char* SEPARATOR_FILE = "bar_separator.png";
// The keys of the build's widget table.
constexpr const char* WIDGET_KEYS[] = {"drag",     "fast_full", "smart_full", "manual_full",
                                       "fast_min", "smart_min", "manual_min", "play",
                                       "addons",   "pin",       "minimal",    "tray",
                                       "menu",     "brand",     "close"};

std::string colour(const char* key, const char* fallback) {
  const auto& c = velloq::theme::get_colors();
  auto it = c.find(key);
  return it != c.end() ? it->second : std::string(fallback);
}

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

void set_background(QWidget* w, const std::string& bg) {
  w->setStyleSheet(QString("background: %1; border: none;").arg(QString::fromStdString(bg)));
}

// The new theme's pair of every icon key, both images loaded, or no entry for that key.
IconSet load_theme_icons(const std::string& theme) {
  IconSet set;
  for (const auto& [icon_key, files] : ICON_TABLE()) {
    const auto normal_path = themed_file(files.first, theme);
    const auto exit_hover = icons_dir() / EXIT_HOVER_FILE;
    const auto hover_path = icon_key == "close" && file_exists(exit_hover)
                                ? exit_hover
                                : themed_file(files.second, theme);
    const auto normal = load_toolbar_photo(normal_path, ICON_SIZE);
    const auto hover = load_toolbar_photo(hover_path, ICON_SIZE);
    if (!normal || !hover) continue;
    IconEntry e;
    e.normal = *normal;
    e.hover = *hover;
    e.hover_path = hover_path;
    e.hover_hydrated = true;
    set[icon_key] = std::move(e);
  }
  return set;
}

void recolour(QWidget* root, const std::string& bg) {
  guarded("root background", [&] {
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, QColor(QString::fromStdString(bg)));
    root->setPalette(pal);
    root->update();
  });
  // The canvas paints its background and outline from the current colour table (a white
  // background gets the lighter #DDDDDD outline there).
  guarded("canvas background", [] {
    if (QWidget* canvas = toolbar_canvas()) canvas->update();
  });
  guarded("brand background", [&] {
    if (QWidget* brand = toolbar_widget("brand")) set_background(brand, bg);
  });
  // The next layout pass draws the background shape again.
  guarded("background size", [&] { root->setProperty("_rounded_bg_size", QVariant()); });
}

void reskin_buttons(const IconSet& icons) {
  for (const char* key : WIDGET_KEYS) {
    guarded("reskin button", [&] {
      auto* btn = dynamic_cast<IconButton*>(toolbar_widget(key));
      if (!btn) return;
      auto it = icons.find(btn->_icon_key);
      if (it == icons.end()) return;  // an image that failed: the old artwork stays
      btn->_icon_normal = it->second.normal;
      btn->_icon_hover = it->second.hover;
      btn->show_resting_image();
    });
  }
  guarded("reskin pin", [&] {
    auto* pin = dynamic_cast<IconButton*>(toolbar_widget("pin"));
    if (!pin) return;
    if (auto it = icons.find("pin"); it != icons.end()) {
      pin->_icon_pin_normal = it->second.normal;
      pin->_icon_pin_hover = it->second.hover;
    }
    if (auto it = icons.find("unpin"); it != icons.end()) {
      pin->_icon_unpin_normal = it->second.normal;
      pin->_icon_unpin_hover = it->second.hover;
    }
  });
  _sync_pin_icon();
}

void reskin_separators(const std::string& theme, const std::string& bg) {
  const auto image = load_toolbar_photo(themed_file(SEPARATOR_FILE, theme), 0);
  for (bool minimal : {false, true})
    for (QWidget* w : separators(minimal))
      guarded("reskin separator", [&] {
        auto* sep = qobject_cast<QLabel*>(w);
        if (!sep) return;
        sep->setStyleSheet(QString("background: %1;").arg(QString::fromStdString(bg)));
        if (image) sep->setPixmap(*image);
      });
}

void reskin_brand(const std::string& theme, const std::string& bg) {
  auto* label = qobject_cast<QLabel*>(toolbar_widget("brand"));
  if (!label) return;
  json settings = core::current() ? core::current()->settings() : json::object();
  const auto path = _compute_brand_icon_path(settings, theme);
  if (file_exists(path))
    if (auto pix = load_toolbar_photo(path, RESKIN_BRAND_SIZE)) label->setPixmap(*pix);
  set_background(label, bg);
}

}  // namespace

PhotoCache& TOOLBAR_PHOTO_CACHE() {
  static PhotoCache cache;
  return cache;
}

std::optional<QPixmap> load_toolbar_photo(const std::filesystem::path& path, int size) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  const std::pair<std::string, int> key{(ec ? path : absolute).string(), size};
  auto& cache = TOOLBAR_PHOTO_CACHE();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto img = velloq::imaging::decode_file(path);
  if (!img || img->isNull()) return std::nullopt;
  QPixmap pix =
      QPixmap::fromImage(size > 0 ? velloq::imaging::resize_lanczos(*img, size, size) : *img);
  cache[key] = pix;
  return pix;
}

std::string theme_display_name(const std::string& theme) {
  return theme == "light" ? "Light" : "Dark";
}

bool _reskin_toolbar(const std::string& theme) {
  QWidget* root = core::root_window();
  if (!root || !has_toolbar_widgets()) return false;
  const std::string bg = colour("secondary_bg", "#3C3C3C");
  recolour(root, bg);
  guarded("reskin icons", [&] {
    const IconSet icons = load_theme_icons(theme);
    // The hover handlers show the new theme's images from now on.
    replace_build_icons(icons);
    reskin_buttons(icons);
  });
  guarded("reskin separators", [&] { reskin_separators(theme, bg); });
  guarded("reskin brand", [&] { reskin_brand(theme, bg); });
  return true;
}

void _refresh_menu_for_theme() {
  core::MenuPort& menu = core::menu_port();
  QWidget* w = menu.window();
  if (!w) return;
  if (w->isVisible() && velloq::ui::fade::window_alpha(w) > MENU_HIDDEN_ALPHA) {
    std::string target = velloq::utils::lower_trimmed(menu.active_section());
    if (target.empty()) target = "appearance";
    menu.show(target, /*force_refresh=*/true, /*prewarm=*/false);
    if (core::App* a = core::current())
      a->after(THEME_NAVIGATE_BACK_MS, [target] {
        guarded("theme navigate back", [&] {
          core::MenuPort& m = core::menu_port();
          if (m.window() && m.active_section() != target) m.navigate_to_section(target);
        });
      });
    return;
  }
  menu.mark_for_full_rebuild();
}

void _finish_theme_switch(const std::string& theme) {
  THEME_SWITCH_IN_PROGRESS().store(false);
  guarded("theme shortcut map", [] {
    _destroy_shortcuts_map_overlay();
    _sync_shortcuts_map_overlay();
  });
  guarded("theme toast", [&] {
    velloq::ui::toasts::info_toast("Switched to " + theme_display_name(theme) + " theme.");
  });
  _log_toolbar_event("theme_switch", json{{"theme", theme}});
}

void toggle_theme() {
  core::App* a = core::current();
  if (!a) return;
  THEME_SWITCH_IN_PROGRESS().store(true);
  const std::string theme = a->state().CURRENT_THEME() == "dark" ? "light" : "dark";
  a->state().set_CURRENT_THEME(theme);
  guarded("theme setting", [&] {
    a->with_settings([&](json& s) { s["theme"] = theme; });
    a->save_settings();
  });
  guarded("apply_styles", [&] { velloq::theme::apply_styles(theme); });
  const std::optional<bool> reskinned =
      guarded("reskin toolbar", [&] { return _reskin_toolbar(theme); });
  if (!reskinned || !*reskinned) guarded("start_mode_selector", [] { start_mode_selector(); });
  // Queued behind the current event in this order: the menu first, the finishing step after it.
  a->after(0, [] { guarded("theme menu refresh", [] { _refresh_menu_for_theme(); }); });
  a->scheduler().idle([theme] { guarded("theme finish", [&] { _finish_theme_switch(theme); }); });
}

}  // namespace toolbar
