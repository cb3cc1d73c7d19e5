// Installer updates: the asset choice, the staging folder's name rule, the release look-up and
// the download against the stand-in service (a release record at the release API's path, the
// asset behind a redirect to another host: whole, cut short, stalled), and the hand-over at exit
// with a scripted signature check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/logging.h"
#include "support/standin.h"
#include "updates_fixture.h"

namespace {

using namespace updates_test;
using testsupport::ScopedEnv;
using testsupport::Standin;
namespace fs = std::filesystem;

json asset(const std::string& name, json size = 1, std::string url = "https://h/x") {
  return json{{"name", name}, {"browser_download_url", url}, {"size", size}};
}

TEST(InstallerAsset, MsiFirstThenAnInstallerHintThenSizeThenListOrder) {
  struct Case {
    const char* name;
    json assets;
    std::string chosen;  // "" for none
  };
  const Case cases[] = {
      {"msi wins",
       json::array({asset("app-1.2.8.exe", 5'000'000), asset("app-1.2.8-setup.exe", 5'000'000),
                    asset("app-1.2.8.msi", 4'000'000)}),
       "app-1.2.8.msi"},
      {"hint wins",
       json::array({asset("app-1.2.8.exe", 5'000'000), asset("app-1.2.8-setup.exe", 5'000'000)}),
       "app-1.2.8-setup.exe"},
      {"larger wins", json::array({asset("a.exe", 10), asset("b.EXE", "20")}), "b.EXE"},
      {"first of equals", json::array({asset("a.exe", 10), asset("b.exe", 10)}), "a.exe"},
      {"size not a number", json::array({asset("a.exe", "big"), asset("b.exe", 1)}), "b.exe"},
      {"zip only", json::array({asset("app.zip", 9), asset("src.tar.gz", 9)}), ""},
      {"no name or address",
       json::array({asset("", 9), json{{"name", "c.msi"}, {"browser_download_url", ""}},
                    json{{"name", "d.msi"}}}),
       ""},
      {"assets not a list", json{{"name", "a.msi"}}, ""},
  };
  for (const auto& c : cases) {
    const json chosen =
        upd::_auto_update_select_asset(json{{"tag_name", "v1"}, {"assets", c.assets}});
    EXPECT_EQ(chosen.value("name", ""), c.chosen) << c.name;
  }
  EXPECT_EQ(upd::_auto_update_select_asset(json::object()), json::object());
}

class InstallerStaging : public UpdatesFixture {};

TEST_F(InstallerStaging, AssetNamesNeverLeaveTheUpdatesFolder) {
  const fs::path dir = upd::_auto_update_dir();
  EXPECT_EQ(dir, sandbox_.dir() / "updates");
  EXPECT_TRUE(fs::is_directory(dir));
  struct Case {
    const char* name;
    std::string staged;  // "" for refused
  };
  const Case cases[] = {
      {"setup.msi", "setup.msi"},
      {"dir/setup.msi", "setup.msi"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"../../../etc/evil.exe", "evil.exe"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"a/..", ""},
      {"a\\.", ""},
      {"setup.msi/", ""},
  };
  for (const auto& c : cases) {
    const fs::path p = upd::_auto_update_staging_path(c.name);
    if (c.staged.empty()) {
      EXPECT_TRUE(p.empty()) << c.name;
    } else {
      EXPECT_EQ(p, dir / c.staged) << c.name;
    }
  }
}

// ---- against the stand-in ----

class InstallerRelease : public UpdatesFixture {
 protected:
  InstallerRelease() { upd::testing::set_download_read_timeout(1.0); }

  // Publishes a release whose one installer asset is served behind the release host's redirect.
  void publish(const std::string& tag, const std::string& name = "Quorlan-setup.msi") {
    svc_.patch_state(
        {{"release",
          {{"tag_name", tag},
           {"name", "Quorlan " + tag},
           {"assets",
            json::array({asset("notes.txt", 1, svc_.url("/releases/download/notes.txt")),
                         asset(name, kBytes.size(), svc_.url("/releases/download/" + name))})}}},
         {"release_files", {{name, kBytes}}}});
  }
  std::size_t downloads(const std::string& name = "Quorlan-setup.msi") const {
    return svc_.requests("/release-files/" + name).size();
  }
  fs::path staged(const std::string& name = "Quorlan-setup.msi") const {
    return sandbox_.dir() / "updates" / name;
  }
  void check_release() {
    upd::_auto_update_release_check_async();
    settle();
  }

  inline static const std::string kBytes = std::string(300'000, 'M') + "end of installer";
  Standin svc_;
  ScopedEnv api_{upd::RELEASE_API_BASE_ENV, svc_.base_url()};
};

TEST_F(InstallerRelease, ANewerReleaseIsAnnouncedOnceAndStagedOnceAcrossRedirectToAnotherHost) {
  publish("v1.2.8");
  check_release();

  ASSERT_EQ(svc_.requests("/repos/quorlan/quorlan-desktop/releases/latest").size(), 1u);
  EXPECT_EQ(svc_.requests("/releases/download/Quorlan-setup.msi").size(), 1u);
  const json files = svc_.requests("/release-files/Quorlan-setup.msi");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["headers"]["Host"].get<std::string>().rfind("localhost:", 0), 0u)
      << "the file came from the redirect's host";
  EXPECT_EQ(testsupport::read_file(staged()), kBytes);
  EXPECT_FALSE(fs::exists(staged().string() + ".part"));
  const json stored = json::parse(sandbox_.read_settings_text());
  EXPECT_EQ(stored["pending_update_version"], "v1.2.8");
  EXPECT_EQ(stored["pending_update_path"], staged().string());
  EXPECT_EQ(stored["pending_update_asset_name"], "Quorlan-setup.msi");
  EXPECT_EQ(stored["pending_update_ready"], true);
  EXPECT_EQ(stored["update_prompted_tag"], "v1.2.8");
  EXPECT_TRUE(toast_shown("info", "Update available: v1.2.8 (updating in background)"));
  EXPECT_TRUE(toast_shown("info", "Update downloaded.")) << "a development run";
  // ... which never runs it, even signed and on Windows.
  sys_->windows = true;
  sys_->signature_outputs[staged().string()] = "Valid|AB";
  upd::_auto_update_apply_on_exit();
  EXPECT_TRUE(sys_->installer_starts.empty());
  EXPECT_TRUE(app_->setting("pending_update_ready").get<bool>());

  // The same release at the next start: neither announced nor downloaded again.
  velloq::ui::toasts::testing::reset();
  check_release();
  EXPECT_EQ(downloads(), 1u);
  EXPECT_FALSE(toast_shown("info", "Update available: v1.2.8 (updating in background)"));
  EXPECT_FALSE(toast_shown("info", "Update downloaded."));
}

TEST_F(InstallerRelease, ACutOrStalledDownloadLeavesNothingStaged) {
  struct Case {
    const char* name;
    json script;
  };
  const Case cases[] = {
      {"cut short", {{"action", "close_mid_body"}}},
      {"stalled", {{"action", "trickle"}, {"trickle_bytes", 280000}, {"trickle_ms", 3000}}},
      {"error reply after the redirect", {{"status", 500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velloq::ui::toasts::testing::reset();
    app_->with_settings([](json& s) { s.erase("update_prompted_tag"); });
    publish("v1.2.8");
    json script = c.script;
    script["path"] = "/release-files/Quorlan-setup.msi";
    script["body"] = kBytes;
    svc_.script(script);
    check_release();
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_FALSE(fs::exists(staged().string() + ".part"));
    EXPECT_TRUE(fs::is_empty(sandbox_.dir() / "updates"));
    const json stored = json::parse(sandbox_.read_settings_text());
    EXPECT_FALSE(stored.contains("pending_update_ready"));
    EXPECT_TRUE(toast_shown("info", "Update available: v1.2.8 (updating in background)"));
    EXPECT_FALSE(toast_shown("info", "Update downloaded."));
  }
}

TEST_F(InstallerRelease, NothingForAnOldReleaseAFailingServiceOrSwitchedOffUpdates) {
  struct Case {
    const char* name;
    json release;  // null: no release published
    int status = 200;
    bool auto_updates = true;
    const char* toast = nullptr;
  };
  const Case cases[] = {
      {"same version with a fourth number",
       {{"tag_name", "1.2.7.1"},
        {"assets", json::array({asset("a.msi", 1, "http://127.0.0.1:9/a")})}}},
      {"older", {{"tag_name", "v1.1.0"}}},
      {"no tag or name", {{"tag_name", " "}, {"name", ""}}},
      {"no release", nullptr},
      {"rate limited", {{"tag_name", "v9.0.0"}}, 403},
      {"switched off: announced, not downloaded",
       {{"tag_name", ""},
        {"name", " v2.0.0 "},
        {"assets", json::array({asset("a.msi", 1, "http://127.0.0.1:9/a")})}},
       200,
       false,
       "Update available: v2.0.0 (open About)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velloq::ui::toasts::testing::reset();
    app_->with_settings([&](json& s) { s["auto_updates_enabled"] = c.auto_updates; });
    svc_.patch_state({{"release", c.release}});
    if (c.status != 200)
      svc_.script({{"path", "/repos/quorlan/quorlan-desktop/releases/latest"},
                   {"status", c.status},
                   {"json", {{"message", "API rate limit exceeded"}}}});
    check_release();
    if (c.toast) {
      EXPECT_TRUE(toast_shown("info", c.toast));
    } else {
      EXPECT_FALSE(app_->setting("update_prompted_tag").is_string());
    }
    EXPECT_FALSE(app_->setting("pending_update_ready").is_boolean());
    EXPECT_TRUE(fs::is_empty(upd::_auto_update_dir()));
  }
}

TEST_F(InstallerRelease, TheBuiltProgramSaysTheInstallerRunsAtExit) {
  ScopedEnv built("QUORLAN_BUILT_PROGRAM", "1");
  publish("v1.3.0", "Quorlan.exe");
  check_release();
  EXPECT_EQ(testsupport::read_file(staged("Quorlan.exe")), kBytes);
  EXPECT_TRUE(toast_shown("info", "Update downloaded. It will install when you exit the app."));
}

// ---- the hand-over at exit ----

class InstallerHandOver : public UpdatesFixture {
 protected:
  InstallerHandOver() {
    sys_->windows = true;
    installer_ = upd::_auto_update_dir() / "Quorlan-setup.msi";
    testsupport::write_file(installer_, "MSI");
    app_->with_settings([&](json& s) {
      s["pending_update_version"] = "v1.2.8";
      s["pending_update_path"] = installer_.string();
      s["pending_update_asset_name"] = "Quorlan-setup.msi";
      s["pending_update_ready"] = true;
    });
    app_->save_settings();
    log_path_ = sandbox_.dir() / "updates_test.log";
    core::logging::shutdown_logging();
    core::logging::testing::set_log_file(log_path_);
    core::logging::_setup_logging();
  }
  ~InstallerHandOver() override {
    core::logging::shutdown_logging();
    core::logging::testing::set_log_file({});
  }
  bool ready_on_disk() const {
    return json::parse(sandbox_.read_settings_text()).value("pending_update_ready", false);
  }
  std::string log_text() const {
    return fs::exists(log_path_) ? testsupport::read_file(log_path_) : std::string();
  }

  ScopedEnv built_{"QUORLAN_BUILT_PROGRAM", "1"};
  fs::path installer_;
  fs::path log_path_;
};

TEST_F(InstallerHandOver, OnlyAValidSignatureFromTheExpectedSignerIsHandedOver) {
  struct Case {
    const char* name;
    std::optional<std::string> check_output;  // nothing: the check itself failed
    json expected_thumbprint;
    bool handed_over;
    std::string warning;
  };
  const Case cases[] = {
      {"valid, any signer", "Valid|ab12CD34", nullptr, true, ""},
      {"valid, signer written in lower case with blanks",
       "noise from the profile\r\nvalid| AB12 CD34\r\n", " ab12 cd34 ", true, ""},
      {"not signed", "NotSigned|", nullptr, false,
       "[UPDATER] Refusing to run unsigned/invalid installer: "},
      {"hash mismatch", "HashMismatch|AB12CD34", nullptr, false,
       "[UPDATER] Refusing to run unsigned/invalid installer: "},
      {"check failed", std::nullopt, nullptr, false,
       "[UPDATER] Refusing to run unsigned/invalid installer: "},
      {"no bar: the whole line is the status", "Valid", nullptr, true, ""},
      {"another signer", "Valid|FFFF0000", "ab12cd34", false,
       "[UPDATER] Refusing installer due to thumbprint mismatch. got=FFFF0000 expected=AB12CD34 "
       "path="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys_->installer_starts.clear();
    sys_->signature_outputs.clear();
    if (c.check_output)
      sys_->signature_outputs[fs::absolute(installer_).string()] = *c.check_output;
    app_->with_settings([&](json& s) {
      s["pending_update_ready"] = true;
      s["updates_signing_thumbprint"] = c.expected_thumbprint;
    });
    upd::_auto_update_apply_on_exit();
    EXPECT_EQ(sys_->installer_starts.size(), c.handed_over ? 1u : 0u);
    EXPECT_FALSE(ready_on_disk()) << "handed over or refused, it is never tried again";
    EXPECT_TRUE(fs::exists(installer_)) << "the file stays in the folder";
    if (!c.warning.empty()) {
      EXPECT_NE(log_text().find(c.warning + installer_.string()), std::string::npos) << log_text();
    }
    if (c.handed_over) {
      const auto& start = sys_->installer_starts.front();
      EXPECT_EQ(start.program, "msiexec.exe");
      EXPECT_EQ(start.args,
                (std::vector<std::string>{"/i", installer_.string(), "/qn", "/norestart"}));
      EXPECT_EQ(start.wait_for_pid, static_cast<long>(::getpid()));
    }
  }
  // Handed over once: the next exit has nothing to do.
  sys_->installer_starts.clear();
  sys_->signature_outputs[fs::absolute(installer_).string()] = "Valid|AB";
  app_->with_settings([](json& s) { s.erase("updates_signing_thumbprint"); });
  upd::_auto_update_apply_on_exit();
  EXPECT_TRUE(sys_->installer_starts.empty());
}

TEST_F(InstallerHandOver, NothingIsHandedOverOutsideItsConditions) {
  sys_->signature_outputs[fs::absolute(installer_).string()] = "Valid|AB";
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a development run", [] { ::setenv("QUORLAN_BUILT_PROGRAM", "0", 1); }},
      {"not Windows", [this] { sys_->windows = false; }},
      {"an app package", [] { ::setenv("APPX_PACKAGE_FAMILY_NAME", "Quorlan_1", 1); }},
      {"automatic updates off",
       [this] { app_->with_settings([](json& s) { s["auto_updates_enabled"] = false; }); }},
      {"not ready",
       [this] { app_->with_settings([](json& s) { s["pending_update_ready"] = false; }); }},
      {"file gone", [this] { fs::remove(installer_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    upd::_auto_update_apply_on_exit();
    EXPECT_TRUE(sys_->installer_starts.empty());
    EXPECT_TRUE(sys_->signature_checks.empty()) << "not even checked";
    // Back to a state that would hand over.
    ::unsetenv("APPX_PACKAGE_FAMILY_NAME");
    ::setenv("QUORLAN_BUILT_PROGRAM", "1", 1);
    sys_->windows = true;
    app_->with_settings([](json& s) {
      s["auto_updates_enabled"] = true;
      s["pending_update_ready"] = true;
    });
    testsupport::write_file(installer_, "MSI");
  }
}

TEST_F(InstallerHandOver, ExeRunsSilentlyAndAFailedStartKeepsItReady) {
  const fs::path exe = upd::_auto_update_dir() / "Quorlan Setup 'x'.exe";
  testsupport::write_file(exe, "EXE");
  sys_->signature_outputs[fs::absolute(exe).string()] = "Valid|AB";
  app_->with_settings([&](json& s) { s["pending_update_path"] = exe.string(); });

  sys_->installer_start_ok = false;
  upd::_auto_update_apply_on_exit();
  ASSERT_EQ(sys_->installer_starts.size(), 1u);
  EXPECT_TRUE(app_->setting("pending_update_ready").get<bool>());

  sys_->installer_start_ok = true;
  upd::_auto_update_apply_on_exit();
  ASSERT_EQ(sys_->installer_starts.size(), 2u);
  EXPECT_EQ(sys_->installer_starts.back().program, exe.string());
  EXPECT_EQ(sys_->installer_starts.back().args, std::vector<std::string>{"/S"});
  EXPECT_FALSE(ready_on_disk());
}

}  // namespace
