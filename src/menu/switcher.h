#pragma once
// The section switcher and the sidebar rows. The menu shows one section at a time in its
// section canvas; every way of changing it goes through the switcher of the current build
// (published on the window as _navigate_to_section): it hides the old section, shows the new
// one at its top, highlights its row, sets the banner title, runs the section's entry steps (the
// Activity section's direct usage fetch and 45-second poll, the Features list rebuild, the
// About section's release notes and update check) and starts per-visit timers that die as soon
// as the user moves on (the next switch, even back to the same section, silences them).
//
// User-interface thread only, except the direct usage fetch's worker, which only calls the
// service and hands the reply back.

#include <QFrame>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounts/account_cache.h"
#include "core/scheduler.h"
#include "menu/menu_window.h"
#include "menu/shell.h"

namespace menu {

using json = nlohmann::ordered_json;

inline constexpr double USAGE_FETCH_SPACING_S = 8.0;
inline constexpr int USAGE_POLL_MS = 45000;
inline constexpr double USAGE_FORCE_TOP_S = 2.5;
inline constexpr int USAGE_REFRESH_DONE_REBUILD_MS = 60;

// Shows a section of the build; false when it asked for a rebuild of the menu instead.
bool _show_section(const std::shared_ptr<MenuBuildContext>& ctx, const std::string& key);

// A timer of one switch: runs `callback` once after `ms` (negative counts as 0) on the
// user-interface thread, only while that switch is current (the window's generation, unless it
// was 0, and its open section are still those of the switch). Failures of the callback are
// swallowed. The timer's id, or 0 when it cannot be scheduled.
core::TaskId _section_after(MenuWindow* win, std::uint64_t generation, const std::string& key,
                            int ms, std::function<void()> callback);

// The sidebar's navigation row of a section, entered into the build's nav_items.
void _make_nav_item(const std::shared_ptr<MenuBuildContext>& ctx, const std::string& key,
                    const QString& text, const std::string& icon_key);
// An action row (Logout, Exit) in `parent`: a click runs the command and then closes the menu,
// also when the command failed (the failure is logged at error level).
QFrame* _make_sidebar_action(const std::shared_ptr<MenuBuildContext>& ctx, QWidget* parent,
                             const QString& text, const std::string& icon_key,
                             std::function<void()> command);

// The signature of a list of usage rows (anything else counts as an empty list): the count,
// the newest time stamp in whole seconds, and timestamp|action|source|gpt_model|credits_used
// of the first 200 rows, joined by "||"; "0" when it cannot be formed.
std::string _usage_sig(const json& rows);

// The Activity section's direct usage fetch for one visit (at most one per 8 s per window).
void _usage_fetch_from_backend_once(MenuWindow* win, int visit);
// Applies a direct fetch's reply for `token` (user-interface thread): the cache is written only
// while that token is still the signed-in one and the one the cache belongs to.
void apply_usage_reply(MenuWindow* win, int visit, const std::string& token,
                       const std::optional<accounts::cache::UsageFetch>& reply);
// Whether the Activity visit `visit` is still the open one.
bool usage_visit_alive(const MenuWindow* win, int visit);

}  // namespace menu
