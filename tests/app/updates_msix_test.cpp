// Update checks of a packaged install: version and snooze rules, the packaged test and the
// channel choice, the feed's version read from served feed files, the hand-off roads, the
// prompt with its texts and ways to close, the start-up check's timing, and the "updated" toast.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/logging.h"
#include "support/standin.h"
#include "updates_fixture.h"

namespace {

using namespace updates_test;
using testsupport::ScopedEnv;
using testsupport::Standin;

constexpr const char* kPackagedEnv = "APPX_PACKAGE_FAMILY_NAME";

// ---- pure rules ----

TEST(UpdateVersions, FourNumberAndThreeNumberReadings) {
  struct Case {
    const char* text;
    upd::Version4 four;
  };
  const Case cases[] = {
      {"1.2.10.0", {1, 2, 10, 0}},
      {"v1.2.7", {1, 2, 7, 0}},
      {"1.2", {1, 2, 0, 0}},
      {"2.0-rc1", {2, 1, 0, 0}},  // the digits of a field are read together
      {"  v3.4.5.6 ", {3, 4, 5, 6}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"vv1.2", {1, 2, 0, 0}},  // one "v" is dropped, the other is no digit
      {"", {0, 0, 0, 0}},
      {"release", {0, 0, 0, 0}},
      {"1.99999999999999999999999", {0, 0, 0, 0}},  // a number too large: no version at all
  };
  for (const auto& c : cases) EXPECT_EQ(upd::_parse_ver4_tuple(c.text), c.four) << c.text;

  EXPECT_GT(upd::_parse_ver4_tuple("1.2.10.0"), upd::_parse_ver4_tuple("1.2.9.0"));
  EXPECT_EQ(upd::_parse_ver4_tuple("1.2.7"), upd::_parse_ver4_tuple("1.2.7.0"));
  EXPECT_GT(upd::_parse_ver_simple("v1.2.8"), upd::_parse_ver_simple("1.2.7"));
  // Only three numbers are compared, so a fourth makes no release newer.
  EXPECT_EQ(upd::_parse_ver_simple("1.2.7.1"), upd::_parse_ver_simple("1.2.7"));
}

TEST(UpdateColors, LightOnlyForBrightSevenCharacterHexColours) {
  EXPECT_TRUE(upd::_is_light_color("#FFFFFF"));
  EXPECT_TRUE(upd::_is_light_color("#a1a1a1"));
  EXPECT_FALSE(upd::_is_light_color("#9F9F9F"));
  EXPECT_TRUE(upd::_is_light_color("#00FF00"));  // green weighs most
  EXPECT_FALSE(upd::_is_light_color("#FF00FF"));
  EXPECT_FALSE(upd::_is_light_color("#FFF"));
  EXPECT_FALSE(upd::_is_light_color("white"));
  EXPECT_FALSE(upd::_is_light_color("#GGGGGG"));
}

// ---- settings-backed rules ----

class MsixRules : public UpdatesFixture {};

TEST_F(MsixRules, SnoozeLengthFromEnvironmentThenSettingWithinOneToThreeSixtyFiveDays) {
  struct Case {
    std::optional<std::string> env;
    json setting;
    int days;
  };
  const Case cases[] = {
      {"0", nullptr, 1},      {"-3", nullptr, 1},      {"1000", nullptr, 365},
      {"2.9", nullptr, 2},    {"word", nullptr, 7},    {std::nullopt, nullptr, 7},
      {std::nullopt, 14, 14}, {std::nullopt, "3", 3},  {" ", 20.7, 20},
      {"5", 30, 5},           {std::nullopt, true, 7}, {std::nullopt, "nan", 7},
      {"0x10", nullptr, 7},   {"1e2", nullptr, 100},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VELLOQ_MSIX_UPDATE_SNOOZE_DAYS", c.env);
    if (c.setting.is_null())
      app_->with_settings([](json& s) { s.erase("msix_update_snooze_days"); });
    else
      app_->with_settings([&](json& s) { s["msix_update_snooze_days"] = c.setting; });
    EXPECT_EQ(upd::_msix_update_snooze_days(), c.days)
        << c.env.value_or("<unset>") << " / " << c.setting.dump();
  }
}

TEST_F(MsixRules, SnoozeHoldsForItsVersionUntilItEnds) {
  ScopedEnv env("VELLOQ_MSIX_UPDATE_SNOOZE_DAYS", "2");
  upd::_msix_snooze("", 0);
  EXPECT_FALSE(app_->setting("msix_update_snooze_version").is_string());

  upd::_msix_snooze("1.3.0.0", 0);
  const json stored = json::parse(sandbox_.read_settings_text());
  EXPECT_EQ(stored["msix_update_snooze_version"], "1.3.0.0");
  EXPECT_DOUBLE_EQ(stored["msix_update_snooze_until"].get<double>(), kWallStart + 2 * 86400.0);

  EXPECT_TRUE(upd::_msix_snoozed_for_version(" 1.3.0.0 "));
  EXPECT_FALSE(upd::_msix_snoozed_for_version("1.3.1.0"));  // another version prompts at once
  EXPECT_FALSE(upd::_msix_snoozed_for_version(""));
  clock_->advance(2 * 86400 * 1000LL - 1000);
  EXPECT_TRUE(upd::_msix_snoozed_for_version("1.3.0.0"));
  clock_->advance(2000);
  EXPECT_FALSE(upd::_msix_snoozed_for_version("1.3.0.0"));

  upd::_msix_snooze("1.3.0.0", 0.5);  // days given win over the configured length
  EXPECT_DOUBLE_EQ(app_->setting("msix_update_snooze_until").get<double>(),
                   kWallStart + clock_->now_ms() / 1000.0 + 43200.0);
}

TEST_F(MsixRules, PackagedByEnvironmentOrByPackageFolder) {
  struct Case {
    std::optional<std::string> env;
    bool in_folder;
    bool packaged;
  };
  const Case cases[] = {{"Quorlan_8wekyb3d8bbwe", false, true},
                        {"", false, false},
                        {std::nullopt, false, false},
                        {std::nullopt, true, true},
                        {"", true, true}};
  for (const auto& c : cases) {
    ScopedEnv env(kPackagedEnv, c.env);
    sys_->in_app_package_folder = c.in_folder;
    EXPECT_EQ(upd::_running_in_msix(), c.packaged) << c.env.value_or("<unset>") << c.in_folder;
  }
}

TEST_F(MsixRules, FeedBaseFromEnvironmentThenSettingThenDownloadSite) {
  {
    ScopedEnv env("VELLOQ_DOWNLOAD_BASE_URL", std::nullopt);
    EXPECT_EQ(upd::_download_base_url(), "https://download.quorlan.app");
    app_->with_settings(
        [](json& s) { s["download_base_url"] = " https://mirror.example/feeds// "; });
    EXPECT_EQ(upd::_download_base_url(), "https://mirror.example/feeds");
  }
  ScopedEnv env("VELLOQ_DOWNLOAD_BASE_URL", "  http://127.0.0.1:9/x/ ");
  EXPECT_EQ(upd::_download_base_url(), "http://127.0.0.1:9/x");
}

TEST_F(MsixRules, ChannelIsTheFirstInstalledPackageBetaBeforeStable) {
  ScopedEnv env("VELLOQ_DOWNLOAD_BASE_URL", "https://dl.example");
  struct Case {
    std::map<std::string, std::string, std::less<>> packages;
    std::string channel;
    std::optional<std::string> version;
    std::string feed;
  };
  const Case cases[] = {
      {{{"Quorlan.Sideload.Beta", "1.3.0.0\r\n"}, {"Quorlan.Sideload", "1.2.0.0"}},
       "beta",
       "1.3.0.0",
       "https://dl.example/Quorlan-beta.appinstaller"},
      {{{"Quorlan.Sideload", "1.2.0.0"}},
       "stable",
       "1.2.0.0",
       "https://dl.example/Quorlan.appinstaller"},
      {{{"Quorlan.Sideload.Beta", "   "}, {"Quorlan.Sideload", "1.2.0.0"}},
       "stable",
       "1.2.0.0",
       "https://dl.example/Quorlan.appinstaller"},
      {{}, "beta", std::nullopt, "https://dl.example/Quorlan-beta.appinstaller"},
  };
  for (const auto& c : cases) {
    sys_->packages = c.packages;
    const auto got = upd::_msix_installed_channel_and_feed();
    EXPECT_EQ(got.channel, c.channel);
    EXPECT_EQ(got.installed_version, c.version);
    EXPECT_EQ(got.feed, c.feed);
  }
}

// ---- the feed, served ----

class MsixFeed : public UpdatesFixture {
 protected:
  void serve(const std::string& path, const std::string& body, int status = 200) {
    svc_.script(
        {{"path", path}, {"status", status}, {"body", body}, {"content_type", "application/xml"}});
  }
  Standin svc_;
};

TEST_F(MsixFeed, VersionIsTheFirstWholeVersionAttributeOfTheAppInstallerTag) {
  struct Case {
    const char* name;
    std::string xml;
    json version;
  };
  const std::string head = R"(<?xml version="1.0" encoding="utf-8"?>)"
                           "\n";
  const Case cases[] = {
      {"plain",
       head + R"(<AppInstaller xmlns="http://schemas.microsoft.com/appx/appinstaller/2018" )"
              R"(Version="1.2.10.0" Uri="https://dl.example/Quorlan.appinstaller">)"
              R"(<MainPackage Name="Quorlan" Version="9.9.9.9"/></AppInstaller>)",
       "1.2.10.0"},
      {"case and blanks",
       head + "<appinstaller\n  minversion=\"0.1\"\n  VERSION = \" 1.3.0.0 \" version=\"2.0\">",
       "1.3.0.0"},
      {"name must be whole", head + R"(<AppInstaller MinVersion="5.0.0.0" Uri="x">)", nullptr},
      {"only the AppInstaller tag counts",
       head + R"(<AppInstaller Uri="x"><MainPackage Version="9.9.9.9"/></AppInstaller>)", nullptr},
      {"another tag name", head + R"(<AppInstallerFeed Version="1.0.0.0">)", nullptr},
      {"empty value", head + R"(<AppInstaller Version="  ">)", nullptr},
      {"single quotes do not count", head + R"(<AppInstaller Version='1.0.0.0'>)", nullptr},
      {"no feed at all", "not xml", nullptr},
  };
  for (const auto& c : cases) {
    serve("/feed.appinstaller", c.xml);
    EXPECT_EQ(upd::_fetch_appinstaller_info(svc_.url("/feed.appinstaller"))["feed_version"],
              c.version)
        << c.name;
  }
  serve("/feed.appinstaller", head + R"(<AppInstaller Version="1.0.0.0">)", 404);
  EXPECT_EQ(upd::_fetch_appinstaller_info(svc_.url("/feed.appinstaller"))["feed_version"], nullptr)
      << "an error reply";
  EXPECT_EQ(upd::_fetch_appinstaller_info(
                "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port()) +
                "/f")["feed_version"],
            nullptr)
      << "no service";
}

TEST_F(MsixFeed, HandOffTriesTheFeedFileThenTheUriThenTheFileManagerThenTheBrowser) {
  // The hand-off's event goes to this stand-in too.
  app_->with_settings([&](json& s) { s["backend_url"] = svc_.base_url(); });
  const std::string feed = svc_.url("/feed.appinstaller");
  const std::string uri = "ms-appinstaller:?source=http%3A%2F%2F127.0.0.1%3A" +
                          std::to_string(svc_.port()) + "%2Ffeed.appinstaller";
  const std::string xml = R"(<AppInstaller Version="1.3.0.0">)";
  struct Case {
    const char* name;
    bool served;
    bool file_ok, uri_ok, manager_ok, url_ok;
    std::vector<std::string> roads;  // the kind of each action, in order
    bool result;
  };
  const Case cases[] = {
      {"feed file opens", true, true, true, true, true, {"open_file"}, true},
      {"file refused",
       true,
       false,
       true,
       true,
       true,
       {"open_file", "reveal_file", "open_uri"},
       true},
      {"feed unreadable", false, true, true, true, true, {"open_uri"}, true},
      {"uri refused", false, true, false, true, true, {"open_uri", "file_manager_uri"}, true},
      {"browser last",
       false,
       true,
       false,
       false,
       true,
       {"open_uri", "file_manager_uri", "open_url"},
       true},
      {"nothing works",
       false,
       true,
       false,
       false,
       false,
       {"open_uri", "file_manager_uri", "open_url"},
       false},
  };
  std::vector<std::filesystem::path> written;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("/feed.appinstaller", xml, c.served ? 200 : 503);
    sys_->actions.clear();
    sys_->open_file_ok = c.file_ok;
    sys_->open_uri_ok = c.uri_ok;
    sys_->file_manager_uri_ok = c.manager_ok;
    sys_->open_url_ok = c.url_ok;
    EXPECT_EQ(upd::_open_appinstaller_feed(feed), c.result);
    ASSERT_EQ(sys_->actions.size(), c.roads.size());
    for (std::size_t i = 0; i < c.roads.size(); ++i) {
      const std::string& action = sys_->actions[i];
      EXPECT_EQ(action.substr(0, action.find(' ')), c.roads[i]);
      const std::string arg = action.substr(action.find(' ') + 1);
      if (c.roads[i] == "open_file" || c.roads[i] == "reveal_file") {
        const std::filesystem::path file(arg);
        EXPECT_TRUE(std::regex_match(file.filename().string(),
                                     std::regex("Quorlan-[0-9a-f]{32}\\.appinstaller")));
        EXPECT_EQ(testsupport::read_file(file), xml);
        written.push_back(file);
      } else if (c.roads[i] == "open_url") {
        EXPECT_EQ(arg, feed);
      } else {
        EXPECT_EQ(arg, uri);
      }
    }
    EXPECT_EQ(upd::LAST_APPINSTALLER_OPEN_URL(), feed);
    EXPECT_DOUBLE_EQ(upd::LAST_APPINSTALLER_OPEN_TS(), kMonoStart);
  }
  for (const auto& f : written) std::filesystem::remove(f);

  sys_->actions.clear();
  EXPECT_FALSE(upd::_open_appinstaller_feed(""));
  EXPECT_TRUE(sys_->actions.empty());

  // One "open_appinstaller" event with the feed's address per hand-off, none for the empty one.
  settle();
  const json events = svc_.requests("/log-session");
  ASSERT_EQ(events.size(), std::size(cases));
  for (const auto& e : events) {
    EXPECT_EQ(e["json"]["event_type"], "open_appinstaller");
    EXPECT_EQ(e["json"]["event_data"], (json{{"url", feed}}));
  }
}

// ---- the prompt ----

class MsixPrompt : public UpdatesFixture {
 protected:
  static QWidget* prompt() { return upd::testing::prompt_window(); }
  static QString label_text(const char* name) {
    auto* l = prompt() ? prompt()->findChild<QLabel*>(name) : nullptr;
    return l ? l->text() : QString();
  }
  static QPushButton* button(const char* name) {
    return prompt() ? prompt()->findChild<QPushButton*>(name) : nullptr;
  }
};

TEST_F(MsixPrompt, ShowsItsTextsOnceAndClosesByEachRoad) {
  upd::_msix_show_update_prompt(std::string("1.2.9.0"), "1.2.10.0", "https://dl.example/f");
  ASSERT_NE(prompt(), nullptr);
  EXPECT_TRUE(upd::MSIX_UPDATE_PROMPT_OPEN());
  EXPECT_TRUE(prompt()->isVisible());
  EXPECT_EQ(prompt()->windowTitle(), "Update available");
  EXPECT_EQ(label_text("qz_update_title"), "Update Quorlan?");
  EXPECT_EQ(label_text("qz_update_versions"), "Current: 1.2.9.0\nNew: 1.2.10.0");
  EXPECT_EQ(label_text("qz_update_explanation"),
            "Windows will download and install the update in App Installer.");
  ASSERT_NE(button("qz_update_later"), nullptr);
  ASSERT_NE(button("qz_update_update"), nullptr);
  EXPECT_EQ(button("qz_update_later")->text(), "Remind me later");
  EXPECT_EQ(button("qz_update_update")->text(), "Update");
  EXPECT_LT(button("qz_update_later")->geometry().x(), button("qz_update_update")->geometry().x());
  EXPECT_GE(prompt()->width(), 380);
  EXPECT_GE(prompt()->height(), 190);
  EXPECT_EQ(prompt()->minimumSize(), prompt()->maximumSize()) << "not resizable";
  EXPECT_TRUE(prompt()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(prompt()->parentWidget(), root_.data());

  QWidget* first = prompt();
  upd::_msix_show_update_prompt(std::nullopt, "9.0.0.0", "https://dl.example/f");
  EXPECT_EQ(prompt(), first) << "no second prompt while one is open";

  // The window frame: closed, no snooze, the toolbar shown again.
  root_->hide();
  first->close();
  EXPECT_FALSE(upd::MSIX_UPDATE_PROMPT_OPEN());
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_FALSE(app_->setting("msix_update_snooze_version").is_string());
  EXPECT_TRUE(root_->isVisible());

  // "Remind me later": snoozed for the configured length. The toolbar, hidden in the tray,
  // stays there.
  app_->state().is_in_tray = true;
  root_->hide();
  upd::_msix_show_update_prompt(std::nullopt, "1.2.10.0", "https://dl.example/f");
  EXPECT_EQ(
      label_text("qz_update_versions"),
      QString::fromStdString("Current: " + velloq::config::APP_VERSION() + "\nNew: 1.2.10.0"));
  button("qz_update_later")->click();
  EXPECT_FALSE(upd::MSIX_UPDATE_PROMPT_OPEN());
  EXPECT_EQ(app_->setting("msix_update_snooze_version"), "1.2.10.0");
  EXPECT_DOUBLE_EQ(app_->setting("msix_update_snooze_until").get<double>(),
                   kWallStart + 7 * 86400.0);
  clock_->run_due();
  EXPECT_FALSE(root_->isVisible()) << "shown while in the tray";
  app_->state().is_in_tray = false;

  // "Update": the feed goes to the hand-off, nothing is snoozed.
  app_->with_settings([](json& s) { s.erase("msix_update_snooze_version"); });
  sys_->open_uri_ok = true;
  upd::_msix_show_update_prompt(std::nullopt, "1.2.11.0", "http://127.0.0.1:9/f");
  button("qz_update_update")->click();
  EXPECT_FALSE(upd::MSIX_UPDATE_PROMPT_OPEN());
  EXPECT_FALSE(app_->setting("msix_update_snooze_version").is_string());
  EXPECT_EQ(upd::LAST_APPINSTALLER_OPEN_URL(), "http://127.0.0.1:9/f");
  ASSERT_FALSE(sys_->actions.empty());
  EXPECT_EQ(sys_->actions.back().rfind("open_uri ms-appinstaller:?source=", 0), 0u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MsixPrompt, NothingWithoutARootWindowAndClosedWhenTheRootGoes) {
  app::startup::testing::reset();  // no root window yet
  upd::_msix_show_update_prompt(std::nullopt, "1.2.10.0", "https://dl.example/f");
  EXPECT_FALSE(upd::MSIX_UPDATE_PROMPT_OPEN());
  EXPECT_EQ(prompt(), nullptr);

  create_root();
  upd::_msix_show_update_prompt(std::nullopt, "1.2.10.0", "https://dl.example/f");
  ASSERT_TRUE(upd::MSIX_UPDATE_PROMPT_OPEN());
  delete root_.data();  // takes its prompt along
  EXPECT_FALSE(upd::MSIX_UPDATE_PROMPT_OPEN());
  EXPECT_EQ(core::root_window(), nullptr);
}

// ---- the automatic checks on the virtual clock ----

class MsixChecks : public UpdatesFixture {
 protected:
  MsixChecks() {
    for (const char* feed : {"/Quorlan.appinstaller", "/Quorlan-beta.appinstaller"})
      svc_.script(
          {{"path", feed}, {"times", 100}, {"body", R"(<AppInstaller Version="1.2.10.0">)"}});
  }
  Standin svc_;
  ScopedEnv packaged_{kPackagedEnv, "Quorlan_8wekyb3d8bbwe"};
  ScopedEnv base_{"VELLOQ_DOWNLOAD_BASE_URL", svc_.base_url()};
};

TEST_F(MsixChecks, StartUpCheckPromptsAfterTwoAndAHalfSecondsAndAgainAfterAFrameClose) {
  sys_->packages = {{"Quorlan.Sideload", "1.2.9.0"}};
  upd::_startup_check_updates_async();
  EXPECT_TRUE(upd::MSIX_UPDATE_LOOP_STARTED());
  EXPECT_EQ(app_->setting("auto_updates_enabled"), true) << "stored when absent";
  advance(2499);
  EXPECT_FALSE(upd::MSIX_UPDATE_PROMPT_OPEN());
  advance(1);
  ASSERT_TRUE(upd::MSIX_UPDATE_PROMPT_OPEN());
  upd::testing::prompt_window()->close();

  // The loop's first check comes 297.5 s after that one: too soon. The next one prompts again.
  advance(300'000 - 2'500);
  EXPECT_FALSE(upd::MSIX_UPDATE_PROMPT_OPEN());
  advance(300'000);
  EXPECT_TRUE(upd::MSIX_UPDATE_PROMPT_OPEN());
  EXPECT_EQ(svc_.requests("/Quorlan.appinstaller").size(), 2u);

  upd::_startup_check_updates_async();  // once per process
  advance(2'500);
  EXPECT_EQ(svc_.requests("/Quorlan.appinstaller").size(), 2u);
}

TEST_F(MsixChecks, PromptOnlyForANewerUnsnoozedFeedWhileAutomaticUpdatesAreOn) {
  struct Case {
    const char* name;
    std::optional<std::string> installed;  // the stable package's version
    json auto_updates;
    std::optional<std::string> snoozed;
    bool prompt;
  };
  const Case cases[] = {
      {"newer feed", "1.2.9.0", true, std::nullopt, true},
      {"same version", "1.2.10.0", true, std::nullopt, false},
      {"installed newer", "1.3.0.0", true, std::nullopt, false},
      // Without a package: the beta feed, compared with the running 1.2.7.
      {"running version", std::nullopt, true, std::nullopt, true},
      {"switched off", "1.2.9.0", false, std::nullopt, false},
      {"snoozed", "1.2.9.0", true, "1.2.10.0", false},
      {"other version snoozed", "1.2.9.0", true, "1.2.9.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    upd::testing::reset();
    sys_->packages.clear();
    if (c.installed) sys_->packages["Quorlan.Sideload"] = *c.installed;
    app_->with_settings([&](json& s) {
      s["auto_updates_enabled"] = c.auto_updates;
      s.erase("msix_update_snooze_version");
    });
    if (c.snoozed) upd::_msix_snooze(*c.snoozed, 3);
    upd::_msix_check_for_update_async();
    settle();
    EXPECT_EQ(upd::MSIX_UPDATE_PROMPT_OPEN(), c.prompt);
  }
}

TEST_F(MsixChecks, ChecksAtMostOncePerFiveMinutesAndNeverOutsideAPackage) {
  sys_->packages = {{"Quorlan.Sideload", "1.2.10.0"}};
  upd::_msix_check_for_update_async();
  settle();
  upd::_msix_check_for_update_async();
  settle();
  EXPECT_EQ(svc_.requests("/Quorlan.appinstaller").size(), 1u);
  advance(300'000);
  upd::_msix_check_for_update_async();
  settle();
  EXPECT_EQ(svc_.requests("/Quorlan.appinstaller").size(), 2u);

  ScopedEnv unpackaged(kPackagedEnv, std::nullopt);
  advance(300'000);
  upd::_msix_check_for_update_async();
  upd::_ensure_msix_update_prompt_loop_started();
  settle();
  EXPECT_EQ(svc_.requests("/Quorlan.appinstaller").size(), 2u);
  EXPECT_FALSE(upd::MSIX_UPDATE_LOOP_STARTED());
}

// ---- the "updated" toast ----

class UpdatedToast : public UpdatesFixture {};

TEST_F(UpdatedToast, AfterAnUpdateOnlyAndTheRunningVersionAlwaysRemembered) {
  const std::string running = velloq::config::APP_VERSION();
  struct Case {
    json last_seen;
    bool toast;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {running, false}, {"1.0.0", true}};
  for (const auto& c : cases) {
    velloq::ui::toasts::testing::reset();
    app_->with_settings([&](json& s) {
      if (c.last_seen.is_null())
        s.erase("last_seen_app_version");
      else
        s["last_seen_app_version"] = c.last_seen;
    });
    upd::_startup_maybe_toast_updated_version();
    EXPECT_EQ(toast_shown("success", "Updated to " + running), c.toast) << c.last_seen.dump();
    EXPECT_EQ(json::parse(sandbox_.read_settings_text())["last_seen_app_version"], running);
  }
}

}  // namespace
