#pragma once
// The menu window on the virtual clock: the toolbar fixture's root window with a real toolbar
// (whose menu button the menu needs), the real menu module behind the menu port, signed in to
// the stand-in service (one per suite, reset before every test), the menu's and the account
// cache's clocks following the virtual clock, and fake section builders for all eight keys.
//
// A fake builder makes its frame with one label in it, registers that label under
// "label_<key>" and an operation "op_<key>" that counts its calls, and counts its own builds.
// A case can make a builder throw or leave its frame empty, or unregister it.

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <map>
#include <set>
#include <stdexcept>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "menu/menu.h"
#include "menu/port.h"
#include "menu/shell.h"
#include "menu/switcher.h"
#include "support/standin.h"
#include "toolbar/toolbar_fixture.h"
#include "velloq/fonts.h"

namespace menu_test {

using json = nlohmann::ordered_json;
inline constexpr const char* DEMO_TOKEN = "demo-token-0000000000000000";
// The menu's clock starts well past zero, so "0: never" marks stay apart from the first time.
inline constexpr double CLOCK_START_S = 5000.0;
inline const std::vector<std::string> ALL_KEYS = {"shortcuts", "appearance", "addons", "rewards",
                                                  "usage",     "account",    "help",   "about"};

enum class Fault { none, throws, empty };

class MenuFixture : public toolbar_test::ToolbarFixture {
 protected:
  static void SetUpTestSuite() { standin_ = new testsupport::Standin(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  MenuFixture() {
    standin_->reset();
    velloq::fonts::_ensure_fonts_loaded();
    menu::testing::reset();
    menu::testing::set_clock([this] { return now_s(); });
    accounts::cache::testing::reset();
    accounts::cache::testing::set_clocks([this] { return now_s(); }, [this] { return now_s(); });
    the_app->with_settings([&](json& s) {
      s["backend_url"] = standin_->base_url();
      s["user_token"] = DEMO_TOKEN;
      s["last_login_email"] = "demo@quorlan.local";
      s["credits"] = 120;
      s["max_credits"] = 500;
    });
    accounts::session::set_USER_TOKEN(DEMO_TOKEN);
    the_app->set_menu(menu::make_menu_port());
    menu::clear_sections();
    for (const auto& key : ALL_KEYS) register_fake(key);
    toolbar::start_mode_selector();
    clock->advance(6000);  // past the toolbar's reveal and its failsafes
    root->setGeometry(800, 1000, 320, 40);
    root->show();
    velloq::ui::fade::set_window_alpha(root, 1.0);
  }
  ~MenuFixture() override {
    the_app->workers().stop_and_wait(std::chrono::seconds(5));
    menu::testing::reset();
    menu::clear_sections();
    deferred_deletes();
    menu::testing::set_clock({});
    accounts::cache::testing::set_clocks({}, {});
    accounts::cache::testing::reset();
    accounts::session::set_USER_TOKEN("");
  }

  double now_s() const { return CLOCK_START_S + clock->now_ms() / 1000.0; }

  void register_fake(const std::string& key) {
    menu::SectionEntry entry;
    entry.build = [this, key](menu::MenuBuildContext& ctx) {
      ++builds[key];
      QFrame* frame = ctx.section_frame(key);
      if (faults[key] == Fault::throws) throw std::runtime_error("section " + key + " broke");
      if (!frame->layout()) new QVBoxLayout(frame);
      if (faults[key] == Fault::empty) return;
      auto* label = new QLabel(QString::fromStdString("content of " + key), frame);
      label->setFixedHeight(heights.count(key) ? heights[key] : 40);
      frame->layout()->addWidget(label);
      menu::ACTIVE_MENU_INDICES()["label_" + key] = QPointer<QLabel>(label);
      menu::ACTIVE_MENU_INDICES()["op_" + key] = std::function<void()>([this, key] { ++ops[key]; });
    };
    menu::register_section(key, std::move(entry));
  }

  // Work the event loop would do between two user actions: posted deletions.
  static void deferred_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Every layout of the window applied, as the event loop leaves it.
  static void flush(QWidget* w) {
    QList<QWidget*> all = w->findChildren<QWidget*>();
    all.prepend(w);
    for (QWidget* x : all)
      if (QLayout* l = x->layout()) l->activate();
  }

  menu::MenuWindow* window() { return menu::current_menu_window(); }
  double alpha() { return window() ? velloq::ui::fade::window_alpha(window()) : -1; }
  bool shown() { return window() && window()->isVisible() && alpha() > 0.02; }

  // A press on the toolbar's menu button, as the user makes it, then `ms` of virtual time.
  void press_menu_button(int ms = 200) {
    QWidget* button = toolbar::toolbar_widget("menu");
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), button->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    advance(ms);
  }
  void advance(int ms) {
    clock->advance(ms);
    deferred_deletes();
  }

  std::vector<std::string> nav_keys() {
    std::vector<std::string> out;
    if (auto* w = window(); w && w->_menu_build)
      for (const auto& info : menu::SECTION_TABLE())
        if (w->_menu_build->nav_items.count(info.key)) out.push_back(info.key);
    return out;
  }
  std::string banner() {
    auto* w = window();
    return w && w->_menu_banner_title ? w->_menu_banner_title->text().toStdString() : "";
  }
  // The section frame that is packed in the host (shown), by its key.
  std::string packed_section() {
    auto* w = window();
    if (!w || !w->_menu_sections) return "";
    for (const auto& [k, f] : *w->_menu_sections)
      if (f && w->_menu_section_host && w->_menu_section_host->layout() &&
          w->_menu_section_host->layout()->indexOf(f.data()) >= 0 && !f->isHidden())
        return k;
    return "";
  }

  static testsupport::Standin* standin_;
  std::map<std::string, int> builds;
  std::map<std::string, int> ops;
  std::map<std::string, Fault> faults;
  std::map<std::string, int> heights;
};

inline testsupport::Standin* MenuFixture::standin_ = nullptr;

}  // namespace menu_test
