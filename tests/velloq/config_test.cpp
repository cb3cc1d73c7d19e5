// The settings store: paths, first-run defaults, loading of unusable files, and the merge,
// format and failure rules of saving.

#include "velloq/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

namespace config = velloq::config;
namespace fs = std::filesystem;
using json = config::json;
using testsupport::ConfigSandbox;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

const std::vector<std::string> kFirstRunKeys = {
    "shortcut", "theme",      "user_token", "last_user_token", "backend_url", "addons",
    "pinned",   "minimalist", "last_pos_x", "last_pos_y",      "pin_corner",  "mode",
};

const std::vector<std::string> kRegistryOrder = {
    "custom_brand_icon", "budget_guardrail", "language_translation",   "cloud_llm",
    "custom_api_key",    "local_llm",        "privacy_shield",         "personal_style_index",
    "smart_word_guard",  "inline_trigger",   "force_enhance_language", "translate_while_enhancing",
};

std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string captured(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

json read_json(const fs::path& p) {
  return json::parse(read_file(p));
}

std::set<std::string> folder_entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// ---- paths ----

struct PathCase {
  const char* name;
  enum { AppdataNested, AppdataEmpty, AppdataUnset } appdata;
  bool home_has_dot_config;
  const char* expected_under;  // relative to the temporary root
};

TEST(ConfigPaths, FolderFollowsAppdataThenDotConfigThenHome) {
  const std::vector<PathCase> cases = {
      {"APPDATA with missing parents", PathCase::AppdataNested, true, "appdata/deep/Quorlan"},
      {"APPDATA empty, ~/.config exists", PathCase::AppdataEmpty, true, "home/.config/Quorlan"},
      {"APPDATA unset, no ~/.config", PathCase::AppdataUnset, false, "home/Quorlan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    fs::create_directories(root.path() / "home");
    if (c.home_has_dot_config) fs::create_directories(root.path() / "home" / ".config");
    ScopedEnv home("HOME", (root.path() / "home").string());
    std::optional<std::string> appdata;
    if (c.appdata == PathCase::AppdataNested) appdata = (root.path() / "appdata" / "deep").string();
    if (c.appdata == PathCase::AppdataEmpty) appdata = "";
    ScopedEnv appdata_env("APPDATA", appdata);

    const std::string out = captured([] { config::init_paths(); });

    const fs::path expected = root.path() / c.expected_under;
    EXPECT_EQ(config::config_dir(), expected);
    EXPECT_EQ(config::SETTINGS_FILE(), expected / "settings.json");
    EXPECT_EQ(config::LOG_FILE(), expected / "app.log");
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(mode_of(expected), 0700u);
    EXPECT_EQ(out, "Using settings file: " + (expected / "settings.json").string() + "\n");
  }
}

TEST(ConfigPaths, LocalDataFolderFollowsLocalappdataThenXdgDataHomeThenHome) {
  struct Case {
    const char* name;
    std::optional<std::string> local, xdg;  // relative to the case's folder ("/" keeps it as is)
    std::string expected_under;
  };
  const std::vector<Case> cases = {
      {"LOCALAPPDATA set", "local", "xdg", "local/Quorlan"},
      {"LOCALAPPDATA empty", "", "xdg", "xdg/Quorlan"},
      {"XDG_DATA_HOME only", std::nullopt, "xdg", "xdg/Quorlan"},
      {"XDG_DATA_HOME relative", std::nullopt, "/relative/data", "home/.local/share/Quorlan"},
      {"neither", std::nullopt, std::nullopt, "home/.local/share/Quorlan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const auto under = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (!v || v->empty()) return v;
      if (v->front() == '/') return v->substr(1);  // a relative path
      return (root.path() / *v).string();
    };
    ScopedEnv home("HOME", (root.path() / "home").string());
    ScopedEnv local("LOCALAPPDATA", under(c.local));
    ScopedEnv xdg("XDG_DATA_HOME", under(c.xdg));
    EXPECT_EQ(config::local_data_dir(), root.path() / c.expected_under);
    EXPECT_FALSE(fs::exists(root.path() / c.expected_under)) << "the rule creates nothing";
  }
}

// ---- loading ----

TEST(ConfigLoad, FreshInstallGivesFirstRunDefaultsAndWritesNothing) {
  ConfigSandbox sandbox;
  const json s = config::load_settings();

  EXPECT_EQ(keys_of(s), kFirstRunKeys);
  EXPECT_EQ(s["shortcut"], "ctrl+c+c");
  EXPECT_EQ(s["theme"], "dark");
  EXPECT_EQ(s["user_token"], "");
  EXPECT_EQ(s["last_user_token"], "");
  EXPECT_EQ(s["backend_url"], config::DEFAULT_BACKEND_URL);
  EXPECT_EQ(s["pinned"], false);
  EXPECT_EQ(s["minimalist"], false);
  EXPECT_TRUE(s["last_pos_x"].is_null());
  EXPECT_TRUE(s["last_pos_y"].is_null());
  EXPECT_EQ(s["pin_corner"], "bottom_right");
  EXPECT_EQ(s["mode"], "fast");
  EXPECT_EQ(keys_of(s["addons"]), kRegistryOrder);
  for (const auto& [key, on] : s["addons"].items()) EXPECT_EQ(on, false) << key;

  EXPECT_TRUE(folder_entries(sandbox.dir()).empty()) << "loading must not create files";

  json live = s;
  config::save_settings(live);
  EXPECT_EQ(read_json(sandbox.settings_file()), s);
  EXPECT_EQ(mode_of(sandbox.settings_file()), 0600u);
  EXPECT_EQ(mode_of(sandbox.dir()), 0700u);
  EXPECT_EQ(folder_entries(sandbox.dir()), std::set<std::string>{"settings.json"});
}

TEST(ConfigLoad, UnusableFileGivesDefaultsAndIsKeptBesideWhenTheNextSaveReplacesIt) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"JSON list", "[1, 2, 3]"},
      {"not JSON", "theme = dark\n"},
      {"empty file", ""},
      {"cut-off object", "{\"theme\": \"light\", \"user_tok"},
      {"JSON text value", "\"settings\""},
      {"invalid UTF-8", "{\"theme\": \"\xff\xfe\"}"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ConfigSandbox sandbox;
    sandbox.write_settings_text(text);
    const fs::path corrupt = sandbox.dir() / "settings.json.corrupt";

    json live;
    const std::string out = captured([&] { live = config::load_settings(); });
    EXPECT_EQ(out, "Error reading settings file " + sandbox.settings_file().string() +
                       ". Using defaults.\n");
    EXPECT_EQ(live, config::make_default_settings());
    EXPECT_EQ(sandbox.read_settings_text(), text) << "loading leaves the file alone";
    EXPECT_FALSE(fs::exists(corrupt));

    live["theme"] = "light";
    config::save_settings(live);
    EXPECT_EQ(read_json(sandbox.settings_file())["theme"], "light");
    ASSERT_TRUE(fs::exists(corrupt));
    EXPECT_EQ(read_file(corrupt), text);
    EXPECT_EQ(mode_of(corrupt), 0600u);

    // A later unusable file replaces the kept copy; saving over a good file keeps nothing new.
    sandbox.write_settings_text("[\"newer\"]");
    captured([&] { live = config::load_settings(); });
    config::save_settings(live);
    EXPECT_EQ(read_file(corrupt), "[\"newer\"]");
    config::save_settings(live);
    EXPECT_EQ(read_file(corrupt), "[\"newer\"]");
    EXPECT_EQ(folder_entries(sandbox.dir()),
              (std::set<std::string>{"settings.json", "settings.json.corrupt"}));
  }
}

std::string nested(std::size_t levels) {
  return "{\"theme\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// Files that must not stop a start: each loads as the first-run defaults at once, and the next
// save replaces it, keeping a regular file beside it byte for byte.
TEST(ConfigLoad, HostileFilesLoadAsDefaultsAndAreSetAsideWhenRegular) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& file)> make;
    bool set_aside;
  };
  const std::vector<Case> cases = {
      {"valid JSON nested 200,000 deep", [](const fs::path& f) { write_file(f, nested(200000)); },
       true},
      {"valid JSON nested 20,000 deep", [](const fs::path& f) { write_file(f, nested(20000)); },
       true},
      {"one level deeper than the bound",
       [](const fs::path& f) { write_file(f, nested(config::MAX_SETTINGS_DEPTH)); }, true},
      {"a 20 MB file",
       [](const fs::path& f) {
         write_file(f, "{\"theme\": \"" + std::string(20'000'000, 'a') + "\"}");
       },
       true},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
      {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigSandbox sandbox;
    const fs::path file = sandbox.settings_file();
    const fs::path corrupt = sandbox.dir() / "settings.json.corrupt";
    c.make(file);
    const bool regular = fs::is_regular_file(fs::symlink_status(file));
    const std::string before = regular ? read_file(file) : std::string();

    json live;
    const std::string out = captured([&] { live = config::load_settings(); });
    EXPECT_EQ(out, "Error reading settings file " + file.string() + ". Using defaults.\n");
    EXPECT_EQ(live, config::make_default_settings());
    EXPECT_THROW(config::read_settings_file(), std::runtime_error);

    config::save_settings(live);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_LT(fs::file_size(file), 4096u);
    EXPECT_EQ(read_json(file), live);
    EXPECT_EQ(fs::exists(fs::symlink_status(corrupt)), c.set_aside);
    if (c.set_aside) {
      EXPECT_TRUE(read_file(corrupt) == before) << "kept byte for byte";
    }
  }
  // Exactly at the bound still loads.
  ConfigSandbox sandbox;
  write_file(sandbox.settings_file(), nested(config::MAX_SETTINGS_DEPTH - 1));
  EXPECT_TRUE(config::load_settings()["theme"].is_array());
}

TEST(ConfigFormat, DeepValueIsWrittenAboutAsLargeAsItsCompactForm) {
  ConfigSandbox sandbox;
  json deep = json::array();
  for (int i = 0; i < 5000; ++i) deep = json::array({std::move(deep)});
  json live = config::load_settings();
  live["theme"] = deep;
  config::save_settings(live);
  const std::size_t compact = live.dump().size();
  const std::size_t written = fs::file_size(sandbox.settings_file());
  EXPECT_LT(written, compact + 2000) << "compact " << compact << " bytes";
  // The first levels keep the two-space layout; the file still reads as the same value.
  const std::string text = sandbox.read_settings_text();
  EXPECT_NE(text.find("\n  \"theme\": [\n    [\n      ["), std::string::npos);
  const json back = json::parse(text);
  EXPECT_EQ(back.dump().size(), compact);
  EXPECT_TRUE(back == live);
}

TEST(ConfigLoad, LeftoverTemporaryFilesAreRemovedAtLoadAndNothingElseIs) {
  ConfigSandbox sandbox;
  sandbox.write_settings_text(R"({"theme": "light", "custom": [1, 2]})");
  write_file(sandbox.dir() / ".settings.x.tmp", "{\"theme\": \"da");
  write_file(sandbox.dir() / ".settings.Ab12Cd.tmp", "");
  // Names that only look alike, and a folder of the temporary pattern, stay.
  write_file(sandbox.dir() / "settings.tmp", "keep");
  write_file(sandbox.dir() / ".settings.x.tmp.bak", "keep");
  fs::create_directory(sandbox.dir() / ".settings.dir.tmp");

  json live = config::load_settings();
  EXPECT_EQ(live["theme"], "light");
  EXPECT_EQ(live["custom"], json::array({1, 2}));
  EXPECT_EQ(folder_entries(sandbox.dir()),
            (std::set<std::string>{"settings.json", "settings.tmp", ".settings.x.tmp.bak",
                                   ".settings.dir.tmp"}));

  live["theme"] = "dark";
  config::save_settings(live);
  EXPECT_EQ(read_json(sandbox.settings_file())["theme"], "dark");
  EXPECT_EQ(folder_entries(sandbox.dir()),
            (std::set<std::string>{"settings.json", "settings.tmp", ".settings.x.tmp.bak",
                                   ".settings.dir.tmp"}))
      << "a save leaves no temporary file of its own";
}

TEST(ConfigLoad, AddressAndTokensAreTrimmedInTheMapAndStoredTrimmedByTheNextSave) {
  ConfigSandbox sandbox;
  sandbox.write_settings_text(
      R"({"backend_url": "https://b.example/api  ", "user_token": "  tok\t", "last_user_token": " old "})");

  json live = config::load_settings();
  EXPECT_EQ(live["backend_url"], "https://b.example/api");
  EXPECT_EQ(live["user_token"], "tok");
  EXPECT_EQ(live["last_user_token"], "old");
  // The module's address takes the stored text as it is; the save below trims it.
  EXPECT_EQ(config::BACKEND_URL(), "https://b.example/api  ");
  EXPECT_EQ(read_json(sandbox.settings_file())["user_token"], "  tok\t")
      << "loading trims the map only";

  config::save_settings(live);
  const json file = read_json(sandbox.settings_file());
  EXPECT_EQ(file["backend_url"], "https://b.example/api");
  EXPECT_EQ(file["user_token"], "tok");
  EXPECT_EQ(file["last_user_token"], "old");
  EXPECT_EQ(config::BACKEND_URL(), "https://b.example/api");
}

// ---- saving ----

TEST(ConfigSave, EmptyStoredAddressIsSavedAsTheCurrentAddress) {
  for (const char* stored : {"", "   "}) {
    SCOPED_TRACE(std::string("stored '") + stored + "'");
    ConfigSandbox sandbox;
    sandbox.write_settings_text(json({{"backend_url", stored}}).dump());
    config::set_BACKEND_URL("https://current.example");
    json live = config::load_settings();
    EXPECT_EQ(config::BACKEND_URL(), "https://current.example")
        << "an empty address is not adopted";
    config::save_settings(live);
    EXPECT_EQ(read_json(sandbox.settings_file())["backend_url"], "https://current.example");
    EXPECT_EQ(live["backend_url"], "https://current.example");
  }
  // A caller's address that is not text is replaced the same way.
  for (const json& value : {json(nullptr), json(8080)}) {
    SCOPED_TRACE(value.dump());
    ConfigSandbox sandbox;
    config::set_BACKEND_URL("https://current.example");
    json live = {{"backend_url", value}};
    config::save_settings(live);
    EXPECT_EQ(read_json(sandbox.settings_file())["backend_url"], "https://current.example");
    EXPECT_EQ(config::BACKEND_URL(), "https://current.example");
  }
}

TEST(ConfigSave, MergeKeepsFileOrderDropsRemovedKeysAndStoresModeType) {
  ConfigSandbox sandbox;
  sandbox.write_settings_text(R"({
    "zeta": 1,
    "theme": "light",
    "toasts_enabled": true,
    "stale_key": "x",
    "addons_config": {"cloud_llm": {"model": "m"}},
    "addons": {"file_only_addon": true, "cloud_llm": true},
    "alpha": 2
  })");
  json live = config::load_settings();
  for (const char* removed : {"toasts_enabled", "stale_key", "addons_config"}) live.erase(removed);
  live["addons"] = {{"cloud_llm", false}, {"local_llm", true}};
  live["new_b"] = "b";
  live["new_a"] = "a";
  live["mode"] = {{"type", "smart"}, {"smart_select", true}};

  config::save_settings(live);
  const json file = read_json(sandbox.settings_file());

  std::vector<std::string> expected_order = {"zeta", "theme", "addons", "alpha"};
  for (const auto& k : kFirstRunKeys) {
    if (k != "theme" && k != "addons")
      expected_order.push_back(k);  // completed at load, new to the file
  }
  expected_order.push_back("new_b");
  expected_order.push_back("new_a");
  EXPECT_EQ(keys_of(file), expected_order);
  EXPECT_EQ(file["addons"],
            json({{"file_only_addon", true}, {"cloud_llm", false}, {"local_llm", true}}));
  EXPECT_EQ(file["mode"], "smart");
  EXPECT_EQ(live, file) << "the caller's map holds exactly what was written";

  // A caller that lacks first-run keys gets them back with their first-run values.
  json sparse = {{"alpha", 3}};
  config::save_settings(sparse);
  const json again = read_json(sandbox.settings_file());
  EXPECT_EQ(sparse, again);
  EXPECT_FALSE(again.contains("zeta"));
  EXPECT_EQ(again["alpha"], 3);
  EXPECT_EQ(again["theme"], "dark");
  EXPECT_EQ(again["addons"]["file_only_addon"], true);
  EXPECT_EQ(again["addons"]["cloud_llm"], false)
      << "a first-run add-on value is laid over the stored one";
}

TEST(ConfigSave, AddonsAreLaidOverTheStoredMapEntryByEntry) {
  struct Case {
    const char* name;
    const char* stored_file;
    json caller_addons;
    json expected;
  };
  const std::vector<Case> cases = {
      {"both maps",
       R"({"addons": {"a": true, "b": true}})",
       {{"b", false}, {"c", true}},
       {{"a", true}, {"b", false}, {"c", true}}},
      {"stored not a map", R"({"addons": "junk"})", {{"b", false}}, {{"b", false}}},
      {"stored missing", R"({"theme": "dark"})", {{"x", true}}, {{"x", true}}},
      {"caller not a map", R"({"addons": {"a": true}})", "off", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigSandbox sandbox;
    sandbox.write_settings_text(c.stored_file);
    json live = {{"addons", c.caller_addons}};
    config::save_settings(live);
    EXPECT_EQ(read_json(sandbox.settings_file())["addons"], c.expected);
    EXPECT_EQ(live["addons"], c.expected);
  }
}

TEST(ConfigSave, ModeRecordIsStoredAsItsType) {
  const std::vector<std::pair<json, json>> cases = {
      {{{"type", "smart"}, {"smart_select", true}}, "smart"},
      {{{"smart_select", false}}, "fast"},
      {"manual", "manual"},
  };
  for (const auto& [mode, stored] : cases) {
    SCOPED_TRACE(mode.dump());
    ConfigSandbox sandbox;
    json live = config::load_settings();
    live["mode"] = mode;
    config::save_settings(live);
    EXPECT_EQ(read_json(sandbox.settings_file())["mode"], stored);
    EXPECT_EQ(live["mode"], stored);
  }
}

TEST(ConfigSave, ValueThatCannotBeWrittenLeavesFileMapAndAddressUnchanged) {
  ConfigSandbox sandbox;
  json live = config::load_settings();
  live["theme"] = "light";
  config::save_settings(live);
  const std::string before_file = sandbox.read_settings_text();
  const std::string before_address = config::BACKEND_URL();

  live["backend_url"] = "https://elsewhere.example";
  live["nickname"] = "bad \xff byte";
  const json before_map = live;

  const std::string out = captured([&] { config::save_settings(live); });
  EXPECT_EQ(out.rfind("Error saving settings: ", 0), 0u) << out;
  EXPECT_NE(out.find("UTF-8"), std::string::npos) << out;
  EXPECT_EQ(live, before_map);
  EXPECT_EQ(sandbox.read_settings_text(), before_file);
  EXPECT_EQ(config::BACKEND_URL(), before_address)
      << "the address changes only with a written file";
  EXPECT_EQ(folder_entries(sandbox.dir()), std::set<std::string>{"settings.json"});
}

TEST(ConfigSave, NonMapArgumentRewritesTheStoredMapCompletedAndCleaned) {
  ConfigSandbox sandbox;
  sandbox.write_settings_text(
      R"({"custom": 1, "user_token": " t ", "mode": {"type": "manual"}, "backend_url": " "})");
  config::set_BACKEND_URL("https://current.example");
  json not_a_map = json::array({1, 2});

  config::save_settings(not_a_map);
  EXPECT_EQ(not_a_map, json::array({1, 2}));
  const json file = read_json(sandbox.settings_file());
  std::vector<std::string> expected_order = {"custom", "user_token", "mode", "backend_url"};
  for (const auto& k : kFirstRunKeys) {
    if (k != "user_token" && k != "mode" && k != "backend_url") expected_order.push_back(k);
  }
  EXPECT_EQ(keys_of(file), expected_order);
  EXPECT_EQ(file["custom"], 1);
  EXPECT_EQ(file["user_token"], "t");
  EXPECT_EQ(file["mode"], "manual");
  EXPECT_EQ(file["backend_url"], "https://current.example");
}

TEST(ConfigFormat, TwoSpaceIndentKeysInOrderAndAsciiEscapes) {
  const json data =
      json::parse(R"({"b": 1, "a": ["x", {"é": "😀 ✓"}], "e": {}, "l": [], "n": null, "f": 0.5})");
  EXPECT_EQ(config::dump_settings_text(data),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"\\u00e9\": \"\\ud83d\\ude00 \\u2713\"\n"
            "    }\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"l\": [],\n"
            "  \"n\": null,\n"
            "  \"f\": 0.5\n"
            "}");

  ConfigSandbox sandbox;
  json live = config::load_settings();
  live["nickname"] = "Zoë – 日本";
  config::save_settings(live);
  const std::string text = sandbox.read_settings_text();
  for (unsigned char ch : text) ASSERT_LT(ch, 0x80u) << "the file is plain ASCII";
  EXPECT_NE(text.find(R"("Zo\u00eb \u2013 \u65e5\u672c")"), std::string::npos);
  EXPECT_EQ(config::load_settings()["nickname"], "Zoë – 日本");
}

TEST(ConfigReset, WritesTheDefaultsWhenAskedAndKeepsTheAddressInUse) {
  for (const bool write_file : {true, false}) {
    SCOPED_TRACE(write_file ? "write_file" : "no write");
    ConfigSandbox sandbox;
    sandbox.write_settings_text(R"({"theme": "light", "user_token": "abc"})");
    config::set_BACKEND_URL("https://current.example  ");

    const json defaults = config::reset_settings_to_defaults(write_file);
    EXPECT_EQ(keys_of(defaults), kFirstRunKeys);
    EXPECT_EQ(defaults["backend_url"], "https://current.example  ");
    EXPECT_EQ(config::BACKEND_URL(), "https://current.example");
    if (write_file) {
      EXPECT_EQ(read_json(sandbox.settings_file()), defaults);
    } else {
      EXPECT_EQ(read_json(sandbox.settings_file())["theme"], "light");
    }
  }
}

}  // namespace
