// Shows the menu window on its Features section, built by the program's own section and
// registry, with the Custom API Key or Zazudav Idivav add-on on and its card's inline settings
// area open. The keyring is a store in memory holding a demonstration key.
//
// Usage: quorlan-addon-panels-demo [--theme dark|light]
//                                  [--panel custom_api_key|privacy_shield|local_llm]
//                                  [--accordion] [--state downloading|ready|error] [--full FILE]
//   --accordion  the DeepSeek accordion opened and scrolled into the host's view
//   --state      the local engine's setup state its panel shows (nothing is downloaded)
//   --full FILE  also saves the whole panel, as tall as it is, to FILE (PNG)
// Prints "menu <window id>" once the panel stands, then "ready". Settings go to
// $APPDATA/Quorlan (a folder of the caller's).

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "addons/local_llm/setup.h"
#include "app/ports.h"
#include "app/startup.h"
#include "core/app.h"
#include "core/scheduler.h"
#include "menu/menu.h"
#include "menu/port.h"
#include "menu/sections/features.h"
#include "platform/secret_store.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int kSettleMs = 900;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A keyring in memory: the demonstration never touches the desktop's own.
class MemoryStore final : public platform::SecretStore {
 public:
  void write(const std::string& service, const std::string& entry, const std::string& secret,
             std::function<void(platform::SecretStatus)> done) override {
    {
      std::lock_guard lock(mutex_);
      entries_[service + "/" + entry] = secret;
    }
    if (done) done(platform::SecretStatus::ok);
  }
  void read(const std::string& service, const std::string& entry,
            std::function<void(platform::SecretRead)> done) override {
    platform::SecretRead out{platform::SecretStatus::not_found, {}};
    {
      std::lock_guard lock(mutex_);
      if (auto it = entries_.find(service + "/" + entry); it != entries_.end())
        out = {platform::SecretStatus::ok, it->second};
    }
    if (done) done(out);
  }
  void remove(const std::string& service, const std::string& entry,
              std::function<void(platform::SecretStatus)> done) override {
    {
      std::lock_guard lock(mutex_);
      entries_.erase(service + "/" + entry);
    }
    if (done) done(platform::SecretStatus::ok);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  std::string panel = "custom_api_key";
  std::string full;
  bool accordion = false;
  std::string state = "ready";
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc) theme = argv[++i];
    if (opt == "--panel" && i + 1 < argc) panel = argv[++i];
    if (opt == "--full" && i + 1 < argc) full = argv[++i];
    if (opt == "--accordion") accordion = true;
    if (opt == "--state" && i + 1 < argc) state = argv[++i];
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::config::init_paths();
  auto store = std::make_unique<MemoryStore>();
  store->write("Quorlan", "custom_api_key", "sk-demo-0000000000000000", {});
  platform::set_secret_store(std::move(store));

  json settings = velloq::config::make_default_settings();
  settings["theme"] = theme;
  settings["addons"][panel] = true;
  settings["addons_config"]["custom_api_key"] = {{"api_key_secure", "keyring:custom_api_key"},
                                                 {"connection_state", "connected"}};
  the_app.replace_settings(settings);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();

  // The program's toolbar (the menu places itself by it) and its modules, the two add-ons with
  // their panels among them.
  app::connect_modules(the_app);
  // The local engine's panel shows this state; no setup runs.
  namespace llm = addons::local_llm;
  if (state == "downloading")
    llm::_set_state({.status = std::string(llm::STATUS_DOWNLOADING_MODEL),
                     .pull_progress = 0.63,
                     .message = std::string("Downloading AI model (~3.5 GB, keep app open)...")});
  else if (state == "error")
    llm::_set_state(
        {.status = std::string(llm::STATUS_ERROR),
         .pull_progress = 0.93,
         .message = std::string("Local AI did not respond in time.\nThe first load can take up to "
                                "2 minutes on slow hardware. Turn Local AI off and back on to "
                                "retry.")});
  else
    llm::_set_state({.status = std::string(llm::STATUS_READY),
                     .pull_progress = 1.0,
                     .message = std::string("Local AI is ready")});
  QWidget* root = app::startup::_ensure_root_created();
  root->setProperty("_reveal_after_layout", true);
  root->setProperty("_quick_reveal", true);
  toolbar::start_mode_selector();

  QTimer::singleShot(kSettleMs, [] { core::menu_port().show("addons", false, false); });
  // A menu built ahead of time opens on the section it was built on: Features is asked for.
  QTimer::singleShot(2 * kSettleMs, [] { core::menu_port().navigate_to_section("addons"); });
  QTimer::singleShot(3 * kSettleMs, [&] {
    menu::MenuWindow* win = menu::current_menu_window();
    auto section = win ? menu::sections::features_section(win) : nullptr;
    if (!section) {
      say("no menu");
      qapp.exit(1);
      return;
    }
    section->_settings_open.clear();
    section->_settings_open[panel] = true;
    section->_render_addons_list();
    say("menu " + std::to_string(win->winId()));
    QTimer::singleShot(kSettleMs, [&, win] {
      auto* host = win->findChild<QScrollArea*>("features_settings_canvas");
      if (accordion && host) {
        if (auto* header = host->widget()->findChild<QWidget*>("own_key_deepseek_header")) {
          QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4),
                            header->mapToGlobal(QPointF(4, 4)), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
          QApplication::sendEvent(header, &press);
          QCoreApplication::sendPostedEvents();
          host->widget()->adjustSize();
          host->verticalScrollBar()->setValue(header->mapTo(host->widget(), QPoint(0, 0)).y() - 4);
        }
      }
      QTimer::singleShot(kSettleMs / 2, [&, host] {
        if (!full.empty() && host && host->widget()) {
          QWidget* content = host->widget();
          content->grab(QRect(QPoint(0, 0), content->sizeHint().expandedTo(content->size())))
              .save(QString::fromStdString(full));
        }
        say("ready");
      });
    });
  });
  return qapp.exec();
}
