#pragma once
// The guide's shipped media: finding a file by name in the media folders, and the step image
// box each step shows at its top.
//
// The media folders are velloq/ui/onboarding, then velloq/ui/icons, under the resource folder
// (core/resources.h). A name is found as asked for, else as the first listed file whose
// normalised name equals the normalised name sought. Lookups are cached per guide window,
// misses included, so a redraw touches the disk only for names it has not asked for yet.
//
// User-interface thread only.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velloq/theme.h"

class QWidget;

namespace onboarding {

// How the folder is shown to the user.
inline constexpr std::string_view MEDIA_FOLDER_LABEL = "velloq/ui/onboarding";
inline constexpr int STEP_IMAGE_BOX_HEIGHT = 170;
inline constexpr int STEP_IMAGE_MAX_W = 1920;
inline constexpr int STEP_IMAGE_MAX_H = 340;
inline constexpr int STEP_IMAGE_BOX_BELOW = 12;
inline constexpr const char* STEP_IMAGE_BOX_BG = "#2A3D5A";
inline constexpr const char* STEP_IMAGE_STATUS_FG = "#E5E7EB";
inline constexpr const char* STEP_IMAGE_PATH_FG = "#C7D2FE";

// Trimmed and lower-cased; then, while the outer extension begins with an inner one, the inner
// one is dropped: "Clip.MP4.mp4" -> "clip.mp4", "photo.jp.jpg" -> "photo.jpg",
// "clip.mp4.mov" stays.
std::string _normalize_onboarding_media_name(std::string_view name);

// The media folders, in lookup order.
std::vector<std::filesystem::path> onboarding_media_folders();

// One guide window's lookups: normalised name -> the file, or nothing for a miss.
struct MediaCache {
  std::map<std::string, std::optional<std::filesystem::path>> resolved;
  // The folders to look in; empty means onboarding_media_folders().
  std::vector<std::filesystem::path> folders;
};

// The file for `name`, or nothing (an empty name, or no folder has it); cached.
std::optional<std::filesystem::path> _resolve_onboarding_media_file(MediaCache& cache,
                                                                    std::string_view name);

// The step image box for `file_name`, a child of `parent` for its caller to place (12 px above
// what follows), or nullptr while the setting `onboarding_media_visible` is false.
QWidget* _placeholder(QWidget* parent, const std::string& file_name, MediaCache& cache,
                      const velloq::theme::ColorMap& colors);

}  // namespace onboarding
