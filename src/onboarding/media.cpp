#include "onboarding/media.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

#include "core/app.h"
#include "core/guarded.h"
#include "core/resources.h"
#include "velloq/fonts.h"
#include "velloq/imaging.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string colour(const velloq::theme::ColorMap& c, const char* key, const char* fallback) {
  const auto it = c.find(key);
  return it != c.end() ? it->second : fallback;
}

bool media_visible() {
  core::App* a = core::current();
  if (!a) return true;
  const json v = a->setting("onboarding_media_visible", true);
  return v.is_null() || velloq::utils::truthy(v);
}

// The extension after the last dot of a base name, when the dot is not its first character.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

std::optional<fs::path> find_in(const fs::path& folder, const std::string& name,
                                const std::string& wanted) {
  std::error_code ec;
  const fs::path exact = folder / name;
  if (fs::is_regular_file(exact, ec)) return exact;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec)) entries.push_back(it->path());
  }
  // The listing in name order, so the first match does not depend on the file system.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& p : entries)
    if (_normalize_onboarding_media_name(p.filename().string()) == wanted) return p;
  return std::nullopt;
}

void style_label(QLabel* l, int points, bool bold, const char* fg) {
  l->setFont(velloq::fonts::window_font(points, bold));
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(fg));
}

}  // namespace

std::string _normalize_onboarding_media_name(std::string_view raw) {
  std::string name = velloq::utils::lower_trimmed(raw);
  for (;;) {
    const auto outer_dot = extension_dot(name);
    if (!outer_dot) break;
    const std::string outer = name.substr(*outer_dot + 1);
    const std::string stem = name.substr(0, *outer_dot);
    const auto inner_dot = extension_dot(stem);
    if (!inner_dot) break;
    const std::string inner = stem.substr(*inner_dot + 1);
    if (outer.rfind(inner, 0) != 0) break;
    name = stem.substr(0, *inner_dot) + "." + outer;
  }
  return name;
}

std::vector<fs::path> onboarding_media_folders() {
  const fs::path base = core::_app_resource_base_dir() / "velloq" / "ui";
  return {base / "onboarding", base / "icons"};
}

std::optional<fs::path> _resolve_onboarding_media_file(MediaCache& cache, std::string_view name) {
  const std::string asked = velloq::utils::trim(name);
  if (asked.empty()) return std::nullopt;
  const std::string wanted = _normalize_onboarding_media_name(asked);
  if (const auto hit = cache.resolved.find(wanted); hit != cache.resolved.end()) return hit->second;
  std::optional<fs::path> found;
  try {
    const std::vector<fs::path> folders =
        cache.folders.empty() ? onboarding_media_folders() : cache.folders;
    for (const fs::path& folder : folders) {
      found = find_in(folder, asked, wanted);
      if (found) break;
    }
  } catch (...) {
    found.reset();
  }
  cache.resolved[wanted] = found;
  return found;
}

QWidget* _placeholder(QWidget* parent, const std::string& file_name, MediaCache& cache,
                      const velloq::theme::ColorMap& colors) {
  if (!media_visible()) return nullptr;
  auto* box = new QFrame(parent);
  box->setObjectName("onboarding_step_image");
  box->setFixedHeight(STEP_IMAGE_BOX_HEIGHT);
  box->setStyleSheet(
      QString("#onboarding_step_image { background: %1; border: 1px solid %2; }")
          .arg(STEP_IMAGE_BOX_BG, QString::fromStdString(colour(colors, "border", "#4A4A4A"))));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(1, 1, 1, 1);
  col->setSpacing(0);
  // What does not fit in the box's height is cut off rather than growing the box.
  col->setSizeConstraint(QLayout::SetNoConstraint);
  const std::optional<fs::path> found = _resolve_onboarding_media_file(cache, file_name);
  if (found) {
    core::guarded("step image", [&] {
      const auto image = velloq::imaging::decode_file(*found);
      if (!image || image->isNull()) return;
      const double scale = std::min({1.0, static_cast<double>(STEP_IMAGE_MAX_W) / image->width(),
                                     static_cast<double>(STEP_IMAGE_MAX_H) / image->height()});
      const int w = std::max(1, static_cast<int>(image->width() * scale));
      const int h = std::max(1, static_cast<int>(image->height() * scale));
      const QImage fitted = scale < 1.0 ? velloq::imaging::resize_lanczos(*image, w, h) : *image;
      auto* picture = new QLabel(box);
      picture->setObjectName("onboarding_step_picture");
      picture->setPixmap(QPixmap::fromImage(fitted));
      picture->setAlignment(Qt::AlignCenter);
      picture->setStyleSheet("background: transparent;");
      col->addWidget(picture, 0, Qt::AlignHCenter);
    });
  }
  auto* status = new QLabel(
      QString::fromStdString((found ? "Video ready: " : "Missing video: ") + file_name), box);
  status->setObjectName("onboarding_step_image_status");
  style_label(status, 10, true, STEP_IMAGE_STATUS_FG);
  status->setAlignment(Qt::AlignHCenter);
  col->addWidget(status);
  const std::string path_line =
      found ? "Loaded from " + std::string(MEDIA_FOLDER_LABEL) + "/" + found->filename().string()
            : "Expected path: " + std::string(MEDIA_FOLDER_LABEL) + "/" + file_name;
  auto* path = new QLabel(QString::fromStdString(path_line), box);
  path->setObjectName("onboarding_step_image_path");
  style_label(path, 9, false, STEP_IMAGE_PATH_FG);
  path->setAlignment(Qt::AlignHCenter);
  col->addWidget(path);
  col->addStretch(1);
  return box;
}

}  // namespace onboarding
