#pragma once
// The guide's demonstration videos: the card a step shows for each video (its thumbnail, or a
// text naming the video and its thumbnail until one loads), the preview a click on it opens,
// and the inline player inside the preview.
//
// A click asks the service for the video's record on a worker, and for a cloud-only video also
// downloads it there first; only then does the preview window open (or, when a cloud-only
// video cannot be had, two toasts say so and no window opens). The preview prepares the media
// on a worker of its own and shows the player, or an error view with Retry; a result that
// arrives after the window has gone is dropped (the downloaded file stays for next time).
//
// User-interface thread, except where a function says otherwise.

#include <QImage>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class QWidget;

namespace onboarding {

class GuideWindow;
struct VideoCaches;

// The thumbnail area's height on every card of the guide's steps.
inline constexpr int ONBOARDING_VIDEO_HEIGHT = 112;
inline constexpr int VIDEO_SLOT_TEXT_WRAP = 260;
inline constexpr const char* PREVIEW_FAILED_TOAST = "Could not open preview for";

inline constexpr int THUMB_MAX_W = 900;
inline constexpr int THUMB_MAX_H = 220;
inline constexpr int PREVIEW_WIDTH = 960;
inline constexpr int PREVIEW_HEIGHT = 680;
inline constexpr int PREVIEW_PLAYER_W = 960;
inline constexpr int PREVIEW_PLAYER_H = 540;
inline constexpr int PLAYER_MAX_W = 900;
inline constexpr int PLAYER_MAX_H = 420;
inline constexpr int PLAYER_PROGRESS_MS = 180;
inline constexpr int PLAYER_SLIDER_MAX = 1000;

inline constexpr const char* CLOUD_ONLY_OFFLINE =
    "Internet connection is required to play this cloud-only onboarding video.";
inline constexpr const char* PREVIEW_TITLE_SUFFIX = " - Video Preview";
inline constexpr const char* LOADING_TEXT = "Downloading cloud video...";
inline constexpr const char* RETRYING_TEXT = "Retrying cloud video download...";
inline constexpr const char* CLOUD_ONLY_FAILED =
    "Could not load this cloud video. Check your internet connection and try again.";
inline constexpr const char* CLOUD_FAILED =
    "Could not load this video from cloud. Check your internet connection and try again.";
inline constexpr const char* WORKER_FAILED = "Could not start cloud video download.";
inline constexpr const char* PLAYER_NO_FILE =
    "Video file not found. Rename the file to the expected name or reopen after copying it into "
    "the onboarding folder.";
inline constexpr const char* PLAYER_CLOUD_INLINE =
    "This cloud video could not be opened inline on this Windows build. Click below to open it "
    "in your browser.";
inline constexpr const char* PLAYER_UNAVAILABLE =
    "Embedded video playback is unavailable because OpenCV is not installed in this environment.";

// A clickable card for the video `file_name` titled `title`, a child of `parent` for the caller
// to place. A click opens the preview; when none opens, a warning toast names the file.
QWidget* _video_slot(GuideWindow& guide, QWidget* parent, const std::string& title,
                     const std::string& file_name, int height = ONBOARDING_VIDEO_HEIGHT,
                     int text_wrap = VIDEO_SLOT_TEXT_WRAP);

// Opens the preview window of the video over the guide once its record is known; false when
// no preview can come (the click's warning toast then follows).
bool _open_video_preview(GuideWindow& guide, const std::string& title,
                         const std::string& file_name);

// The video's shipped thumbnail cut to fill exactly max_w x max_h (each at least 1) around its
// centre, Lanczos resampling; cached per window by (path, width, height). Nothing when the
// thumbnail is missing or unreadable.
std::optional<QImage> _load_onboarding_thumb_photo(GuideWindow& guide, const std::string& file_name,
                                                   int max_w = THUMB_MAX_W,
                                                   int max_h = THUMB_MAX_H);

// The player for `media_source` (else the shipped copy of `file_name`), a child of `parent` for
// the caller to place: a message for no source, the browser button for a web address, the
// inline player for a local file.
QWidget* _build_onboarding_video_player(GuideWindow& guide, QWidget* parent,
                                        const std::string& file_name,
                                        const std::string& media_source, int max_w = PLAYER_MAX_W,
                                        int max_h = PLAYER_MAX_H);

// ---- the preview's preparation, as its worker runs it ----

struct PreviewInputs {
  std::string file_name;
  std::optional<std::filesystem::path> shipped;  // the shipped copy, when there is one
  nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
  std::optional<std::filesystem::path> predownloaded;  // a cloud-only video fetched before
  bool refetch_manifest = false;                       // after a Retry
};

struct PreviewOutcome {
  std::string media_source;  // a local path or a web address; empty: nothing to play
  std::string stream_url;
  bool cloud_only = false;
};

// The manifest's stream address (trimmed) and fallback permission (true when missing).
std::string manifest_stream_url(const nlohmann::ordered_json& manifest);
bool manifest_allows_fallback(const nlohmann::ordered_json& manifest);

// Decides what the preview plays. Worker thread; touches no widget.
PreviewOutcome _prepare_onboarding_preview(VideoCaches& caches, const PreviewInputs& inputs);

// Minutes (no leading zero), a colon and two-digit seconds; fractions dropped.
std::string format_video_time(std::int64_t ms);

}  // namespace onboarding
