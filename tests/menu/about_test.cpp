// The About section: the sources of What's new (the changelog's three row forms, `git` run in a
// repository of the test's own and in a folder that is none, the release list's choice and
// note cleaning), the update check's outcomes as plain rules, and the section in the real menu
// window on the virtual clock against the stand-in: the release check with "View release", the
// 60 s throttle across entries and rebuilds, What's new from the changelog and its cache, and the
// packaged install's feed check and hand-off with the toolbar shown again.

#include "menu/sections/about.h"

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>
#include <thread>

#include "app/about_updates.h"
#include "menu/menu_fixture.h"
#include "platform/fake_system.h"
#include "platform/system.h"
#include "support/test_env.h"
#include "velloq/config.h"

namespace menu_test {
namespace {

namespace s = menu::sections;
using testsupport::ScopedEnv;
using Rows = s::WhatsNewRows;

// ---- What's new ----

TEST(AboutWhatsNew, TheChangelogsThreeRowForms) {
  velloq::version::VersionRecord record;
  record.version = "1.2.7";
  record.release_date = "2026-09-01";
  record.changelog = {"2026-08-30 | 1.2.7: notes", "No bar in this one", "v1.2 | keeps its bar",
                      "   "};
  const Rows rows = s::local_whats_new_rows(record, "/nonexistent", 30);
  EXPECT_EQ(rows, (Rows{{"2026-08-30", "1.2.7: notes"},
                        {"2026-09-01", "No bar in this one"},
                        {"2026-09-01", "v1.2 | keeps its bar"}}));
  EXPECT_EQ(s::local_whats_new_rows(record, "/nonexistent", 1).size(), 1u);
}

class AboutGit : public ::testing::Test {
 protected:
  static int git(const std::filesystem::path& dir, const std::string& args,
                 const std::string& date = "") {
    const std::string env = date.empty() ? "" : "GIT_COMMITTER_DATE='" + date + "' ";
    return std::system(
        ("cd '" + dir.string() + "' && " + env + "git " + args + " >/dev/null 2>&1").c_str());
  }
  testsupport::TempDir dir;
};

TEST_F(AboutGit, RowsFromARepositoryAndNoneFromAFolderThatIsNone) {
  const auto repo = dir.path() / "repo";
  std::filesystem::create_directories(repo);
  ASSERT_EQ(git(repo, "init -q"), 0);
  git(repo, "config user.email t@example.test");
  git(repo, "config user.name Tester");
  ASSERT_EQ(git(repo, "commit -q --allow-empty -m 'First change'", "2026-03-01T10:00:00"), 0);
  ASSERT_EQ(git(repo, "commit -q --allow-empty -m 'Second: with a colon'", "2026-04-02T10:00:00"),
            0);
  EXPECT_EQ(s::git_whats_new_rows(repo, 30),
            (Rows{{"2026-04-02", "Second: with a colon"}, {"2026-03-01", "First change"}}));
  EXPECT_EQ(s::git_whats_new_rows(repo, 1).size(), 1u);

  const auto plain = dir.path() / "plain";
  std::filesystem::create_directories(plain);
  setenv("GIT_CEILING_DIRECTORIES", dir.path().c_str(), 1);
  EXPECT_TRUE(s::git_whats_new_rows(plain, 30).empty());
  unsetenv("GIT_CEILING_DIRECTORIES");
  EXPECT_TRUE(s::git_whats_new_rows(dir.path() / "missing", 30).empty());
  // An empty changelog falls back on the history.
  velloq::version::VersionRecord empty;
  EXPECT_EQ(s::local_whats_new_rows(empty, repo, 30).size(), 2u);
}

json release(const char* tag, bool draft, bool pre, const char* body = "- a note") {
  return {{"tag_name", tag}, {"name", std::string("Name ") + tag},
          {"draft", draft},  {"prerelease", pre},
          {"body", body},    {"published_at", "2026-09-30T12:00:00Z"}};
}

TEST(AboutWhatsNew, TheReleaseShownByChannelWithDraftsDropped) {
  struct Case {
    const char* name;
    json list;
    bool beta;
    const char* header;  // nullptr: no rows
  };
  const Case cases[] = {
      {"stable after a draft and a pre-release",
       {release("v3", true, false), release("v2-rc", false, true), release("v1", false, false)},
       false,
       "v1: Name v1"},
      {"the pre-release when no stable one is left",
       {release("v3", true, false), release("v2-rc", false, true)},
       false,
       "v2-rc: Name v2-rc"},
      {"beta wants the pre-release",
       {release("v1", false, false), release("v2-rc", false, true)},
       true,
       "v2-rc: Name v2-rc"},
      {"items that are not records", {"x", 3, release("v1", false, false)}, false, "v1: Name v1"},
      {"only drafts", {release("v3", true, false)}, false, nullptr},
      {"not a list", {{"message", "Not Found"}}, false, nullptr},
  };
  for (const auto& c : cases) {
    const Rows rows = s::release_list_rows(c.list, c.beta, 30);
    if (!c.header) {
      EXPECT_TRUE(rows.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(rows.empty()) << c.name;
    EXPECT_EQ(rows.front(), (s::WhatsNewRow{"2026-09-30", c.header})) << c.name;
  }
  json bare = {{"draft", false}, {"created_at", "2026-01-02T00:00:00Z"}};
  EXPECT_EQ(s::release_list_rows(json::array({bare}), false, 30).front(),
            (s::WhatsNewRow{"2026-01-02", "Release notes"}));
}

TEST(AboutWhatsNew, NotesAreCleanedForTheListAndKeptForTheStatus) {
  const std::string body =
      "## Highlights\n- Faster start\n*  Fixed tray  \n\n#hidden\nPlain line\n-\n"
      "l6\nl7\nl8\nl9\n";
  EXPECT_EQ(s::whats_new_note_lines(body),
            (std::vector<std::string>{"Faster start", "Fixed tray", "Plain line", "l6", "l7", "l8",
                                      "l9"}));
  EXPECT_EQ(s::status_note_lines(body),
            "## Highlights\n- Faster start\n*  Fixed tray\n#hidden\nPlain line\n-\nl6\nl7");
  std::string many;
  for (int i = 0; i < 40; ++i) many += "- note " + std::to_string(i) + "\n";
  const Rows rows =
      s::release_list_rows(json::array({release("v9", false, false, many.c_str())}), false, 30);
  ASSERT_EQ(rows.size(), 30u) << "the header and 29 notes";
  EXPECT_EQ(rows[1].text, "note 0");
  EXPECT_EQ(rows[29].text, "note 28");
}

// ---- the update check's outcomes ----

TEST(AboutUpdates, VersionsReadAsThreeNumbers) {
  EXPECT_GT(s::_parse_ver("v1.2.10"), s::_parse_ver("1.2.9"));
  EXPECT_EQ(s::_parse_ver("1.2.7-rc1"), (velloq::version::Version3{1, 2, 71}));
}

TEST(AboutUpdates, TheLatestReleaseOutcomes) {
  const std::string installed = velloq::config::APP_VERSION();
  json newer = {{"tag_name", "v9.9.9"},
                {"published_at", "2026-10-05T08:00:00Z"},
                {"body", "one\n\ntwo"},
                {"html_url", "https://github.example/r/v9.9.9"}};
  auto o = s::release_outcome(newer);
  EXPECT_EQ(o.status,
            "Update available.\nInstalled: " + installed + "\nNew: v9.9.9\nPublished: 2026-10-05");
  EXPECT_EQ(o.notes, "one\ntwo");
  EXPECT_EQ(o.release_page, "https://github.example/r/v9.9.9");
  EXPECT_FALSE(o.packaged);

  o = s::release_outcome(json{{"name", " v" + installed + " "}, {"html_url", "javascript:x()"}});
  EXPECT_EQ(o.status, "You're up to date (v" + installed + ").");
  EXPECT_EQ(o.release_page, "") << "an address that is not a web address is never shown";
  EXPECT_EQ(s::release_outcome(json{{"body", "x"}}).status, "You're up to date.");
  for (const std::optional<json>& failed :
       {std::optional<json>(), std::optional<json>(json::object()), std::optional<json>(json(3))}) {
    o = s::release_outcome(failed);
    EXPECT_EQ(o.status, s::RELEASE_FAILED_TEXT);
    EXPECT_FALSE(o.release_page);
  }
}

TEST(AboutUpdates, ThePackagedOutcomes) {
  const std::string app_v = velloq::config::APP_VERSION();
  struct Case {
    std::optional<std::string> installed;
    std::optional<std::string> feed;
    std::string status;
    bool available;
  };
  const Case cases[] = {
      {"1.2.7.0", "1.3.0.0", "Update available (stable).\nInstalled: 1.2.7.0\nNew: 1.3.0.0", true},
      {"1.4.0.0", "1.3.0.0",
       "No update (installed is newer).\nInstalled: 1.4.0.0\nFeed: 1.3.0.0\nFix: publish a tag >= "
       "1.4.0.0 (4-part MSIX version).",
       false},
      {"1.3.0.0", " 1.3.0.0 ", "You're up to date (1.3.0.0, stable).", false},
      {std::nullopt, "0.1.0.0", "You're up to date (0.1.0.0, stable).", false},
      {std::nullopt, "99.0.0.0",
       "Update available (stable).\nInstalled: " + app_v + "\nNew: 99.0.0.0", true},
      {"1.2.7.0", std::nullopt, s::FEED_FAILED_TEXT, false},
  };
  for (const auto& c : cases) {
    const auto o = s::packaged_outcome(c.installed, c.feed, "stable", "https://dl/f.appinstaller");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.update_available, c.available) << c.status;
    EXPECT_EQ(o.first_link, c.available ? s::INSTALL_UPDATE_TEXT : s::CHECK_UPDATES_TEXT);
    EXPECT_EQ(o.feed_url, c.available ? "https://dl/f.appinstaller" : "");
  }
}

// ---- the section in the menu ----

class AboutTest : public MenuFixture {
 protected:
  AboutTest() : api_("QUORLAN_RELEASE_API_BASE", standin_->base_url()) {
    s::register_about_section();
    auto sys = std::make_unique<platform::FakeSystem>();
    system = sys.get();
    platform::set_system(std::move(sys));
    s::set_about_port(app::make_about_port());
  }
  ~AboutTest() override {
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    platform::set_system(nullptr);
    s::set_about_port(nullptr);
  }

  template <class Pred>
  bool wait_until(Pred done, int tries = 500) {
    for (int i = 0; i < tries; ++i) {
      clock->run_due();
      deferred_deletes();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void open_about(bool force = false) {
    core::menu_port().show("about", force, false);
    ASSERT_TRUE(window());
    flush(window());
    ASSERT_TRUE(section());
    advance(5);  // the 1 ms What's new timer
  }
  s::AboutSection* section() { return s::about_section_of(window()); }
  std::string status() { return section()->status_label()->text().toStdString(); }
  bool settled() {
    return status() != s::CHECKING_TEXT && status() != "--" &&
           !(section()->drawn_rows().size() == 1 &&
             section()->drawn_rows().front().text == s::LOADING_NOTES_TEXT);
  }
  std::size_t latest_requests() {
    return standin_->requests("/repos/quorlan/quorlan-desktop/releases/latest").size();
  }
  bool go(const std::string& key) { return window()->_navigate_to_section(key); }
  static void click(QWidget* w) {
    ASSERT_TRUE(w);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }

  ScopedEnv api_;
  platform::FakeSystem* system = nullptr;
};

TEST_F(AboutTest, ANewerReleaseShowsItsNotesAndPageAndWhatsNewTheChangelog) {
  std::string body;
  for (int i = 1; i <= 10; ++i)
    body += (i == 3 ? "\n" : "") + std::string("line ") + std::to_string(i) + "\n";
  standin_->patch_state({{"release",
                          {{"tag_name", "v9.9.9"},
                           {"body", body},
                           {"published_at", "2026-10-05T08:00:00Z"},
                           {"html_url", "https://github.example/quorlan/releases/v9.9.9"}}}});
  core::menu_port().show("about", false, false);
  ASSERT_TRUE(window());
  ASSERT_TRUE(section());
  // Until the worker's rows come back through the scheduler, the box says it is loading. The
  // scheduler runs nothing here, so the worker cannot have drawn over it yet.
  section()->_render_whats_new();
  EXPECT_EQ(section()->drawn_rows(), (Rows{{"", s::LOADING_NOTES_TEXT}}));
  advance(5);  // the 1 ms What's new timer
  ASSERT_TRUE(wait_until([&] { return settled(); })) << status();
  EXPECT_EQ(status(), "Update available.\nInstalled: " + velloq::config::APP_VERSION() +
                          "\nNew: v9.9.9\nPublished: 2026-10-05");
  EXPECT_EQ(section()->notes_label()->text().toStdString(),
            "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8");
  EXPECT_FALSE(section()->view_release_link()->isHidden());
  click(section()->view_release_link());
  EXPECT_EQ(system->actions,
            (std::vector<std::string>{"open_url https://github.example/quorlan/releases/v9.9.9"}));

  Rows changelog;
  for (const auto& n : velloq::version::release_notes(*velloq::version::version_record(), 30))
    changelog.push_back({n.date, n.text});
  EXPECT_EQ(section()->drawn_rows(), changelog);
  EXPECT_FALSE(section()->whats_new_box()->isHidden());

  // A rebuild within 600 s draws the kept rows at once.
  open_about(true);
  EXPECT_EQ(section()->drawn_rows(), changelog);
}

TEST_F(AboutTest, AutomaticChecksAreThrottledFromAnyCheckAcrossRebuilds) {
  standin_->script({{"path", "/repos/quorlan/quorlan-desktop/releases/latest"},
                    {"status", 403},
                    {"json", {{"message", "API rate limit exceeded"}}}});
  open_about();
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(status(), s::RELEASE_FAILED_TEXT);
  EXPECT_EQ(latest_requests(), 1u);

  ASSERT_TRUE(go("help"));
  advance(30'000);
  ASSERT_TRUE(go("about"));
  EXPECT_EQ(status(), s::RELEASE_FAILED_TEXT) << "an automatic check within 60 s does nothing";
  EXPECT_EQ(latest_requests(), 1u);

  standin_->patch_state({{"release", {{"tag_name", "v0.0.1"}}}});
  click(section()->first_link());  // a manual check runs
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(latest_requests(), 2u);
  EXPECT_EQ(status(), "You're up to date (v0.0.1).");

  open_about(true);  // a rebuild 0 s after the manual check
  EXPECT_EQ(status(), "--");
  EXPECT_EQ(latest_requests(), 2u);

  advance(61'000);
  ASSERT_TRUE(go("help"));
  ASSERT_TRUE(go("about"));
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(latest_requests(), 3u);
}

TEST_F(AboutTest, EmptyRowsHideTheBoxButNotItsCaption) {
  open_about();
  section()->_render_entries({});
  EXPECT_TRUE(section()->whats_new_box()->isHidden());
  EXPECT_FALSE(section()->whats_new_caption()->isHidden());
  section()->_render_entries({{"2026-01-01", "back"}});
  EXPECT_FALSE(section()->whats_new_box()->isHidden());
}

class AboutPackagedTest : public AboutTest {
 protected:
  AboutPackagedTest()
      : packaged_("APPX_PACKAGE_FAMILY_NAME", "Quorlan.Sideload_8wekyb3d8bbwe"),
        base_("VELLOQ_DOWNLOAD_BASE_URL", standin_->base_url()) {}
  void serve_feed(const std::string& version, int times, int status = 200) {
    for (int i = 0; i < times; ++i)
      standin_->script(
          {{"path", "/Quorlan.appinstaller"},
           {"status", status},
           {"content_type", "application/xml"},
           {"body", "<?xml version=\"1.0\"?><AppInstaller Version=\"" + version +
                        "\" Uri=\"x\"><MainPackage Name=\"Quorlan\"/></AppInstaller>"}});
  }
  ScopedEnv packaged_;
  ScopedEnv base_;
};

TEST_F(AboutPackagedTest, ANewerFeedHandsOffAndShowsTheToolbar450MsLater) {
  system->packages["Quorlan.Sideload"] = "1.2.7.0";
  serve_feed("1.3.0.0", 2);
  open_about();
  ASSERT_TRUE(wait_until([&] { return settled(); })) << status();
  EXPECT_EQ(status(), "Update available (stable).\nInstalled: 1.2.7.0\nNew: 1.3.0.0");
  EXPECT_EQ(section()->first_link()->text(), s::INSTALL_UPDATE_TEXT);
  ASSERT_TRUE(wait_until([&] { return section()->version_label()->text() == "Version 1.2.7.0"; }));
  const s::AboutWindowState* st = s::about_state_of(window());
  EXPECT_TRUE(st->_about_update_available);
  EXPECT_EQ(st->_about_update_feed_version, "1.3.0.0");
  EXPECT_EQ(st->_about_update_channel, "stable");

  root->hide();
  velloq::ui::fade::set_window_alpha(root, 0.05);
  const std::size_t before = latest_requests();
  click(section()->first_link());
  ASSERT_FALSE(system->actions.empty());
  EXPECT_EQ(system->actions.front().rfind("open_file ", 0), 0u) << system->actions.front();
  EXPECT_NE(system->actions.front().find(".appinstaller"), std::string::npos);
  advance(s::TOOLBAR_BACK_MS - 10);
  EXPECT_TRUE(root->isHidden());
  advance(20);
  EXPECT_FALSE(root->isHidden());
  EXPECT_DOUBLE_EQ(velloq::ui::fade::window_alpha(root), 0.95);
  EXPECT_EQ(latest_requests(), before) << "no release check on the packaged road";
}

TEST_F(AboutPackagedTest, InTheTrayTheToolbarStaysHidden) {
  system->packages["Quorlan.Sideload"] = "1.2.7.0";
  serve_feed("1.3.0.0", 2);
  open_about();
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  the_app->state().is_in_tray = true;
  root->hide();
  click(section()->first_link());
  advance(s::TOOLBAR_BACK_MS + 50);
  EXPECT_TRUE(root->isHidden());
  the_app->state().is_in_tray = false;
}

TEST_F(AboutPackagedTest, AnOlderFeedAndAFailedFeed) {
  system->packages["Quorlan.Sideload"] = "1.4.0.0";
  serve_feed("1.3.0.0", 1);
  open_about();
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(status().rfind("No update (installed is newer).\nInstalled: 1.4.0.0\nFeed: 1.3.0.0", 0),
            0u)
      << status();
  EXPECT_EQ(section()->first_link()->text(), s::CHECK_UPDATES_TEXT);

  serve_feed("1.3.0.0", 1, 503);
  click(section()->first_link());
  ASSERT_TRUE(wait_until([&] { return settled(); }));
  EXPECT_EQ(status(), s::FEED_FAILED_TEXT);
  EXPECT_FALSE(s::about_state_of(window())->_about_update_available);
  click(section()->first_link());  // nothing waits: a check, no hand-off
  EXPECT_TRUE(system->actions.empty());
}

}  // namespace
}  // namespace menu_test
