#pragma once
// The guide's last three steps: Playground (the demonstration of each mode), App Areas (where
// the menu's sections are) and You Are Ready (links to pages of the product site and the
// footer's Finish). They keep no state and change no setting; their cards open the video
// previews, and the finish step's links open the product site in the default browser.
//
// User-interface thread only.

#include <string>

class QVBoxLayout;
class QWidget;

namespace onboarding {

class GuideWindow;

inline constexpr const char* READY_CLOSING_LINE = "Made with love for better writing";

struct TourCard {
  const char* key;
  const char* title;
  const char* description;
};
// The Playground's modes: the video of each is "onboarding_video_mode_" + key + ".mp4".
inline constexpr TourCard PLAYGROUND_MODES[] = {
    {"fast", "Fast", "Quick polished rewrite for speed."},
    {"smart", "Smart", "Balanced clarity and tone improvements."},
    {"manual", "Manual", "Keeps your style with gentle cleanup."},
    {"click", "Click Trigger", "Run AI when you click on the toolbar."},
    {"inline", "Inline Trigger", "Trigger AI while typing shortcuts."},
};
// The App Areas: the video of each is "onboarding_video_area_" + key + ".mp4".
inline constexpr TourCard APP_AREAS[] = {
    {"my_plan", "My Plan", "Check your plan and the credits you have left."},
    {"activity", "Activity", "Review enhancements and usage."},
    {"account", "Account", "Update your profile, password and preferences."},
    {"help", "Help", "Support and Guide & Setup restart."},
    {"about", "About", "Version and app information."},
};
// The finish step's links: the page's path under the product site ("" is its home page).
inline constexpr TourCard READY_LINKS[] = {
    {"", "Website", "Official site"},
    {"/roadmap", "Roadmap", "Upcoming features"},
    {"/help-center", "Help Center", "Guides and FAQs"},
    {"/about", "About", "About Quorlan"},
};

// The address a finish-step link opens: the product site (the setting `legal_site_url`) with
// the page's path.
std::string ready_link_url(const std::string& path);

void render_playground_step(GuideWindow& guide, QWidget* page, QVBoxLayout* column);
void render_areas_step(GuideWindow& guide, QWidget* page, QVBoxLayout* column);
void render_ready_step(GuideWindow& guide, QWidget* page, QVBoxLayout* column);

}  // namespace onboarding
