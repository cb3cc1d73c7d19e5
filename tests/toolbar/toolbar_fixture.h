#pragma once
// A toolbar on the virtual clock: the start-up fixture's application object and root window,
// a resource folder of generated icon files (so a case can leave one out), the event log and
// the run button's trigger recorded, and the account data refresh held until a case releases
// it.

#include "app/startup_fixture.h"
// clang-format off
#include <QImage>
#include <QPainter>
// clang-format on

#include "app/ports.h"
#include "core/resources.h"
#include "support/recording_ports.h"
#include "toolbar/modes.h"
#include "toolbar/reveal.h"
#include "toolbar/toolbar.h"
#include "velloq/config.h"
#include "velloq/theme.h"
#include "velloq/ui/toasts.h"
#include "velloq/ui/tooltip.h"

namespace toolbar_test {

using json = nlohmann::ordered_json;

// The toolbar's pin, theme switch and menu prewarm as a double that notes what was asked.
class RecordingControls final : public toolbar::ControlsPort {
 public:
  explicit RecordingControls(std::shared_ptr<testsupport::CallLog> log) : log_(std::move(log)) {}
  void toggle_pin() override { log_->record("toggle_pin"); }
  void set_pinned_position(std::optional<int>, std::optional<int>) override {
    log_->record("set_pinned_position");
  }
  void sync_pin_icon() override { log_->record("_sync_pin_icon"); }
  void toggle_theme() override { log_->record("toggle_theme"); }
  void schedule_menu_prewarm(const std::shared_ptr<toolbar::RevealBuild>&) override {
    log_->record("schedule_menu_prewarm");
  }

 private:
  std::shared_ptr<testsupport::CallLog> log_;
};

class ToolbarFixture : public startup_test::AppFixture {
 protected:
  ToolbarFixture() {
    write_resources();
    core::testing::set_resource_base_override(resources.path());
    the_app->replace_settings(velloq::config::load_settings());
    velloq::theme::apply_styles("dark");
    toolbar::testing::reset();
    // The real toolbar, tray and shortcuts behind their ports; the menu window and the guide,
    // which are not part of these tests, and the toolbar's controls are recorded.
    app::connect_modules(*the_app);
    the_app->set_menu(ports.menu);
    the_app->set_guide(ports.guide);
    toolbar::set_controls_port(std::make_shared<RecordingControls>(ports.log));
    velloq::ui::toasts::testing::reset();
    toolbar::testing::set_event_sink([this](const std::string& name, const json& data) {
      events.push_back({name, data});
    });
    toolbar::testing::set_trigger([this] { ++triggers; });
    toolbar::testing::set_account_refresh([this](std::function<void()> callback) {
      if (callback) refresh_callbacks.push_back(std::move(callback));
    });
    root = app::startup::_ensure_root_created();
  }
  ~ToolbarFixture() override {
    velloq::ui::toasts::dismiss_all_toasts();
    toolbar::set_controls_port(nullptr);
    toolbar::testing::reset();
    velloq::ui::toasts::testing::reset();
    core::testing::set_resource_base_override(std::nullopt);
  }

  // Generated stand-ins for every icon file the toolbar looks for.
  void write_resources() {
    const auto icons = resources.path() / "velloq" / "ui" / "icons";
    std::filesystem::create_directories(icons);
    const auto png = [](const std::filesystem::path& p, int w, int h, QColor c) {
      QImage img(w, h, QImage::Format_ARGB32);
      img.fill(c);
      img.save(QString::fromStdString(p.string()), "PNG");
    };
    for (const auto& [key, files] : toolbar::ICON_TABLE()) {
      png(icons / files.first, 40, 40, Qt::gray);
      png(icons / files.second, 40, 40, Qt::blue);
    }
    png(icons / "bar_separator.png", 1, 22, Qt::darkGray);
    png(resources.path() / "velloq" / "ui" / "icon_transparent_white.png", 48, 48, Qt::white);
    png(resources.path() / "velloq" / "ui" / "icon_transparent.png", 48, 48, Qt::black);
  }
  std::filesystem::path icon_file(const std::string& name) const {
    return resources.path() / "velloq" / "ui" / "icons" / name;
  }

  void set(const std::string& key, json value) {
    the_app->with_settings([&](json& s) { s[key] = std::move(value); });
  }

  // The toolbar visible as the user sees it: shown and at least at the visible opacity.
  bool visible() const {
    return root->isVisible() && velloq::ui::fade::window_alpha(root) >= toolbar::VISIBLE_ALPHA;
  }

  // A build as the post-sign-in road asks for it: withdrawn, transparent, revealed after layout.
  void build_after_sign_in(bool quick) {
    root->hide();
    velloq::ui::fade::set_window_alpha(root, 0.0);
    root->setProperty("_reveal_after_layout", true);
    if (quick) root->setProperty("_quick_reveal", true);
    toolbar::start_mode_selector();
  }

  toolbar::IconButton* button(const std::string& key) {
    return dynamic_cast<toolbar::IconButton*>(toolbar::toolbar_widget(key));
  }
  std::string style_of(QWidget* w) {
    return w ? w->property(velloq::theme::STYLE_PROPERTY).toString().toStdString() : "";
  }

  // What the toolbar asked of its controls and of the menu window and the guide, in order.
  std::vector<std::string> toolbar_calls() const { return ports.calls(); }

  testsupport::RecordingPorts ports;
  testsupport::TempDir resources;
  QWidget* root = nullptr;
  std::vector<std::pair<std::string, json>> events;
  int triggers = 0;
  std::vector<std::function<void()>> refresh_callbacks;
};

}  // namespace toolbar_test
