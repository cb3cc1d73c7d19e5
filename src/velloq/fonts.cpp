#include "velloq/fonts.h"

#include <QApplication>
#include <mutex>
#include <stdexcept>

namespace velloq::fonts {

namespace {

constexpr const char* kWindowFamily = "Segoe UI";
constexpr const char* kFallbackFamily = "DejaVu Sans";

struct WindowFont {
  const char* name;
  int points;
  bool bold;
  bool italic;
};
constexpr WindowFont kWindowFonts[] = {
    {"FONT_NORMAL", 12, false, false},
    {"FONT_BOLD", 12, true, false},
    {"FONT_LARGE_BOLD", 14, true, false},
    {"FONT_SMALL_ITALIC", 10, false, true},
};

std::mutex g_mutex;
FontSet g_shared;

}  // namespace

QFont window_font(int points, bool bold, bool italic) {
  QFont f(kWindowFamily, points);
  f.setFamilies({kWindowFamily, kFallbackFamily});
  f.setBold(bold);
  f.setItalic(italic);
  return f;
}

FontSet get_fonts() {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw std::runtime_error("fonts need the application's windows");
  FontSet out;
  for (const WindowFont& s : kWindowFonts)
    out.emplace(s.name, window_font(s.points, s.bold, s.italic));
  return out;
}

void _ensure_fonts_loaded() {
  std::lock_guard lock(g_mutex);
  if (g_shared.count("FONT_NORMAL") && g_shared.count("FONT_BOLD")) return;
  g_shared = get_fonts();
}

std::optional<QFont> shared_font(const std::string& name) {
  std::lock_guard lock(g_mutex);
  auto it = g_shared.find(name);
  if (it == g_shared.end()) return std::nullopt;
  return it->second;
}

}  // namespace velloq::fonts
