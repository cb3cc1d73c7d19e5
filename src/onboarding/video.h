#pragma once
// The guide's demonstration videos: the card a step shows for each video (its thumbnail, or a
// text naming the video and its thumbnail until one loads), and the preview a click on it opens.
//
// User-interface thread, except where a function says otherwise.

#include <QString>
#include <string>

class QWidget;

namespace onboarding {

class GuideWindow;

// The thumbnail area's height on every card of the guide's steps.
inline constexpr int ONBOARDING_VIDEO_HEIGHT = 112;
inline constexpr int VIDEO_SLOT_TEXT_WRAP = 260;
inline constexpr const char* PREVIEW_FAILED_TOAST = "Could not open preview for";

// A clickable card for the video `file_name` titled `title`, a child of `parent` for the caller
// to place. A click opens the preview; when none opens, a warning toast names the file.
QWidget* _video_slot(GuideWindow& guide, QWidget* parent, const std::string& title,
                     const std::string& file_name, int height = ONBOARDING_VIDEO_HEIGHT,
                     int text_wrap = VIDEO_SLOT_TEXT_WRAP);

// Opens the preview window of the video over the guide; false when no window opened.
bool _open_video_preview(GuideWindow& guide, const std::string& title,
                         const std::string& file_name);

}  // namespace onboarding
