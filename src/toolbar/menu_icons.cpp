#include "toolbar/menu_icons.h"

#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>

#include "addons/custom_brand/brand_choice.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/resources.h"
#include "toolbar/toolbar.h"
#include "velloq/imaging.h"
#include "velloq/theme.h"
#include "velloq/utils.h"

namespace toolbar {

namespace {

using core::guarded;
namespace fs = std::filesystem;

constexpr int ICON = 20;
constexpr int REWARDS_LARGE = 24;
constexpr int HEART = 14;
constexpr QSize SEPARATOR_SIZE{480, 4};
constexpr const char* SEPARATOR_FILE = "bar_separator_horizontal.png";
constexpr const char* DARK_LOGO_FILE = "logo_menu.png";
constexpr const char* LIGHT_LOGO_FILE = "logo_menu_bw.png";
constexpr int LOGO_MIN_WIDTH = 96;
constexpr int LOGO_UNKNOWN_WIDTH = 110;

// Plain icons at 20 x 20; each key's hover key loads the file's "_hover" twin.
struct PlainIcon {
  const char* key;
  const char* file;
};
constexpr PlainIcon PLAIN_ICONS[] = {
    {"about", "menu_about.png"},
    {"addons", "6_addons.png"},
    {"drag", "1_move.png"},
    {"fast", "2_fast_mode.png"},
    {"smart", "3_smart_mode.png"},
    {"manual", "4_manual_mode.png"},
    {"pin", "7_pin.png"},
    {"unpin", "7_unpin.png"},
    {"minimal", "8_mini_bar.png"},
    {"tray", "9_hide.png"},
    {"menu", "10_menu.png"},
    {"close", "11_exit.png"},
    {"play", "6_runai.png"},
    {"enhance", "6_runai.png"},
    {"credit", "menu_credit.png"},
    {"exit", "menu_exit.png"},
    {"help", "menu_help.png"},
    {"logout", "menu_logout.png"},
    {"reward", "menu_reward.png"},
    {"rewards", "menu_rewards.png"},
    {"shortcuts", "menu_shortcuts.png"},
    {"theme", "menu_theme.png"},
    {"my_account", "menu_my_account.png"},
    {"windows", "menu_windows.png"},
};

// Themed icons: every key of a row holds the same image.
struct ThemedIcon {
  std::vector<const char*> keys;
  const char* stem;
  int size;
};
const std::vector<ThemedIcon>& themed_icons() {
  static const std::vector<ThemedIcon> rows = {
      {{"shortcut_map", "shortcut_map_hover"}, "menu_shortcut_map", ICON},
      {{"nav_overview", "nav_overview_hover"}, "menu_overview", ICON},
      {{"nav_shortcuts", "nav_shortcuts_hover"}, "menu_shortcuts", ICON},
      {{"nav_addons", "nav_addons_hover"}, "menu_addons", ICON},
      {{"nav_usage", "nav_usage_hover"}, "menu_usage", ICON},
      {{"nav_rewards", "nav_rewards_hover"}, "menu_rewards", ICON},
      {{"nav_appearance", "nav_appearance_hover"}, "menu_appearance", ICON},
      {{"nav_account", "nav_account_hover"}, "menu_account", ICON},
      {{"nav_help", "nav_help_hover"}, "menu_help", ICON},
      {{"nav_about", "nav_about_hover"}, "menu_about", ICON},
      {{"cta_rewards", "cta_rewards_hover"}, "menu_cta_rewards", ICON},
      {{"beta_icon"}, "menu_features_beta", 14},
      {{"beta_icon_lg"}, "menu_features_beta", 16},
      {{"account_user"}, "menu_account_user", ICON},
      {{"account_password_update"}, "menu_account_password_update", ICON},
      {{"account_windows"}, "menu_account_windows", ICON},
      {{"account_notifications"}, "menu_account_notifications", ICON},
      {{"account_email"}, "menu_account_email", ICON},
      {{"account_marketing"}, "menu_account_marketing", ICON},
      {{"account_logs"}, "menu_account_logs", ICON},
      {{"account_reset"}, "menu_account_reset", ICON},
      {{"account_delete_logs"}, "menu_account_delete_logs", ICON},
      {{"account_ai_training"}, "menu_account_ai_training", 26},
  };
  return rows;
}

// Logos: key, light-theme logo, height, widest.
struct LogoRow {
  const char* key;
  bool light;
  int height;
  int widest;
};
constexpr LogoRow LOGOS[] = {
    {"logo_menu_dark", false, 60, 220},
    {"logo_menu_light", true, 60, 220},
    {"logo_menu_sidebar_dark", false, 72, 170},
    {"logo_menu_sidebar_light", true, 72, 170},
};

std::string absolute_text(const fs::path& file) {
  std::error_code ec;
  const fs::path abs = fs::absolute(file, ec);
  return (ec ? file : abs).string();
}

bool file_exists(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

std::string three_decimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

fs::path hover_twin(const fs::path& file) {
  return file.parent_path() / (file.stem().string() + "_hover" + file.extension().string());
}

// The decoded file resized to `size`, or nothing.
std::optional<QImage> read_resized(const fs::path& file, QSize size) {
  auto img = velloq::imaging::decode_file(file);
  if (!img || img->isNull()) return std::nullopt;
  QImage out = velloq::imaging::resize_lanczos(*img, size.width(), size.height());
  if (out.isNull()) return std::nullopt;
  return out;
}

// Looks `key` up, or makes the image with `make` and caches it when there is one.
template <class Make>
std::optional<QPixmap> cached(const PhotoKey& key, Make&& make) {
  auto& cache = PHOTOIMAGE_CACHE();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::optional<QImage> img = make();
  if (!img || img->isNull()) return std::nullopt;
  QPixmap pix = QPixmap::fromImage(*img);
  if (pix.isNull()) return std::nullopt;
  cache[key] = pix;
  return pix;
}

// A loader's answer with every failure turned into "no image".
template <class F>
std::optional<QPixmap> quietly(const char* what, F&& fn) {
  auto r = guarded(what, std::forward<F>(fn));
  return r ? *r : std::nullopt;
}

QPixmap or_null(const std::optional<QPixmap>& p) {
  return p ? *p : QPixmap();
}

std::shared_ptr<const MenuIcons> build_table(const std::string& variant) {
  auto table = std::make_shared<MenuIcons>();
  MenuIcons& t = *table;
  const fs::path dir = icons_dir();
  const auto set = [&](const std::string& key, const std::function<std::optional<QPixmap>()>& f) {
    t[key] = QPixmap();
    guarded("menu icon", [&] { t[key] = or_null(f()); });
  };

  for (const PlainIcon& row : PLAIN_ICONS) {
    const fs::path file = dir / row.file;
    set(row.key, [&] { return _load_plain(file, QSize(ICON, ICON)); });
    set(std::string(row.key) + "_hover", [&] { return _load_hover_file(file); });
  }

  set("menu_close_x", [&] { return _load_plain(dir / "menu_close_x.png", QSize(ICON, ICON)); });
  set("menu_close_x_hover",
      [&] { return _load_auto_hover(dir / "menu_close_x.png", QSize(ICON, ICON)); });
  set("rewards_lg",
      [&] { return _load_plain(dir / "menu_rewards.png", QSize(REWARDS_LARGE, REWARDS_LARGE)); });
  set("rewards_lg_hover", [&] {
    return _load_auto_hover(dir / "menu_rewards.png", QSize(REWARDS_LARGE, REWARDS_LARGE));
  });
  set("reward_faded", [&] { return _load_faded(dir / "menu_reward.png", QSize(ICON, ICON)); });
  set("heart", [&] { return _load_plain(dir / "menu_heart.png", QSize(HEART, HEART)); });

  for (const ThemedIcon& row : themed_icons()) {
    QPixmap img;
    guarded("menu icon",
            [&] { img = or_null(_load_themed(row.stem, QSize(row.size, row.size), variant)); });
    for (const char* key : row.keys) t[key] = img;
  }

  core::App* app = core::current();
  const addons::SettingsRef settings =
      app ? addons::SettingsRef::of_app(*app) : addons::SettingsRef();
  const fs::path ui = core::_app_resource_base_dir() / "velloq" / "ui";
  const std::string dark_logo =
      addons::custom_brand::pick_brand_logo_path(settings, false, (ui / DARK_LOGO_FILE).string());
  const std::string light_logo =
      addons::custom_brand::pick_brand_logo_path(settings, true, (ui / LIGHT_LOGO_FILE).string());
  for (const LogoRow& row : LOGOS)
    set(row.key,
        [&] { return _load_logo(row.light ? light_logo : dark_logo, row.height, row.widest); });

  if (file_exists(dir / SEPARATOR_FILE))
    set("separator_h", [&] { return _load_plain(dir / SEPARATOR_FILE, SEPARATOR_SIZE); });
  return table;
}

}  // namespace

bool PhotoKey::operator<(const PhotoKey& o) const {
  return std::tuple(kind, path, size.width(), size.height(), factors) <
         std::tuple(o.kind, o.path, o.size.width(), o.size.height(), o.factors);
}

std::map<PhotoKey, QPixmap>& PHOTOIMAGE_CACHE() {
  static std::map<PhotoKey, QPixmap> cache;
  return cache;
}

std::shared_ptr<const MenuIcons>& MENU_ICON_CACHE() {
  static std::shared_ptr<const MenuIcons> table;
  return table;
}

std::string& MENU_ICON_CACHE_VARIANT() {
  static std::string variant;
  return variant;
}

std::string _menu_icon_variant() {
  const auto norm = [](const std::string& v) {
    return velloq::utils::to_lower_ascii(velloq::utils::trim(v));
  };
  std::string v = norm(velloq::theme::CURRENT_THEME());
  if (v != "light" && v != "dark") {
    v.clear();
    if (core::App* app = core::current()) {
      const auto theme = app->setting("theme");
      if (theme.is_string()) v = norm(theme.get<std::string>());
    }
  }
  return v == "light" ? "light" : "dark";
}

std::shared_ptr<const MenuIcons> _get_menu_icons() {
  const std::string variant = _menu_icon_variant();
  auto& stored = MENU_ICON_CACHE();
  if (stored && !stored->empty() && MENU_ICON_CACHE_VARIANT() == variant) return stored;
  auto table = build_table(variant);
  stored = table;
  MENU_ICON_CACHE_VARIANT() = variant;
  return table;
}

void invalidate_menu_icons_cache() {
  MENU_ICON_CACHE().reset();
  MENU_ICON_CACHE_VARIANT().clear();
  PHOTOIMAGE_CACHE().clear();
}

std::optional<QPixmap> _load_plain(const fs::path& file, QSize size) {
  return quietly("menu icon load", [&]() -> std::optional<QPixmap> {
    if (!file_exists(file)) return std::nullopt;
    return cached({"", absolute_text(file), size, {}}, [&] { return read_resized(file, size); });
  });
}

std::optional<QPixmap> _load_hover_file(const fs::path& file) {
  return _load_plain(hover_twin(file), QSize(ICON, ICON));
}

std::optional<QPixmap> _load_themed(const std::string& stem, QSize size,
                                    const std::string& variant) {
  std::string s = velloq::utils::trim(stem);
  if (s.empty()) return std::nullopt;
  if (s.size() >= 4 && velloq::utils::to_lower_ascii(s.substr(s.size() - 4)) == ".png")
    s.resize(s.size() - 4);
  if (s.empty()) return std::nullopt;
  const fs::path dir = icons_dir();
  if (auto p = _load_plain(dir / (s + "_" + variant + ".png"), size)) return p;
  return _load_plain(dir / (s + ".png"), size);
}

std::optional<QPixmap> _load_auto_hover(const fs::path& file, QSize size, double brightness,
                                        double contrast) {
  if (auto real = _load_plain(hover_twin(file), size)) return real;
  return quietly("menu hover image", [&]() -> std::optional<QPixmap> {
    if (!file_exists(file)) return std::nullopt;
    const PhotoKey key{"auto_hover",
                       absolute_text(file),
                       size,
                       {three_decimals(brightness), three_decimals(contrast)}};
    return cached(key, [&]() -> std::optional<QImage> {
      auto base = read_resized(file, size);
      if (!base) return std::nullopt;
      std::optional<QImage> lit;
      try {
        lit = velloq::imaging::adjust_contrast(
            velloq::imaging::adjust_brightness(*base, brightness), contrast);
      } catch (...) {
      }
      return lit && !lit->isNull() ? lit : base;
    });
  });
}

std::optional<QPixmap> _load_faded(const fs::path& file, QSize size, double alpha) {
  const double factor = std::clamp(alpha, 0.0, 1.0);
  return quietly("menu faded image", [&]() -> std::optional<QPixmap> {
    if (!file_exists(file)) return std::nullopt;
    const PhotoKey key{"faded", absolute_text(file), size, {three_decimals(factor)}};
    return cached(key, [&]() -> std::optional<QImage> {
      auto img = read_resized(file, size);
      if (!img) return std::nullopt;
      QImage rgba = img->convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < rgba.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(rgba.scanLine(y));
        for (int x = 0; x < rgba.width(); ++x) {
          const QRgb c = line[x];
          const int a = static_cast<int>(std::trunc(qAlpha(c) * factor));
          line[x] = qRgba(qRed(c), qGreen(c), qBlue(c), a);
        }
      }
      return rgba;
    });
  });
}

int _logo_width(QSize image_size, int height, int widest) {
  int w = LOGO_UNKNOWN_WIDTH;
  if (image_size.width() > 0 && image_size.height() > 0)
    w = std::max(1, static_cast<int>(std::trunc(static_cast<double>(image_size.width()) * height /
                                                image_size.height())));
  w = std::max(w, LOGO_MIN_WIDTH);
  return std::min(w, widest);
}

std::optional<QPixmap> _load_logo(const fs::path& file, int height, int widest) {
  return quietly("menu logo", [&]() -> std::optional<QPixmap> {
    if (!file_exists(file)) return std::nullopt;
    QImageReader reader(QString::fromStdString(file.string()));
    const int width = _logo_width(reader.size(), height, widest);
    return _load_plain(file, QSize(width, height));
  });
}

}  // namespace toolbar
