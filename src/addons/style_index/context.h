#pragma once
// The writing context of the style memory: which website or desktop program the user is
// writing in, as a key that tags every recorded pair, and its display name.
//
// Key forms: "browser:" and the lower-case host of the site in the foreground browser;
// "browser:" and a browser name when the site cannot be told; "app:" and the upper-case
// executable file name of the foreground program; "" when nothing can be told.
//
// The detection reads the foreground window's process and title and, for a browser, the
// address shown in it through the accessibility tree (bounded in time); it never fails and
// must run before anything moves the focus.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace addons::style_index {

using Row = std::pair<std::string_view, std::string_view>;

// ---- the detection and label tables, used in the order given ----

// Executable stems that are browsers.
inline constexpr std::array<std::string_view, 7> BROWSER_STEMS = {
    "chrome", "msedge", "firefox", "brave", "opera", "vivaldi", "chromium"};

// Linux builds of two of those browsers run under other executable names; for the stem test
// they count as the browser itself.
inline constexpr std::array<Row, 2> LINUX_BROWSER_STEM_ALIASES = {{
    {"firefox-esr", "firefox"},
    {"vivaldi-bin", "vivaldi"},
}};

// A word looked for in the lower-cased window title, and the host of the site it stands for:
// the host that keys the same service's row in CONTEXT_DOMAIN_LABELS.
inline constexpr std::array<Row, 17> TITLE_DOMAIN_HINTS = {{
    {"google docs", "docs.google.com"},
    {"google sheets", "sheets.google.com"},
    {"google slides", "slides.google.com"},
    {"gmail", "gmail.com"},
    {"google drive", "drive.google.com"},
    {"notion", "notion.so"},
    {"linkedin", "linkedin.com"},
    {"twitter", "x.com"},
    {"facebook", "facebook.com"},
    {"instagram", "instagram.com"},
    {"github", "github.com"},
    {"medium", "medium.com"},
    {"trello", "trello.com"},
    {"asana", "asana.com"},
    {"monday.com", "monday.com"},
    {"basecamp", "basecamp.com"},
    {"discord", "discord.com"},
}};

// Browser names in window titles, for a browser whose executable could not be read.
inline constexpr std::array<std::string_view, 7> BROWSER_TITLE_MARKERS = {
    "google chrome", "chrome beta", "microsoft edge", "mozilla firefox",
    "opera",         "brave",       "vivaldi"};

// An exact host and its display label.
inline constexpr std::array<Row, 24> CONTEXT_DOMAIN_LABELS = {{
    {"gmail.com", "Gmail"},
    {"mail.google.com", "Gmail"},
    {"docs.google.com", "Google Docs"},
    {"sheets.google.com", "Google Sheets"},
    {"slides.google.com", "Google Slides"},
    {"drive.google.com", "Google Drive"},
    {"notion.so", "Notion"},
    {"app.slack.com", "Slack (Web)"},
    {"linkedin.com", "LinkedIn"},
    {"outlook.live.com", "Outlook Web"},
    {"outlook.office.com", "Outlook Web"},
    {"x.com", "X / Twitter"},
    {"twitter.com", "Twitter"},
    {"facebook.com", "Facebook"},
    {"instagram.com", "Instagram"},
    {"discord.com", "Discord (Web)"},
    {"teams.microsoft.com", "Teams (Web)"},
    {"github.com", "GitHub"},
    {"medium.com", "Medium"},
    {"wordpress.com", "WordPress"},
    {"trello.com", "Trello"},
    {"asana.com", "Asana"},
    {"monday.com", "monday.com"},
    {"basecamp.com", "Basecamp"},
}};

// An executable stem and its display label; a name matches a row it equals or begins with.
inline constexpr std::array<Row, 14> CONTEXT_EXE_LABELS = {{
    {"winword", "Word"},
    {"excel", "Excel"},
    {"powerpnt", "PowerPoint"},
    {"outlook", "Outlook"},
    {"onenote", "OneNote"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"teams", "Teams"},
    {"telegram", "Telegram"},
    {"notepad", "Notepad"},
    {"code", "VS Code"},
    {"chrome", "Chrome"},
    {"msedge", "Edge"},
    {"firefox", "Firefox"},
}};

// How long the look at a browser's accessibility tree may take before the detection goes on
// without the address.
inline constexpr std::chrono::milliseconds ADDRESS_LOOK_LIMIT{100};
// Window titles are read up to this many characters.
inline constexpr std::size_t WINDOW_TITLE_MAX_CHARS = 511;

// The key of the foreground window; "" on any trouble. Runs on its caller's thread.
std::string get_current_context_key();

// The display name of a key: a site's label or its name, a program's label or its name,
// "Unknown" for the empty key; any other text is its own label.
std::string context_key_label(const std::string& key);

// "family:browser" for site and browser keys, "family:app" for program keys, else "".
std::string _app_family(const std::string& key);

// The lower-case host of an address: without its scheme, path, query, fragment and port.
std::string _url_to_domain(const std::string& url);

}  // namespace addons::style_index
