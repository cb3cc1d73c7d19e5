// The Help section: the settings masking, the support mail link, support IDs and help centre
// addresses as plain rules; the diagnostics archive read back with libzip; and the section in
// the real menu window on the virtual clock against the stand-in: the guide button, the support
// ID filled by the forced refresh and copied, the mail and link actions, the export with its
// toasts, and each part built in its own guard with the action row repaired.

#include "menu/sections/help.h"

#include <zip.h>

#include <QApplication>
#include <QMouseEvent>
#include <ctime>
#include <fstream>
#include <thread>

#include "menu/menu_fixture.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_system.h"
#include "platform/system.h"
#include "support/test_env.h"
#include "velloq/config.h"
#include "velloq/ui/toasts.h"

namespace menu_test {
namespace {

namespace s = menu::sections;
namespace toasts = velloq::ui::toasts;
namespace cache = accounts::cache;

// ---- reading an archive back ----

struct Entry {
  std::string bytes;
  zip_uint16_t method = 0;
};

std::map<std::string, Entry> read_archive(const std::filesystem::path& path) {
  std::map<std::string, Entry> out;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) return out;
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!f) continue;
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    if (st.size > 0) zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out[st.name] = {bytes, st.comp_method};
  }
  zip_close(archive);
  return out;
}

std::vector<std::string> names(const std::map<std::string, Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries) out.push_back(k);
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::tm fixed_time(int sec) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 8;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = sec;
  return t;
}

// ---- pure rules ----

TEST(HelpMasking, SecretLookingKeysAreMaskedWholeAndTheRestStaysReadable) {
  const json settings = {
      {"user_token", "tok-123"},
      {"last_user_token", "tok-old"},
      {"last_login_password", "hunter2"},
      {"trusted_device_tokens", {{{"email", "a@b"}, {"token", "dev-1"}}}},
      {"qzt_tokens", 40},
      {"shortcut", "ctrl+]"},
      {"theme", "dark"},
      {"addons", {{"custom_api_key", true}, {"privacy_shield", false}}},
      {"addons_config",
       {{"custom_api_key", {{"api_key", "sk-live"}, {"provider", "deepseek"}}},
        {"budget_guardrail", {{"daily", 5}, {"Authorization_header", "Bearer x"}}}}},
      {"people", {{{"name", "Ana"}, {"password", "pw"}}, "plain"}},
  };
  const json copy = settings;
  const json masked = s::_sanitize_settings(settings);
  struct Case {
    const char* pointer;
    json want;
  };
  const Case cases[] = {
      {"/user_token", "***"},
      {"/last_user_token", "***"},
      {"/last_login_password", "***"},
      {"/trusted_device_tokens", "***"},  // the whole list
      {"/qzt_tokens", "***"},
      {"/addons/custom_api_key", "***"},
      {"/addons_config/custom_api_key", "***"},  // the whole options record
      {"/addons_config/budget_guardrail/Authorization_header", "***"},
      {"/people/0/password", "***"},  // list items masked under their own keys
      {"/shortcut", "ctrl+]"},
      {"/theme", "dark"},
      {"/addons/privacy_shield", false},
      {"/addons_config/budget_guardrail/daily", 5},
      {"/people/0/name", "Ana"},
      {"/people/1", "plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(masked.at(json::json_pointer(c.pointer)), c.want) << c.pointer;
  EXPECT_EQ(settings, copy) << "the masking walks a copy";
}

TEST(HelpMail, TheLinkEncodesSubjectAndBodyAndKeepsSlashes) {
  EXPECT_EQ(s::support_mailto_for("support@quorlan.app", "QZ-4821"),
            "mailto:support@quorlan.app?subject=Quorlan%20support&body=Support%20ID%3A%20QZ-4821");
  const std::pair<const char*, const char*> cases[] = {
      {"a/b", "a/b"},
      {"Az09_.-~", "Az09_.-~"},
      {"a b:c", "a%20b%3Ac"},
      {"?&=#+", "%3F%26%3D%23%2B"},
      {"Jos\xC3\xA9", "Jos%C3%A9"},  // UTF-8 bytes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(s::percent_encode(in), out) << in;
}

TEST(HelpFonts, TitleAndBodyFollowTheLabelFont) {
  QFont label("DejaVu Sans", 10);
  EXPECT_EQ(s::_help_title_font_of(label).pointSize(), 11);
  EXPECT_TRUE(s::_help_title_font_of(label).bold());
  EXPECT_EQ(s::_help_title_font_of(QFont("DejaVu Sans", 6)).pointSize(), 9);
  EXPECT_EQ(s::_help_body_font_of(label).pointSize(), 8);
  EXPECT_EQ(s::_help_body_font_of(QFont("DejaVu Sans", 15)).pointSize(), 12);
  QFont pixel;
  pixel.setPixelSize(14);
  EXPECT_EQ(s::_help_title_font_of(pixel).pointSize(), 10);
}

// ---- the archive ----

class HelpArchive : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::filesystem::path log() const { return dir.path() / "app.log"; }
  s::ExportSources sources(json settings = json::object()) const {
    return {log(), json::array({{{"action", "enhance_fast"}, {"credits_used", 1}}}), settings};
  }
};

TEST_F(HelpArchive, OnlyTheLogThatExistsWithUsageAndMaskedSettingsUnderApp) {
  write_file(log(), "line one\n");
  const auto path = s::write_diagnostics_archive(dir.path(), fixed_time(9),
                                                 sources({{"user_token", "t"}, {"theme", "dark"}}));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "quorlan_logs_20260907_140509.zip");
  const auto entries = read_archive(*path);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"app/app.log", "app/settings_sanitized.json",
                                                      "app/usage.json"}));
  for (const auto& [name, e] : entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << name;
  EXPECT_EQ(json::parse(entries.at("app/settings_sanitized.json").bytes),
            (json{{"user_token", "***"}, {"theme", "dark"}}));
  EXPECT_EQ(json::parse(entries.at("app/usage.json").bytes)[0]["action"], "enhance_fast");
}

TEST_F(HelpArchive, RotationsGoInByteForByteAndJsonIsIndentedAscii) {
  const std::string binary("\x00\xff\x01 rotated\r\n", 12);
  write_file(log(), "current\n");
  write_file(log().string() + ".1", binary);
  write_file(log().string() + ".3", "oldest\n");
  const auto path = s::write_diagnostics_archive(
      dir.path(), fixed_time(0), sources({{"name", "Jos\xC3\xA9 \xF0\x9F\x98\x80"}}));
  ASSERT_TRUE(path);
  const auto entries = read_archive(*path);
  EXPECT_EQ(entries.at("app/app.log.1").bytes, binary);
  EXPECT_EQ(entries.at("app/app.log.3").bytes, "oldest\n");
  EXPECT_FALSE(entries.count("app/app.log.2"));
  EXPECT_EQ(entries.at("app/settings_sanitized.json").bytes,
            "{\n  \"name\": \"Jos\\u00e9 \\ud83d\\ude00\"\n}");
}

TEST_F(HelpArchive, TwoExportsInOneSecondWriteOneFileTheSecondReplacingTheFirst) {
  write_file(log(), "first run\n");
  const auto first = s::write_diagnostics_archive(dir.path(), fixed_time(30), sources());
  write_file(log(), "second run\n");
  const auto second = s::write_diagnostics_archive(dir.path(), fixed_time(30), sources());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_archive(*second).at("app/app.log").bytes, "second run\n");
  int zips = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.path()))
    zips += f.path().extension() == ".zip";
  EXPECT_EQ(zips, 1);
}

TEST_F(HelpArchive, AFolderThatCannotHoldTheArchiveGivesNothing) {
  EXPECT_FALSE(s::write_diagnostics_archive(dir.path() / "missing", fixed_time(1), sources()));
}

// ---- the section in the menu ----

class HelpTest : public MenuFixture {
 protected:
  HelpTest() {
    s::register_help_section();
    s::testing::reset_help();
    auto sys = std::make_unique<platform::FakeSystem>();
    system = sys.get();
    platform::set_system(std::move(sys));
    auto clip = std::make_unique<platform::FakeClipboard>();
    clipboard = clip.get();
    platform::set_clipboard(std::move(clip));
    toasts::set_toast_sound_callback([] {});
    cache::with_account_cache(
        [](cache::AccountDataCache& c) { c.USER_INFO_CACHE_TOKEN = DEMO_TOKEN; });
  }
  ~HelpTest() override {
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    s::testing::reset_help();
    platform::set_system(nullptr);
    platform::set_clipboard(nullptr);
    toasts::set_toast_sound_callback({});
  }

  void open_help() {
    core::menu_port().show("help", false, false);
    ASSERT_TRUE(window());
    flush(window());
    ASSERT_TRUE(section());
  }
  s::HelpSection* section() { return s::help_section_of(window()); }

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
  static void click(QWidget* w) {
    ASSERT_TRUE(w);
    QPoint at = w->rect().center();
    while (QWidget* child = w->childAt(at)) {
      at = child->mapFrom(w, at);
      w = child;
    }
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }
  static bool toasted(const char* kind, const std::string& text) {
    return toasts::_last_toast_shown_at(kind, text).has_value();
  }
  std::vector<std::string> actions() const { return system->actions; }
  static std::vector<std::string> label_texts(QWidget* w) {
    std::vector<std::string> out;
    for (QLabel* l : w->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
    return out;
  }

  platform::FakeSystem* system = nullptr;
  platform::FakeClipboard* clipboard = nullptr;
};

TEST_F(HelpTest, TheCardsStandInTheirOrderAtTheirHeight) {
  ports.guide->help_button_text_ = "Continue Guide & Setup";
  open_help();
  auto* guide = qobject_cast<menu::Pill*>(section()->guide_button());
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->text(), "Continue Guide & Setup");
  const char* titles[] = {"Getting started", "Credits", "Shortcuts", "Troubleshooting"};
  int i = 0;
  for (const auto& topic : s::HELP_TOPICS()) {
    QFrame* card = section()->help_card(topic.anchor);
    ASSERT_TRUE(card) << topic.anchor;
    EXPECT_EQ(card->height(), s::HELP_CARD_HEIGHT) << topic.anchor;
    EXPECT_EQ(label_texts(card).front(), titles[i++]);
  }
  // Two columns of equal width, the credits card beside the first.
  QFrame* first = section()->help_card("getting-started");
  QFrame* second = section()->help_card("credits");
  EXPECT_EQ(first->width(), second->width());
  EXPECT_EQ(first->y(), second->y());
  EXPECT_LT(first->x(), second->x());
  EXPECT_NE(std::find(label_texts(section()->help_card("troubleshooting")).begin(),
                      label_texts(section()->help_card("troubleshooting")).end(),
                      "If stuck: reopen menu,\nrestart app, or reset logs."),
            label_texts(section()->help_card("troubleshooting")).end());
  EXPECT_EQ(label_texts(section()->cta_card(1)).front(), "Export and share logs");
  EXPECT_NE(std::find(label_texts(section()->cta_card(0)).begin(),
                      label_texts(section()->cta_card(0)).end(), velloq::config::CONTACT_INFO),
            label_texts(section()->cta_card(0)).end())
      << "the contact card shows the address in its box";
}

TEST_F(HelpTest, TheGuideButtonClosesTheMenuThenOpensTheGuideToResume) {
  core::menu_port().show("help", false, false);
  advance(400);
  ASSERT_TRUE(shown());
  ports.clear();
  click(section()->guide_button());
  EXPECT_TRUE(ports.starting("_open_onboarding").empty()) << "the guide waits for the next turn";
  advance(400);
  EXPECT_FALSE(shown());
  EXPECT_EQ(ports.starting("_open_onboarding"),
            (std::vector<std::string>{"_open_onboarding:from_help,resume"}));
}

TEST_F(HelpTest, TheSupportIdArrivesWithTheForcedRefreshAndIsCopied) {
  open_help();
  EXPECT_EQ(section()->support_label()->text(), "--");
  click(section()->copy_button());
  EXPECT_TRUE(toasted("warning", s::SUPPORT_ID_MISSING_TEXT));
  EXPECT_TRUE(standin_->requests("/user-usage").empty());

  advance(s::SUPPORT_ID_LOAD_MS);
  ASSERT_TRUE(wait_until([&] { return section()->support_label()->text() == "QZ-1001"; }))
      << section()->support_label()->text().toStdString();
  EXPECT_FALSE(standin_->requests("/user-usage").empty());
  click(section()->copy_button());
  EXPECT_EQ(clipboard->text(), "QZ-1001");
  EXPECT_TRUE(toasted("success", s::SUPPORT_ID_COPIED_TEXT));

  clipboard->fail_writes = true;
  click(section()->copy_button());
  EXPECT_TRUE(toasted("warning", s::COPY_FAILED_TEXT));
}

TEST_F(HelpTest, WithoutATokenTheIdIsNotFetched) {
  the_app->set_setting("user_token", "");
  accounts::session::set_USER_TOKEN("");
  open_help();
  advance(s::SUPPORT_ID_LOAD_MS + 50);
  the_app->workers().stop_and_wait(std::chrono::seconds(5));
  EXPECT_TRUE(standin_->requests("/user-usage").empty());
}

TEST_F(HelpTest, SupportIdsByTheirKind) {
  struct Case {
    json cached;
    json setting;
    const char* want;
  };
  const Case cases[] = {{4821, nullptr, "QZ-4821"}, {"4821", nullptr, "QZ-4821"},
                        {"abc", nullptr, "abc"},    {nullptr, nullptr, "--"},
                        {nullptr, 77, "QZ-77"},     {"  ", " ", "--"}};
  for (const auto& c : cases) {
    the_app->set_setting("user_id", c.setting);
    EXPECT_EQ(s::_fmt_support_id_local(c.cached), c.want) << c.cached.dump();
  }
}

TEST_F(HelpTest, MailLinkAndLearnMoreOpenWhatTheyName) {
  cache::with_account_cache([](cache::AccountDataCache& c) { c.cached_user_id = 4821; });
  the_app->set_setting("help_repo_url", " https://help.example/docs/ ");
  open_help();
  click(section()->cta_card(0));
  click(section()->learn_more("shortcuts-help"));
  click(section()->talk_button());
  click(section()->help_center_link());
  EXPECT_EQ(actions(), (std::vector<std::string>{
                           "open_mailto mailto:" + std::string(velloq::config::CONTACT_INFO) +
                               "?subject=Quorlan%20support&body=Support%20ID%3A%20QZ-4821",
                           "open_url https://help.example/docs#shortcuts-help",
                           "open_url https://help.example/docs#still-stuck",
                           "open_url https://help.example/docs"}));

  click(section()->cta_button(0));
  EXPECT_EQ(clipboard->text(), s::_support_mailto());
  EXPECT_TRUE(toasted("success", s::SUPPORT_LINK_COPIED_TEXT));

  the_app->set_setting("help_repo_url", nullptr);
  the_app->set_setting("legal_site_url", "https://site.example/");
  EXPECT_EQ(s::_help_section_url("#credits"), "https://site.example/help-center#credits");
}

TEST_F(HelpTest, ExportLogsWritesBesideTheSettingsAndShowsTheFolder) {
  std::filesystem::create_directories(velloq::config::SETTINGS_FILE().parent_path());
  write_file(velloq::config::LOG_FILE(), "logged\n");
  the_app->set_setting("last_login_password", "hunter2");
  open_help();
  click(section()->cta_button(1));
  ASSERT_TRUE(toasted("success", s::LOGS_EXPORTED_TEXT));
  ASSERT_EQ(actions().size(), 1u);
  const std::string shown = actions().front();
  ASSERT_EQ(shown.rfind("reveal_file ", 0), 0u) << shown;
  const std::filesystem::path archive = shown.substr(std::string("reveal_file ").size());
  EXPECT_EQ(archive.parent_path(), velloq::config::SETTINGS_FILE().parent_path());
  const auto entries = read_archive(archive);
  EXPECT_EQ(entries.at("app/app.log").bytes, "logged\n");
  const json saved = json::parse(entries.at("app/settings_sanitized.json").bytes);
  EXPECT_EQ(saved["last_login_password"], "***");
  EXPECT_EQ(saved["user_token"], "***");
  EXPECT_EQ(the_app->setting("last_login_password"), "hunter2") << "the live settings stay";
}

TEST_F(HelpTest, AnArchiveThatCannotBeWrittenWarns) {
  // Folders in the way of the archive's name for the next seconds.
  const auto folder = velloq::config::SETTINGS_FILE().parent_path();
  const std::time_t now = std::time(nullptr);
  for (int d = 0; d < 3; ++d) {
    const std::time_t t = now + d;
    std::tm local{};
    localtime_r(&t, &local);
    std::filesystem::create_directories(folder / s::export_file_name(local) / "x");
  }
  open_help();
  click(section()->cta_card(1));
  EXPECT_TRUE(toasted("warning", s::EXPORT_FAILED_TEXT));
  EXPECT_FALSE(toasted("success", s::LOGS_EXPORTED_TEXT));
  EXPECT_TRUE(actions().empty());
}

TEST_F(HelpTest, EachPartFailsAloneAndTheActionRowIsRepaired) {
  struct Case {
    const char* part;
    int times;
  };
  for (const Case c : {Case{"guide", 1}, Case{"topics", 1}, Case{"support", 2}, Case{"pill", 99}}) {
    SCOPED_TRACE(c.part);
    s::testing::fail_help_part(c.part, c.times);
    core::menu_port().show("help", true, false);
    flush(window());
    ASSERT_TRUE(section());
    const std::string part = c.part;
    EXPECT_EQ(section()->guide_button() == nullptr, part == "guide");
    EXPECT_EQ(section()->help_card("credits") == nullptr, part == "topics");
    EXPECT_EQ(section()->support_block() == nullptr, part == "support");
    EXPECT_EQ(menu::ACTIVE_MENU_INDICES().count(s::SUPPORT_ID_INDEX) == 0, part == "support");
    ASSERT_TRUE(section()->cta_button(1));
    if (part == "pill") {
      // The plain form of a button still runs its action.
      EXPECT_FALSE(qobject_cast<menu::Pill*>(section()->cta_button(0)));
      click(section()->cta_button(0));
      EXPECT_TRUE(toasted("success", s::SUPPORT_LINK_COPIED_TEXT));
    }
    s::testing::reset_help();
  }

  s::testing::fail_help_part("actions", 1);
  core::menu_port().show("help", true, false);
  ASSERT_TRUE(section());
  EXPECT_FALSE(section()->cta_card(0));
  EXPECT_TRUE(section()->action_row());
  advance(s::BOTTOM_GUARD_MS);
  EXPECT_TRUE(section()->cta_card(0) && section()->cta_card(1));
}

}  // namespace
}  // namespace menu_test
