// Times one motion of the Appearance section's opacity slider on the user-interface thread:
// the drag event through the slider (value, redraw, the value label, `toolbar_opacity` set and
// saved with the settings store's atomic, forced write, the toolbar's alpha) and the canvas's
// repaint. The section is built by its real builder into a bare build context, with a shown
// root window standing in for the toolbar, the settings in a temporary configuration folder.
// Runs on the offscreen platform; prints the median and the 95th percentile in milliseconds.

#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/scheduler.h"
#include "menu/sections/appearance.h"
#include "menu/shell.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"

namespace {

constexpr int kMotions = 400;
constexpr int kWarmUp = 20;
constexpr int kUsageRows = 50;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The settings of a user who has used the program for a while (the file the save rewrites).
void fill_settings(core::App& app) {
  app.with_settings([](velloq::config::json& s) {
    s["user_token"] = std::string(64, 't');
    s["last_login_email"] = "writer@example.com";
    s["pos_by_account"] = {{"writer@example.com", {{"x", 1520}, {"y", 980}}}};
    s["toolbar_icons_full"] = menu::sections::_DEFAULT_FULL();
    s["toolbar_icons_minimal"] = menu::sections::_DEFAULT_MINI();
    velloq::config::json usage = velloq::config::json::array();
    for (int i = 0; i < kUsageRows; ++i)
      usage.push_back({{"timestamp", "2026-08-30T10:" + std::to_string(10 + i % 50) + ":00"},
                       {"action", "enhance"},
                       {"source", i % 3 ? "shortcut" : "run_button"},
                       {"credits_used", 2.5 + i % 4},
                       {"gpt_model", "gpt-4o-mini"}});
    s["cached_usage"] = std::move(usage);
  });
  app.save_settings();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string tmpl = (fs::temp_directory_path() / "quorlan-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("APPDATA", tmpl.c_str(), 1);
  QApplication qapp(argc, argv);
  velloq::config::init_paths();
  core::App app(core::make_qt_scheduler(&qapp));
  core::set_current(&app);
  app.replace_settings(velloq::config::load_settings());
  fill_settings(app);
  velloq::fonts::_ensure_fonts_loaded();
  velloq::theme::apply_styles("dark");

  QWidget root;
  app.set_root_window(&root);
  root.resize(400, 50);
  root.show();
  velloq::ui::fade::set_window_alpha(&root, 1.0);

  // A bare build context, as the menu's shell would hand it over.
  QFrame host;
  auto* host_col = new QVBoxLayout(&host);
  menu::MenuBuildContext ctx;
  ctx.colors = velloq::theme::get_colors();
  ctx.section_host = &host;
  const QFont normal = velloq::fonts::shared_font("FONT_NORMAL").value_or(QFont("Segoe UI", 12));
  ctx._menu_label_font = ctx._menu_note_font = ctx._menu_helper_font = normal;
  ctx.kit.colors = ctx.colors;
  ctx.kit._menu_label_font = ctx.kit._menu_helper_font = ctx.kit._menu_value_bold_font = normal;
  ctx.card_bg = ctx.colors.count("menu_bg") ? ctx.colors.at("menu_bg") : "#3C3C3C";
  menu::sections::_build_section_appearance(ctx);
  QFrame* frame = (*ctx.sections)["appearance"];
  if (!frame) {
    std::fprintf(stderr, "the section was not built\n");
    return 1;
  }
  host_col->addWidget(frame);
  frame->show();
  host.resize(600, 900);
  host.show();
  // Every layout applied, parents first, as the event loop would before the first motion.
  QList<QWidget*> all = host.findChildren<QWidget*>();
  all.prepend(&host);
  for (QWidget* w : all)
    if (QLayout* l = w->layout()) l->activate();
  auto* slider = frame->findChild<menu::sections::OpacitySlider*>("appearance_opacity_slider");
  if (!slider || slider->width() <= 0) {
    std::fprintf(stderr, "no slider on screen\n");
    return 1;
  }

  const auto motion = [&](int i) {
    // Back and forth across the track, a few pixels per motion as a hand drags.
    const int span = slider->width() - 2 * menu::sections::OPC_PAD;
    const int step = (i * 3) % (2 * span);
    const double x = menu::sections::OPC_PAD + (step < span ? step : 2 * span - step);
    QMouseEvent e(QEvent::MouseMove, QPointF(x, 15), slider->mapToGlobal(QPointF(x, 15)),
                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    const auto start = std::chrono::steady_clock::now();
    QApplication::sendEvent(slider, &e);
    slider->repaint();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (int i = 0; i < kWarmUp; ++i) motion(i);
  std::vector<double> ms;
  ms.reserve(kMotions);
  for (int i = 0; i < kMotions; ++i) ms.push_back(motion(kWarmUp + i));

  std::printf("settings file: %zu bytes\n",
              static_cast<std::size_t>(fs::file_size(velloq::config::SETTINGS_FILE())));
  std::printf("slider motion x%d (save included): median %.3f ms, p95 %.3f ms\n", kMotions,
              percentile(ms, 0.5), percentile(ms, 0.95));

  core::set_current(nullptr);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  return 0;
}
