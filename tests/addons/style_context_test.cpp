// The writing-context key: the foreground window's process, title and (for a browser) the
// address in its accessibility tree, through the platform fakes; the host rule, the families
// and the display labels.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "addons/style_index/context.h"
#include "platform/fake_accessibility.h"
#include "platform/fake_system.h"
#include "platform/fake_windows.h"

namespace {

namespace si = addons::style_index;
using platform::AccessibleNode;
using platform::FakeAccessibility;

constexpr platform::WindowHandle kWindow = 0x400001;

// What the foreground window's accessibility tree shows.
enum class Tree {
  None,              // the process has no focused element
  FocusedAddress,    // the address field itself has the focus
  AddressBesideWeb,  // a page's text field has the focus; the address is a child of the window
  AddressTooDeep,    // the only address field is a grandchild of the window
  ShortValue,        // the focused field holds "a.bc"
};

struct DetectCase {
  const char* name;
  std::optional<std::string> exe;  // nothing: the process cannot be read
  std::string title;
  Tree tree = Tree::None;
  std::string address = "HTTPS://Docs.Google.com:8443/d/1?x=2#y";
  bool no_bus = false;
  bool times_out = false;
  std::string expected;
};

void PrintTo(const DetectCase& c, std::ostream* os) {
  *os << c.name;
}

class ContextDetect : public ::testing::TestWithParam<DetectCase> {
 protected:
  void SetUp() override {
    auto w = std::make_unique<platform::FakeWindows>();
    windows_ = w.get();
    platform::set_windows(std::move(w));
    auto s = std::make_unique<platform::FakeSystem>();
    system_ = s.get();
    platform::set_system(std::move(s));
    auto a = std::make_unique<FakeAccessibility>();
    access_ = a.get();
    platform::set_accessibility(std::move(a));
  }
  void TearDown() override {
    platform::set_windows(std::make_unique<platform::FakeWindows>());
    platform::set_system(nullptr);
    platform::set_accessibility(std::make_unique<FakeAccessibility>());
  }

  // The foreground window of a process started from `exe` (nothing: one that cannot be read).
  void foreground(const std::optional<std::string>& exe, const std::string& title) {
    const long pid = exe ? system_->add_process(*exe) : 4242;
    pid_ = pid;
    windows_->add(kWindow, title, false, pid);
    windows_->set_foreground(kWindow);
  }

  void build_tree(Tree tree, const std::string& address) {
    if (tree == Tree::None) return;
    const AccessibleNode app = access_->add({0, true, false, std::nullopt});
    const AccessibleNode window = access_->add({app, false, false, std::nullopt});
    switch (tree) {
      case Tree::FocusedAddress: {
        const AccessibleNode bar = access_->add({window, false, false, std::nullopt});
        access_->set_focused(pid_, access_->add({bar, false, true, address}));
        break;
      }
      case Tree::AddressBesideWeb: {
        access_->add({window, false, false, "Tabs. Bookmarks."});  // no edit field
        access_->add({window, false, true, address});
        const AccessibleNode panel = access_->add({window, false, false, std::nullopt});
        const AccessibleNode page = access_->add({panel, false, false, std::nullopt});
        access_->set_focused(pid_, access_->add({page, false, true, "See you soon. Thanks!"}));
        break;
      }
      case Tree::AddressTooDeep: {
        const AccessibleNode bar = access_->add({window, false, false, std::nullopt});
        access_->add({bar, false, true, address});
        access_->set_focused(pid_, access_->add({bar, false, false, std::nullopt}));
        break;
      }
      case Tree::ShortValue:
        access_->set_focused(pid_, access_->add({window, false, true, "a.bc"}));
        break;
      case Tree::None:
        break;
    }
  }

  platform::FakeWindows* windows_ = nullptr;
  platform::FakeSystem* system_ = nullptr;
  FakeAccessibility* access_ = nullptr;
  long pid_ = 0;
};

TEST_P(ContextDetect, KeyOfTheForegroundWindow) {
  const DetectCase& c = GetParam();
  foreground(c.exe, c.title);
  build_tree(c.tree, c.address);
  access_->no_bus = c.no_bus;
  access_->times_out = c.times_out;
  EXPECT_EQ(si::get_current_context_key(), c.expected);
}

const std::string kLongTitle = std::string(511, 'x') + " - Gmail - Google Chrome";

INSTANTIATE_TEST_SUITE_P(
    Cases, ContextDetect,
    ::testing::Values(
        DetectCase{"editor", "/usr/bin/mousepad", "doc.txt - Mousepad", Tree::None, "", false,
                   false, "app:MOUSEPAD"},
        DetectCase{"windows_style_name", "/opt/office/WINWORD.EXE", "Report - Word", Tree::None, "",
                   false, false, "app:WINWORD.EXE"},
        DetectCase{"focused_address", "/opt/google/chrome/chrome", "Docs - Google Chrome",
                   Tree::FocusedAddress, "HTTPS://Docs.Google.com:8443/d/1?x=2#y", false, false,
                   "browser:docs.google.com"},
        DetectCase{"address_found_by_the_climb", "/usr/lib/chromium/chromium",
                   "Inbox - Gmail - Chromium", Tree::AddressBesideWeb, "github.com/quorlan/desktop",
                   false, false, "browser:github.com"},
        DetectCase{"only_direct_children_of_the_window", "/usr/lib/chromium/chromium",
                   "Untitled - Chromium", Tree::AddressTooDeep, "github.com/quorlan", false, false,
                   "browser:chromium"},
        DetectCase{"short_value_is_no_address", "/opt/google/chrome/chrome",
                   "Project board - Trello - Google Chrome", Tree::ShortValue, "", false, false,
                   "browser:trello.com"},
        DetectCase{"no_bus_title_hint", "/usr/lib/chromium/chromium", "Inbox - Gmail - Chromium",
                   Tree::FocusedAddress, "docs.google.com", true, false, "browser:gmail.com"},
        DetectCase{"look_out_of_time", "/opt/google/chrome/chrome", "Notion - Google Chrome",
                   Tree::FocusedAddress, "docs.google.com", false, true, "browser:notion.so"},
        DetectCase{"hint_row_order", "/opt/google/chrome/chrome",
                   "Gmail link in Google Docs - Google Chrome", Tree::None, "", false, false,
                   "browser:docs.google.com"},
        DetectCase{"browser_stem_without_site", "/opt/google/chrome/chrome",
                   "New Tab - Google Chrome", Tree::None, "", false, false, "browser:chrome"},
        DetectCase{"firefox_esr", "/usr/lib/firefox-esr/firefox-esr", "Mozilla Firefox", Tree::None,
                   "", false, false, "browser:firefox"},
        DetectCase{"vivaldi_bin", "/opt/vivaldi/vivaldi-bin", "Start Page - Vivaldi", Tree::None,
                   "", false, false, "browser:vivaldi"},
        DetectCase{"title_cut_at_511", "/opt/google/chrome/chrome", kLongTitle, Tree::None, "",
                   false, false, "browser:chrome"},
        DetectCase{"unreadable_chrome", std::nullopt, "New Tab - Google Chrome", Tree::None, "",
                   false, false, "browser:chrome"},
        DetectCase{"unreadable_opera", std::nullopt, "Speed Dial - Opera", Tree::None, "", false,
                   false, "browser:opera"},
        DetectCase{"unreadable_chrome_beta", std::nullopt, "New Tab - Chrome Beta", Tree::None, "",
                   false, false, "browser:beta"},
        DetectCase{"unreadable_with_hint", std::nullopt, "Inbox - Gmail - Microsoft Edge",
                   Tree::None, "", false, false, "browser:gmail.com"},
        DetectCase{"unreadable_other_program", std::nullopt, "github notes - Mousepad", Tree::None,
                   "", false, false, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ContextDetect, NoForegroundWindowOrNoProcessGivesNothing) {
  EXPECT_EQ(si::get_current_context_key(), "");
  windows_->add(kWindow, "Inbox - Gmail - Google Chrome", false, 0);
  windows_->set_foreground(kWindow);
  EXPECT_EQ(si::get_current_context_key(), "") << "a window that names no process";
  EXPECT_EQ(access_->looks.load(), 0);
}

TEST_F(ContextDetect, OnlyBrowsersAreLookedAt) {
  foreground("/usr/bin/mousepad", "doc.txt - Mousepad");
  EXPECT_EQ(si::get_current_context_key(), "app:MOUSEPAD");
  EXPECT_EQ(access_->looks.load(), 0) << "no accessibility look for a program that is no browser";
}

TEST(ContextHost, UrlToDomain) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://Docs.Google.com:8443/d/1?x=2#y", "docs.google.com"},
      {"  mail.google.com/mail/u/0  ", "mail.google.com"},
      {"ftp://files.example.org/pub", "files.example.org"},
      {"example.com?q=a/b", "example.com"},
      {"example.com#top", "example.com"},
      {"https://http://x.com", "http"},  // one scheme is taken off
      {"http://", ""},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(si::_url_to_domain(url), host) << url;
}

TEST(ContextHost, Families) {
  EXPECT_EQ(si::_app_family("browser:github.com"), "family:browser");
  EXPECT_EQ(si::_app_family("browser:chrome"), "family:browser");
  EXPECT_EQ(si::_app_family("app:MOUSEPAD"), "family:app");
  EXPECT_EQ(si::_app_family(""), "");
  EXPECT_EQ(si::_app_family("Browser:x"), "");
}

TEST(ContextLabel, Labels) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Unknown"},
      {"browser:chrome", "Chrome"},
      {"browser:msedge", "Msedge"},
      {"browser:mail.google.com", "Gmail"},
      {"browser:gmail.com", "Gmail"},
      {"browser:docs.google.com", "Google Docs"},
      {"browser:x.com", "X / Twitter"},
      {"browser:www.wikipedia.org", "Wikipedia"},  // the name after www. keeps its own "w"
      {"browser:www.wired.com", "Wired"},
      {"browser:NEWS.example.com", "News"},
      {"browser:", ""},
      {"app:WINWORD.EXE", "Word"},
      {"app:NOTEPAD++.EXE", "Notepad"},
      {"app:CODEWRITER.EXE", "VS Code"},
      {"app:MY.TOOL.EXE", "My tool"},
      {"app:MOUSEPAD", "Mousepad"},
      {"free text", "free text"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(si::context_key_label(key), label) << key;
}

TEST(ContextLabel, EveryHintHostHasItsServicesLabel) {
  for (const auto& [word, host] : si::TITLE_DOMAIN_HINTS) {
    bool labelled = false;
    for (const auto& [h, label] : si::CONTEXT_DOMAIN_LABELS) labelled |= h == host;
    EXPECT_TRUE(labelled) << word << " -> " << host;
  }
}

}  // namespace
