#include "addons/style_index/context.h"

#include <QString>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "addons/style_index/text.h"
#include "platform/accessibility.h"
#include "platform/system.h"
#include "platform/windows.h"
#include "velloq/utils.h"

namespace addons::style_index {

namespace {

namespace utils = velloq::utils;

constexpr std::string_view BROWSER_PREFIX = "browser:";
constexpr std::string_view APP_PREFIX = "app:";
// How far up from the focused element the address search climbs toward the window.
constexpr int ADDRESS_CLIMB_MAX = 10;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The first letter upper-cased and the rest lower-cased, by Unicode rules.
std::string capitalized(const std::string& utf8) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  if (s.isEmpty()) return "";
  const qsizetype head = s.at(0).isHighSurrogate() && s.size() > 1 ? 2 : 1;
  return (s.left(head).toUpper() + s.mid(head).toLower()).toStdString();
}

// A file name without its extension (the part from the last dot; a name that is all leading
// dots before it keeps it).
std::string without_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  if (name.find_first_not_of('.') >= dot) return name;
  return name.substr(0, dot);
}

// The host of the first hint word the lower-cased title holds.
std::optional<std::string_view> hinted_host(std::string_view title_lower) {
  for (const auto& [word, host] : TITLE_DOMAIN_HINTS)
    if (contains(title_lower, word)) return host;
  return std::nullopt;
}

// A text that reads as an address: one that holds a dot and is longer than four characters,
// trimmed. A text with blanks inside is a field's own contents (a sentence), never an address.
std::optional<std::string> address_like(const std::optional<std::string>& value) {
  if (!value || !contains(*value, ".") || utils::code_point_length(*value) <= 4)
    return std::nullopt;
  std::string t = utils::trim(*value);
  if (t.find_first_of(" \t\r\n\f\v") != std::string::npos) return std::nullopt;
  return t;
}

// The address shown in the process's window: the focused element's own text when it reads as
// one, else the first editable field among the direct children of the element that stands for
// the window (the focused element's ancestor just below the desktop's root, at most ten steps
// up from its parent).
std::string address_in_tree(platform::AccessibleTree& tree, long pid) {
  const platform::AccessibleNode focused = tree.focused(pid);
  if (!focused) return "";
  if (auto v = address_like(tree.text(focused))) return *v;
  platform::AccessibleNode node = tree.parent(focused);
  if (!node) return "";
  for (int i = 0; i < ADDRESS_CLIMB_MAX; ++i) {
    const platform::AccessibleNode up = tree.parent(node);
    if (!up || tree.is_root(up)) break;
    node = up;
  }
  for (platform::AccessibleNode child : tree.children(node)) {
    if (!tree.is_edit(child)) continue;
    if (auto v = address_like(tree.text(child))) return *v;
  }
  return "";
}

std::string _browser_url_via_uia(long pid) {
  // The look may outlive this call when it runs out of time; what it finds stays with it.
  auto found = std::make_shared<std::string>();
  const bool in_time = platform::accessibility().run(
      [found, pid](platform::AccessibleTree& tree) { *found = address_in_tree(tree, pid); },
      ADDRESS_LOOK_LIMIT);
  return in_time ? *found : "";
}

// The process's executable file name, upper-cased; "" when it cannot be read.
std::string _pid_to_exe(long pid) {
  const auto path = platform::system().process_executable(pid);
  if (!path) return "";
  return to_upper(path->filename().string());
}

// The browser a stem names, for the stem test.
std::optional<std::string> browser_of_stem(const std::string& stem) {
  std::string_view s = stem;
  for (const auto& [alias, browser] : LINUX_BROWSER_STEM_ALIASES)
    if (s == alias) s = browser;
  if (std::find(BROWSER_STEMS.begin(), BROWSER_STEMS.end(), s) == BROWSER_STEMS.end())
    return std::nullopt;
  return std::string(s);
}

std::string detect() {
  const auto fg = platform::windows().foreground();
  if (!fg || fg->pid <= 0) return "";
  const long pid = fg->pid;
  const std::string name = _pid_to_exe(pid);
  const auto title_lower = [&] { return to_lower(first_chars(fg->title, WINDOW_TITLE_MAX_CHARS)); };

  if (!name.empty()) {
    const auto browser = browser_of_stem(to_lower(without_extension(name)));
    if (!browser) return std::string(APP_PREFIX) + name;
    if (const std::string url = _browser_url_via_uia(pid); !url.empty()) {
      if (const std::string host = _url_to_domain(url); !host.empty())
        return std::string(BROWSER_PREFIX) + host;
    }
    if (auto host = hinted_host(title_lower()))
      return std::string(BROWSER_PREFIX) + std::string(*host);
    return std::string(BROWSER_PREFIX) + *browser;
  }

  // The process could not be read: only a browser's own name in the title tells anything.
  const std::string title = title_lower();
  const auto marker = std::find_if(BROWSER_TITLE_MARKERS.begin(), BROWSER_TITLE_MARKERS.end(),
                                   [&](std::string_view m) { return contains(title, m); });
  if (marker == BROWSER_TITLE_MARKERS.end()) return "";
  if (auto host = hinted_host(title)) return std::string(BROWSER_PREFIX) + std::string(*host);
  const auto blank = marker->rfind(' ');
  return std::string(BROWSER_PREFIX) +
         std::string(blank == std::string_view::npos ? *marker : marker->substr(blank + 1));
}

}  // namespace

std::string get_current_context_key() {
  try {
    return detect();
  } catch (...) {
    return "";
  }
}

std::string _url_to_domain(const std::string& url) {
  std::string s = to_lower(utils::trim(url));
  for (std::string_view scheme : {"https://", "http://", "ftp://"}) {
    if (starts_with(s, scheme)) {
      s.erase(0, scheme.size());
      break;
    }
  }
  for (char stop : {'/', '?', '#', ':'}) s = s.substr(0, s.find(stop));
  return s;
}

std::string _app_family(const std::string& key) {
  if (starts_with(key, BROWSER_PREFIX)) return "family:browser";
  if (starts_with(key, APP_PREFIX)) return "family:app";
  return "";
}

std::string context_key_label(const std::string& key) {
  if (starts_with(key, BROWSER_PREFIX)) {
    const std::string host = key.substr(BROWSER_PREFIX.size());
    for (const auto& [h, label] : CONTEXT_DOMAIN_LABELS)
      if (host == h) return std::string(label);
    std::string name = starts_with(host, "www.") ? host.substr(4) : host;
    name = capitalized(name.substr(0, name.find('.')));
    return name.empty() ? host : name;
  }
  if (starts_with(key, APP_PREFIX)) {
    const std::string lowered = to_lower(key.substr(APP_PREFIX.size()));
    std::string name;
    for (std::size_t at = 0; at < lowered.size();) {
      if (lowered.compare(at, 4, ".exe") == 0) {
        at += 4;
      } else {
        name += lowered[at++];
      }
    }
    for (const auto& [stem, label] : CONTEXT_EXE_LABELS)
      if (starts_with(name, stem)) return std::string(label);
    std::replace(name.begin(), name.end(), '.', ' ');
    return capitalized(name);
  }
  if (key.empty()) return "Unknown";
  return key;
}

}  // namespace addons::style_index
