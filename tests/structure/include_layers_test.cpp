// Every #include under src/ goes down the layer table or stays in its own library: platform,
// core, engine, UI kit, then the features in their order (accounts, pipeline, toolbar, menu), then
// the root. The libraries and their files come from the manifest the build writes
// (src/CMakeLists.txt), so a file moved or added is checked as it is listed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer table, lowest first: a library may include its own headers and those of the
// libraries before it. Features count as layers of their own, in their order.
const std::vector<std::string> LAYER_ORDER = {
    "quorlan_platform", "quorlan_core",     "quorlan_engine",     "quorlan_uikit",
    "quorlan_accounts", "quorlan_pipeline", "quorlan_toolbar",    "quorlan_menu",
    "quorlan_addons",   "quorlan_rewards",  "quorlan_onboarding", "quorlan_app",
    "quorlan",  // the executable: main.cpp
};

// Headers the build generates; any library of the core or above may include them.
const std::set<std::string> GENERATED = {"velloq/version_data.h"};

struct Manifest {
  std::map<std::string, std::string> library_of;  // file (relative to src/) -> library
  std::vector<std::string> files;                 // in listing order
};

// Lines "library: links ... | file file ...", comments start with '#'.
Manifest parse_manifest(const std::string& text) {
  Manifest m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    const auto bar = line.find('|');
    if (colon == std::string::npos || bar == std::string::npos) continue;
    const std::string library = line.substr(0, colon);
    std::istringstream files(line.substr(bar + 1));
    std::string f;
    while (files >> f) {
      m.library_of[f] = library;
      m.files.push_back(f);
    }
  }
  return m;
}

int rank_of(const std::string& library) {
  const auto it = std::find(LAYER_ORDER.begin(), LAYER_ORDER.end(), library);
  return it == LAYER_ORDER.end() ? -1 : static_cast<int>(it - LAYER_ORDER.begin());
}

// Every forbidden edge as "file:line: ...". read(file) gives a listed file's text.
std::vector<std::string> layer_violations(
    const Manifest& m, const std::function<std::optional<std::string>(const std::string&)>& read) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> out;
  for (const std::string& file : m.files) {
    const std::string& library = m.library_of.at(file);
    const int rank = rank_of(library);
    if (rank < 0) {
      out.push_back(file + ": its library " + library + " is not in the layer table");
      continue;
    }
    const auto text = read(file);
    if (!text) {
      out.push_back(file + ": listed but not readable");
      continue;
    }
    std::istringstream in(*text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch match;
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string target = match[1];
      if (GENERATED.count(target)) continue;
      const auto it = m.library_of.find(target);
      const std::string where = file + ":" + std::to_string(n) + ": includes " + target;
      if (it == m.library_of.end()) {
        out.push_back(where + ", which no library lists");
        continue;
      }
      const int target_rank = rank_of(it->second);
      if (target_rank > rank)
        out.push_back(where + " (" + it->second + "), which " + library + " may not use");
    }
  }
  return out;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(IncludeLayers, EveryIncludeUnderSrcFollowsTheLayerTable) {
  const auto manifest_text = read_text(QUORLAN_LAYER_MANIFEST);
  ASSERT_TRUE(manifest_text) << "no manifest at " << QUORLAN_LAYER_MANIFEST;
  const Manifest m = parse_manifest(*manifest_text);
  ASSERT_GT(m.files.size(), 100u);
  const fs::path src = QUORLAN_SOURCE_DIR;
  const auto violations =
      layer_violations(m, [&](const std::string& f) { return read_text(src / f); });
  EXPECT_TRUE(violations.empty()) << join(violations);

  // Every source file belongs to a library, so none escapes the check.
  std::vector<std::string> unlisted;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string rel = fs::relative(entry.path(), src).generic_string();
    if (!m.library_of.count(rel)) unlisted.push_back(rel);
  }
  EXPECT_TRUE(unlisted.empty()) << "files no library lists:\n" << join(unlisted);
}

TEST(IncludeLayers, AWrongWayIncludeIsNamedWithItsFileAndLine) {
  const Manifest m = parse_manifest(
      "quorlan_core: quorlan_platform | core/app.h core/app.cpp\n"
      "quorlan_accounts: quorlan_uikit | accounts/session.cpp\n"
      "quorlan_toolbar: quorlan_pipeline | toolbar/toolbar.h toolbar/toolbar.cpp\n");
  const std::map<std::string, std::string> files = {
      {"core/app.h", "#pragma once\n"},
      {"core/app.cpp", "#include \"core/app.h\"\n#include \"velloq/version_data.h\"\n"},
      // Accounts reaching up into the toolbar, and into a header nobody lists.
      {"accounts/session.cpp",
       "#include \"core/app.h\"\n  #  include \"toolbar/toolbar.h\"\n#include \"menu/menu.h\"\n"},
      {"toolbar/toolbar.h", "#include <QWidget>\n"},
      {"toolbar/toolbar.cpp", "#include \"toolbar/toolbar.h\"\n#include \"core/app.h\"\n"},
  };
  const auto violations =
      layer_violations(m, [&](const std::string& f) -> std::optional<std::string> {
        const auto it = files.find(f);
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
      });
  EXPECT_EQ(violations,
            (std::vector<std::string>{
                "accounts/session.cpp:2: includes toolbar/toolbar.h (quorlan_toolbar), which "
                "quorlan_accounts may not use",
                "accounts/session.cpp:3: includes menu/menu.h, which no library lists"}));
}

}  // namespace
