#include "addons/custom_brand/brand_choice.h"

#include <filesystem>
#include <system_error>

#include "velloq/utils.h"

namespace addons::custom_brand {

namespace {

// The option's file when it is a non-blank text naming an existing file.
std::optional<std::string> existing_file(const json& options, const char* option) {
  const auto it = options.find(option);
  if (it == options.end() || !it->is_string()) return std::nullopt;
  const std::string path = it->get<std::string>();
  if (velloq::utils::trim(path).empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path), ec) || ec) return std::nullopt;
  return path;
}

bool switched_on(const json& settings) {
  const auto it = settings.find("addons");
  if (it == settings.end() || !it->is_object()) return false;
  const auto v = it->find(ADDON_KEY);
  return v != it->end() && v->is_boolean() && v->get<bool>();
}

}  // namespace

std::string choose_brand_file(const json& settings, BrandImage image, bool is_light,
                              const std::string& default_path) {
  try {
    if (!settings.is_object() || !switched_on(settings)) return default_path;
    const auto cfg_it = settings.find("addons_config");
    if (cfg_it == settings.end() || !cfg_it->is_object()) return default_path;
    const auto opt_it = cfg_it->find(ADDON_KEY);
    if (opt_it == cfg_it->end() || !opt_it->is_object()) return default_path;
    const json& options = *opt_it;
    const char* logo = is_light ? LOGO_LIGHT : LOGO_DARK;
    const char* own = logo;
    if (image == BrandImage::toolbar_icon) own = is_light ? ICON_LIGHT : ICON_DARK;
    if (image == BrandImage::startup_logo) own = is_light ? STARTUP_LIGHT : STARTUP_DARK;
    if (auto file = existing_file(options, own)) return *file;
    if (image == BrandImage::startup_logo)
      if (auto file = existing_file(options, logo)) return *file;
  } catch (...) {
  }
  return default_path;
}

std::string pick_brand_logo_path(const SettingsRef& settings, bool is_light,
                                 const std::string& default_path) {
  try {
    return choose_brand_file(settings.copy(), BrandImage::menu_logo, is_light, default_path);
  } catch (...) {
    return default_path;
  }
}

std::string pick_brand_startup_logo_path(const SettingsRef& settings, bool is_light,
                                         const std::string& default_path) {
  try {
    return choose_brand_file(settings.copy(), BrandImage::startup_logo, is_light, default_path);
  } catch (...) {
    return default_path;
  }
}

}  // namespace addons::custom_brand
