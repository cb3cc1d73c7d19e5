// The Google Drive side of the style memory's panel, offscreen, against the stand-in service,
// with the permission polls' 2 s and the upload retry's 4 s on the virtual clock: signed out,
// a connected Drive, the permission granted at the third poll, a busy service once and twice,
// a 403 that reconnects (once), the three restore cases, a passphrase with blanks at its ends,
// the automatic-sync lines and the panel's timer, and results that reach a destroyed panel.

#include <gtest/gtest.h>

#include <regex>

#include "platform/fake_system.h"
#include "platform/system.h"
#include "style_panel_env.h"
#include "support/standin.h"

namespace {

namespace si = addons::style_index;
using style_test::json;
using style_test::Seed;
using testsupport::Standin;

constexpr const char* TOKEN = "demo-token-0000000000000000";
constexpr const char* MANUAL = "Quorlan_StyleBrain.quorlan";
constexpr const char* AUTO = "Quorlan_PSI_AutoSync.quorlan";

class DrivePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sys = std::make_unique<platform::FakeSystem>();
    system_ = sys.get();
    platform::set_system(std::move(sys));
    ::unsetenv(si::AUTO_SYNC_INTERVAL_ENV);
    si::testing::reload_interval_env();
    p.env.app.replace_settings(json{{"user_token", TOKEN}, {"backend_url", svc.base_url()}});
    for (int i = 0; i < 3; ++i)
      style_test::seed(Seed{"draft " + std::to_string(i), "Draft " + std::to_string(i) + ".",
                            "app:WINWORD.EXE", 100 + i});
  }
  void TearDown() override {
    p.host.reset();
    p.env.app.workers().stop_and_wait(std::chrono::seconds(20));
    platform::set_system(nullptr);
  }

  void set_drive(bool connected, json files = json::object()) {
    json accounts = svc.state()["accounts"];
    accounts[0]["drive_connected"] = connected;
    accounts[0]["drive_files"] = std::move(files);
    svc.patch_state(json{{"accounts", accounts}});
  }
  json drive_files() { return svc.state()["accounts"][0].value("drive_files", json::object()); }
  // The Drive file's pairs, opened with the passphrase (into a database emptied first).
  json drive_file_import(const char* name, const std::string& passphrase) {
    const auto r =
        velloq::http_client::http_once("GET", svc.url("/backup/drive-download"), 5.0, {},
                                       {.params = {{"user_token", TOKEN}, {"filename", name}}});
    return si::import_from_bytes(r.body, passphrase);
  }
  std::size_t uploads() { return svc.requests("/backup/drive-upload").size(); }
  // Status requests about a permission attempt (the others ask about the account).
  std::size_t polls() {
    std::size_t n = 0;
    for (const auto& r : svc.requests("/backup/drive-status"))
      n += r["query"].contains("session_id");
    return n;
  }
  std::vector<std::string> browser_opens() const {
    std::vector<std::string> out;
    for (const auto& a : system_->actions)
      if (a.rfind("open_url ", 0) == 0) out.push_back(a.substr(9));
    return out;
  }

  Standin svc;
  style_test::PanelEnv p;
  platform::FakeSystem* system_ = nullptr;
};

TEST_F(DrivePanel, SignedOutNothingIsSentAndBothButtonsAskForASignIn) {
  p.env.app.replace_settings(json{{"backend_url", svc.base_url()}});
  p.build();
  EXPECT_EQ(p.text("psi_drive_connection"), "Drive connection: not available (sign in required).");
  p.run_form("psi_drive_backup", "secret");
  EXPECT_EQ(p.status(),
            "Sign in to your account first \u2014 Drive backup requires a cloud account.");
  p.run_form("psi_drive_restore", "");
  EXPECT_EQ(p.status(),
            "Sign in to your account first \u2014 Drive restore requires a cloud account.");
  p.settle();
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(DrivePanel, AConnectedDriveTakesTheBackupAtOnce) {
  set_drive(true);
  p.build();
  ASSERT_TRUE(
      p.pump_until([&] { return p.text("psi_drive_connection") == "Drive connection: active."; }));
  p.run_form("psi_drive_backup", "my secret");
  ASSERT_TRUE(p.status_becomes("\u2713 Backed up to Drive (3 enhancements)")) << p.status();
  EXPECT_TRUE(browser_opens().empty());
  const json upload = svc.requests("/backup/drive-upload").at(0);
  EXPECT_EQ(upload["headers"]["Authorization"], std::string("Bearer ") + TOKEN);
  EXPECT_EQ(upload["json"]["filename"], MANUAL);
  style_test::exec_sql("DELETE FROM enhancements");
  EXPECT_EQ(drive_file_import(MANUAL, "my secret"), (json{{"ok", true}, {"imported", 3}}));
  // The manual backup leaves the automatic sync's state alone.
  EXPECT_EQ(si::read_sync_state().value("last_sync_ts", 0), 0);
}

TEST_F(DrivePanel, ThePermissionGrantedAtTheThirdPollStartsTheUploadAfterSixSeconds) {
  set_drive(false);
  p.build();
  p.settle();
  p.run_form("psi_drive_backup", "secret");
  ASSERT_TRUE(p.status_becomes("Opening browser for Google Drive permission..."));
  ASSERT_EQ(browser_opens().size(), 1u);
  std::smatch m;
  const std::string url = browser_opens()[0];
  ASSERT_TRUE(std::regex_match(url, m,
                               std::regex(svc.base_url() +
                                          "/oauth/google/drive-start\\?session_id=([0-9a-f]{32})"
                                          "&user_token=" +
                                          TOKEN)))
      << url;
  // The browser opened the page; the service grants the attempt at its third status poll.
  ASSERT_EQ(velloq::http_client::http_once("GET", url, 5.0).status, 200);
  svc.patch_state(
      json{{"drive_attempts", {{m[1].str(), {{"status", "connected"}, {"at_poll", 3}}}}}});

  const std::int64_t start = p.clock().now_ms();
  for (std::size_t poll = 1; poll <= 3; ++poll) {
    p.clock().advance(1999);
    p.settle();
    EXPECT_EQ(polls(), poll - 1);
    EXPECT_EQ(uploads(), 0u);
    p.clock().advance(1);
    ASSERT_TRUE(p.pump_until([&] { return polls() == poll; })) << "poll " << poll;
    p.settle();
  }
  ASSERT_TRUE(p.pump_until([&] { return uploads() == 1; }));
  EXPECT_EQ(p.clock().now_ms() - start, 6000);
  ASSERT_TRUE(p.status_becomes("\u2713 Backed up to Drive (3 enhancements)")) << p.status();
  EXPECT_GT(si::read_sync_state().value("last_auth_ts", 0), 0);
  p.clock().advance(120);
  ASSERT_TRUE(p.pump_until([&] {
    return p.text("psi_last_auth").rfind("Last auth: ", 0) == 0 &&
           p.text("psi_last_auth") != "Last auth: --";
  }));
  EXPECT_EQ(p.text("psi_drive_connection"), "Drive connection: active.");
}

TEST_F(DrivePanel, AnExpiredAttemptAndSixtyPendingPollsEndInTheTimeOut) {
  for (const bool expire : {true, false}) {
    SCOPED_TRACE(expire ? "expired" : "sixty polls");
    set_drive(false);
    system_->actions.clear();
    p.build();
    p.settle();
    p.run_form("psi_drive_backup", "secret");
    ASSERT_TRUE(p.status_becomes("Opening browser for Google Drive permission..."));
    const std::string url = browser_opens().at(0);
    const std::string id = url.substr(url.find("session_id=") + 11, 32);
    if (expire) svc.patch_state(json{{"drive_attempts", {{id, {{"status", "expired"}}}}}});
    const int polls = expire ? 1 : si::POLL_LIMIT;
    for (int i = 0; i < polls; ++i) {
      p.clock().advance(si::POLL_PAUSE_MS);
      p.settle();
    }
    ASSERT_TRUE(p.status_becomes("Drive authorization timed out. Try again.")) << p.status();
    p.clock().advance(si::POLL_PAUSE_MS * 3);
    p.settle();
    EXPECT_EQ(uploads(), 0u);
  }
}

TEST_F(DrivePanel, ABusyServiceIsTriedOnceMoreAfterFourSeconds) {
  struct Case {
    int busy_replies;
    std::string final_text;
  };
  const Case cases[] = {
      {1, "\u2713 Backed up to Drive (3 enhancements)"},
      {2, "Server temporarily unavailable (HTTP 503) \u2014 please try again."},
  };
  set_drive(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy_replies);
    svc.reset();
    set_drive(true);
    svc.script(json{{"path", "/backup/drive-upload"},
                    {"status", 503},
                    {"json", {{"error", "busy"}}},
                    {"times", c.busy_replies}});
    p.build();
    p.run_form("psi_drive_backup", "secret");
    ASSERT_TRUE(p.status_becomes("Server busy, retrying...")) << p.status();
    p.clock().advance(3999);
    p.settle();
    EXPECT_EQ(uploads(), 1u);
    p.clock().advance(1);
    ASSERT_TRUE(p.status_becomes(c.final_text)) << p.status();
    EXPECT_EQ(uploads(), 2u);
  }
}

TEST_F(DrivePanel, A403SayingNotConnectedReconnectsOnceThenFails) {
  struct Case {
    int refusals;
    std::string final_text;
    std::size_t uploads;
  };
  const Case cases[] = {
      {1, "\u2713 Backed up to Drive (3 enhancements)", 2},
      {2, "Drive upload failed: Drive NOT CONNECTED", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    svc.reset();
    set_drive(true);
    svc.script(json{{"path", "/backup/drive-upload"},
                    {"status", 403},
                    {"json", {{"error", "Drive NOT CONNECTED"}}},
                    {"times", c.refusals}});
    p.build();
    p.run_form("psi_drive_backup", "secret");
    ASSERT_TRUE(p.status_becomes(c.final_text)) << p.status();
    EXPECT_EQ(uploads(), c.uploads);
    // The reconnection asked for the connection again before its upload.
    EXPECT_EQ(svc.requests("/backup/drive-status").size(), 2u + 1u);
  }
  // Another refusal is the service's message.
  svc.reset();
  set_drive(true);
  svc.script(json{{"path", "/backup/drive-upload"}, {"status", 413}, {"body", "too big"}});
  p.build();
  p.run_form("psi_drive_backup", "secret");
  ASSERT_TRUE(p.status_becomes("Drive upload failed: HTTP 413")) << p.status();
}

TEST_F(DrivePanel, TheRestoreTriesTheManualFileThenTheAutomaticOne) {
  set_drive(true);
  p.build();
  struct Case {
    const char* name;
    std::string entry;
    std::string final_text;
    std::size_t downloads;
  };
  const Case failures[] = {
      {"an empty entry, no automatic backup", "",
       "Restore failed: No auto-sync backup found. Enter your manual Drive backup passphrase and "
       "try Restore again.",
       1},
      {"a wrong passphrase, no automatic backup", "wrong",
       "Restore failed: auto-sync Drive backup not found", 2},
  };
  p.run_form("psi_drive_backup", "right");
  ASSERT_TRUE(p.status_becomes("\u2713 Backed up to Drive (3 enhancements)"));
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    const std::size_t before = svc.requests("/backup/drive-download").size();
    p.run_form("psi_drive_restore", c.entry);
    ASSERT_TRUE(p.status_becomes(c.final_text)) << p.status();
    EXPECT_EQ(svc.requests("/backup/drive-download").size() - before, c.downloads);
    EXPECT_EQ(style_test::count(), 3);
  }

  // The right passphrase adds the manual backup's pairs and never asks for the automatic file.
  const std::size_t before = svc.requests("/backup/drive-download").size();
  p.run_form("psi_drive_restore", "right");
  ASSERT_TRUE(p.status_becomes("\u2713 Restored 3 enhancements from Drive")) << p.status();
  EXPECT_EQ(style_test::count(), 6);
  const json downloads = svc.requests("/backup/drive-download");
  ASSERT_EQ(downloads.size() - before, 1u);
  EXPECT_EQ(downloads.back()["query"]["filename"], MANUAL);
  // The panel is rebuilt 100 ms later with the new statistics.
  p.clock().advance(99);
  p.clock().run_due();
  EXPECT_EQ(p.status(), "\u2713 Restored 3 enhancements from Drive");
  p.clock().advance(1);
  p.clock().run_due();
  EXPECT_EQ(p.status(), "");
  EXPECT_EQ(p.find<QLabel>("psi_card_value")->text(), "6");
}

TEST_F(DrivePanel, TheAutomaticBackupRestoresWithAnEmptyEntry) {
  // Restoring the automatic backup on the device that made it doubles every pair.
  set_drive(true);
  const std::string pass = si::auto_sync_passphrase(json::object(), TOKEN);
  std::int64_t count = 0;
  const std::string bytes = si::export_to_bytes(pass, count);
  ASSERT_EQ(si::drive_upload(svc.base_url(), TOKEN, bytes, AUTO, 5.0).status, 200);
  p.build();
  p.run_form("psi_drive_restore", "   ");
  ASSERT_TRUE(p.status_becomes("\u2713 Restored 3 enhancements from Drive")) << p.status();
  EXPECT_EQ(style_test::count(), 6);
  EXPECT_EQ(svc.requests("/backup/drive-download").at(0)["query"]["filename"], AUTO);
}

TEST_F(DrivePanel, APassphraseWithBlanksAtItsEndsRestoresAsTypedAndTrimmed) {
  set_drive(true);
  p.build();
  struct Case {
    std::string backup;
    std::string restore;
  };
  const Case cases[] = {{" padded ", " padded "}, {"plain", "  plain  "}};
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.backup + "] then [" + c.restore + "]");
    p.run_form("psi_drive_backup", c.backup);
    ASSERT_TRUE(p.status_becomes("\u2713 Backed up to Drive (3 enhancements)")) << p.status();
    style_test::exec_sql("DELETE FROM enhancements");
    p.run_form("psi_drive_restore", c.restore);
    ASSERT_TRUE(p.status_becomes("\u2713 Restored 3 enhancements from Drive")) << p.status();
    p.clock().advance(100);
    p.clock().run_due();
  }
}

TEST_F(DrivePanel, TheAutoSyncLinesFollowTheBoxAndTheConnection) {
  set_drive(true);
  si::write_sync_state(json{{"last_sync_ts", 1772719650}, {"last_sync_count", 42}});
  testsupport::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  p.build();
  EXPECT_EQ(p.text("psi_autosync_status"), "Auto-sync status: disabled.");
  EXPECT_EQ(p.text("psi_last_sync"), "Last auto sync: Mar 05, 2026 14:07 (42 enhancements)");
  EXPECT_EQ(p.text("psi_last_auth"), "Last auth: --");
  p.find<QCheckBox>("psi_auto_sync")->click();
  EXPECT_EQ(p.env.app.setting("psi_auto_sync_drive"), json(true));
  EXPECT_EQ(p.saves, 1);
  ASSERT_TRUE(p.pump_until([&] {
    return p.text("psi_autosync_status") == "Auto-sync status: active (every 10s in this build).";
  }));
  set_drive(false);
  p.clock().advance(si::SYNC_TICK_MS);
  ASSERT_TRUE(p.pump_until([&] {
    return p.text("psi_autosync_status") ==
           "Auto-sync status: enabled, waiting for Drive connection.";
  }));
  EXPECT_EQ(p.text("psi_drive_connection"), "Drive connection: not connected.");
}

TEST_F(DrivePanel, TheTimerGivesTheAutomaticSyncItsChanceAndGoesWithThePanel) {
  set_drive(true);
  p.env.app.set_setting("psi_auto_sync_drive", true);
  p.build();
  p.settle();
  EXPECT_EQ(uploads(), 0u);
  p.clock().advance(si::SYNC_TICK_MS);
  ASSERT_TRUE(p.pump_until([&] { return uploads() == 1; }));
  p.settle();
  EXPECT_EQ(svc.requests("/backup/drive-upload").at(0)["json"]["filename"], AUTO);

  // A rebuilt panel keeps one timer: its ticks ask for the connection once each.
  p.button("psi_refresh")->click();
  p.clock().run_due();
  p.settle();
  const std::size_t before = svc.requests("/backup/drive-status").size();
  p.clock().advance(si::SYNC_TICK_MS);
  p.settle();
  EXPECT_EQ(svc.requests("/backup/drive-status").size() - before, 1u);

  p.host.reset();
  const std::size_t after_destroy = svc.requests().size();
  p.clock().advance(si::SYNC_TICK_MS * 3);
  p.settle();
  EXPECT_EQ(svc.requests().size(), after_destroy);
}

TEST_F(DrivePanel, AResultThatReachesADestroyedPanelIsDropped) {
  set_drive(true);
  svc.script(json{{"path", "/backup/drive-download"}, {"status", 404}, {"delay_ms", 300}});
  p.build();
  p.run_form("psi_drive_restore", "");
  p.host.reset();
  p.settle();
  EXPECT_EQ(svc.requests("/backup/drive-download").size(), 1u);
}

}  // namespace
