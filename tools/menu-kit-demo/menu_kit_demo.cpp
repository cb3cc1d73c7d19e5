// Shows the menu's building blocks in one window, built from the program's own artwork and
// colours: menu rows with their icons and helper texts, every pill variant enabled, active and
// disabled, two-option rows, and a scrolling section area that holds an inner list registered
// for wheel routing.
//
// Usage: quorlan-menu-kit-demo [--theme dark|light] [--stay-ms N] [--inner-at-end]
// --inner-at-end scrolls the section to the inner list and the list to its last row.
// Prints, once the window is shown: "window <id>", "inner <x> <y>" (the inner list's centre on
// the screen), "inner_max <n>", then "ready"; afterwards "scroll section=<n> inner=<n>" whenever
// either position changes, and "click <what>" for every row and pill pressed.

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/app.h"
#include "core/scheduler.h"
#include "menu/kit.h"
#include "menu/menu_window.h"
#include "menu/scroll.h"
#include "toolbar/menu_icons.h"
#include "velloq/fonts.h"
#include "velloq/theme.h"

namespace {

constexpr int kShownAfterMs = 400;
constexpr int kPollMs = 20;
constexpr int kSidebarWidth = 190;
constexpr int kInnerHeight = 130;
constexpr int kInnerRows = 24;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

QColor colour(const menu::KitContext& kit, const char* key, const char* fallback) {
  return QColor(QString::fromStdString(kit.colour(key, fallback)));
}

void paint(QWidget* w, const QColor& c) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, c);
  w->setPalette(p);
}

QLabel* heading(const menu::KitContext& kit, QWidget* host, const QString& text) {
  auto* label = new QLabel(text, host);
  label->setFont(kit._menu_value_bold_font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour(kit, "fg", "#EAEAEA"));
  label->setPalette(p);
  host->layout()->addItem(new QSpacerItem(0, 14));
  host->layout()->addWidget(label);
  return label;
}

// The grid of pills: one row per variant, enabled, active and disabled side by side.
void pills(const menu::KitContext& kit, QWidget* host) {
  auto* grid_host = new QWidget(host);
  auto* grid = new QGridLayout(grid_host);
  grid->setContentsMargins(0, 8, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  const char* states[] = {"enabled", "active", "disabled"};
  const char* variants[] = {"toggle", "primary", "neutral", "secondary", "outline"};
  for (int c = 0; c < 3; ++c) {
    auto* head = new QLabel(states[c], grid_host);
    head->setFont(kit._menu_helper_font);
    QPalette p = head->palette();
    p.setColor(QPalette::WindowText, colour(kit, "secondary_fg", "#99A1AF"));
    head->setPalette(p);
    grid->addWidget(head, 0, c + 1);
  }
  for (int r = 0; r < 5; ++r) {
    auto* name = new QLabel(variants[r], grid_host);
    name->setFont(kit._menu_label_font);
    QPalette p = name->palette();
    p.setColor(QPalette::WindowText, colour(kit, "fg", "#EAEAEA"));
    name->setPalette(p);
    grid->addWidget(name, r + 1, 0);
    for (int c = 0; c < 3; ++c) {
      menu::PillOptions opts;
      opts.enabled = c != 2;
      const std::string what = std::string("pill ") + variants[r] + " " + states[c];
      auto* pill = menu::_pill(
          kit, grid_host, QString(variants[r]).left(1).toUpper() + QString(variants[r]).mid(1),
          c == 1, [what] { say("click " + what); }, variants[r], opts);
      grid->addWidget(pill, r + 1, c + 1, Qt::AlignLeft);
    }
  }
  grid->setColumnStretch(4, 1);
  host->layout()->addWidget(grid_host);
}

// A list of its own inside the section: rows of account icons, registered for wheel routing.
QScrollArea* inner_list(const menu::KitContext& kit, menu::MenuWindow* win, QWidget* host) {
  auto* area = new QScrollArea(host);
  area->setFixedHeight(kInnerHeight);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->verticalScrollBar()->setSingleStep(1);
  auto* rows = new QWidget;
  paint(rows, colour(kit, "menu_bg", "#3C3C3C"));
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(12, 0, 12, 0);
  column->setSpacing(0);
  const char* icons[] = {
      "account_user",        "account_password_update", "account_windows", "account_notifications",
      "account_email",       "account_marketing",       "account_logs",    "account_reset",
      "account_delete_logs", "account_ai_training",     "credit",          "reward"};
  for (int i = 0; i < kInnerRows; ++i) {
    menu::MenuItemOptions opts;
    opts.close_after = false;
    const QString text = QString("Activity row %1").arg(i + 1);
    menu::_menu_item(
        kit, rows, text, icons[i % 12], [text] { say("click " + text.toStdString()); }, opts);
  }
  area->setWidget(rows);
  host->layout()->addWidget(area);
  menu::_bind_canvas_mousewheel(win, area);
  return area;
}

}  // namespace

int main(int argc, char** argv) {
  std::string theme = "dark";
  int stay_ms = 60000;
  bool inner_at_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--theme" && i + 1 < argc)
      theme = argv[++i];
    else if (opt == "--stay-ms" && i + 1 < argc)
      stay_ms = std::atoi(argv[++i]);
    else if (opt == "--inner-at-end")
      inner_at_end = true;
  }

  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Quorlan");
  core::App the_app(core::make_qt_scheduler(&qapp));
  core::set_current(&the_app);
  velloq::theme::apply_styles(theme);
  velloq::fonts::_ensure_fonts_loaded();
  QWidget root;  // the click-sound hook notes its clicks here
  the_app.set_root_window(&root);

  const auto icons = toolbar::_get_menu_icons();
  menu::KitContext kit;
  kit.colors = velloq::theme::get_colors();
  kit._menu_label_font = velloq::fonts::shared_font("FONT_NORMAL").value_or(QFont());
  kit._menu_helper_font = kit._menu_label_font;
  kit._menu_value_bold_font = velloq::fonts::shared_font("FONT_BOLD").value_or(QFont());
  kit._icon = [icons](const std::string& key, bool hover) {
    return menu::_icon(*icons, key, hover);
  };
  kit._close_hamburger_popup = [] { say("close"); };

  menu::MenuWindow win(nullptr, Qt::Window | Qt::FramelessWindowHint);
  win.setWindowTitle("Quorlan menu kit");
  win.resize(900, 760);  // the largest size the menu window takes
  paint(&win, colour(kit, "bg", "#2E2E2E"));
  auto* body = new QHBoxLayout(&win);
  body->setContentsMargins(1, 1, 1, 1);
  body->setSpacing(0);

  // The sidebar: the logo of the theme and two rows, as the menu's sidebar has them.
  auto* sidebar = new QFrame(&win);
  sidebar->setFixedWidth(kSidebarWidth);
  auto* side = new QVBoxLayout(sidebar);
  side->setContentsMargins(10, 2, 10, 10);
  side->setSpacing(0);
  auto* logo = new QLabel(sidebar);
  logo->setAlignment(Qt::AlignCenter);
  logo->setPixmap(
      menu::_icon(*icons, theme == "light" ? "logo_menu_sidebar_light" : "logo_menu_sidebar_dark"));
  side->addWidget(logo);
  side->addSpacing(30);
  for (const auto& [text, key] :
       {std::pair{"Shortcuts", "nav_shortcuts"}, std::pair{"Appearance", "nav_appearance"},
        std::pair{"Features", "nav_addons"}, std::pair{"Activity", "nav_usage"},
        std::pair{"Account", "nav_account"}, std::pair{"Help", "nav_help"},
        std::pair{"About", "nav_about"}}) {
    menu::MenuItemOptions opts;
    opts.close_after = false;
    auto* row = menu::_menu_item(
        kit, sidebar, text, key, [t = std::string(text)] { say("click nav " + t); }, opts);
    paint(row, colour(kit, "bg", "#2E2E2E"));
  }
  side->addStretch(1);
  body->addWidget(sidebar);
  auto* divider = new QFrame(&win);
  divider->setFixedWidth(1);
  paint(divider, colour(kit, "border", "#4A4A4A"));
  body->addWidget(divider);

  // The section area.
  auto* wrap = new QWidget(&win);
  body->addWidget(wrap, 1);
  const QColor section_bg = colour(kit, "secondary_bg", "#3C3C3C");
  paint(wrap, section_bg);
  QScrollArea* section = menu::_build_section_canvas(&win, wrap, section_bg);
  QFrame* host = win._menu_section_host;
  auto* column = new QVBoxLayout(host);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  heading(kit, host, "Menu rows");
  {
    menu::MenuItemOptions opts;
    opts.close_after = false;
    menu::_menu_item(
        kit, host, "Keyboard shortcuts", "shortcuts", [] { say("click row shortcuts"); }, opts);
    opts.helper_text = "Switch between the dark and the light look of every window.";
    menu::_menu_item(
        kit, host, "Theme", "theme", [] { say("click row theme"); }, opts);
    menu::_menu_item(kit, host, "Close the menu", "menu_close_x", [] { say("click row close"); });
  }

  heading(kit, host, "Pills");
  pills(kit, host);

  heading(kit, host, "Two-option rows");
  {
    auto dark = std::make_shared<bool>(theme != "light");
    menu::ToggleRowOptions opts;
    opts.helper_text = "Chosen here for the demo only.";
    menu::_make_two_option_toggle_row(
        kit, host, "Theme", "theme", "Dark", "Light", [dark] { return *dark; },
        [dark](bool left) {
          *dark = left;
          say(std::string("click toggle ") + (left ? "left" : "right"));
        },
        opts);
    menu::ToggleRowOptions locked;
    locked.enabled = false;
    locked.label_fixed_width = 18;
    menu::_make_two_option_toggle_row(
        kit, host, "Start with login", "windows", "On", "Off", [] { return false; }, [](bool) {},
        locked);
  }

  heading(kit, host, "Inner list");
  QScrollArea* inner = inner_list(kit, &win, host);

  heading(kit, host, "More rows");
  for (int i = 0; i < 8; ++i) {
    menu::MenuItemOptions opts;
    opts.close_after = false;
    menu::_menu_item(
        kit, host, QString("Section row %1").arg(i + 1), i % 2 ? "help" : "rewards",
        [i] { say("click section row " + std::to_string(i + 1)); }, opts);
  }

  win.move(40, 40);
  win.show();

  QTimer::singleShot(kShownAfterMs, &qapp, [&] {
    menu::_section_width(&win);
    menu::_section_sync(&win);
    if (inner_at_end) {
      section->ensureWidgetVisible(inner, 0, 40);
      inner->verticalScrollBar()->setValue(inner->verticalScrollBar()->maximum());
    }
    const QPoint c = inner->mapToGlobal(inner->rect().center());
    std::printf("window 0x%llx\n", static_cast<unsigned long long>(win.winId()));
    std::printf("inner %d %d\ninner_max %d\n", c.x(), c.y(), inner->verticalScrollBar()->maximum());
    say("ready");
  });
  auto* poll = new QTimer(&qapp);
  std::string last;
  QObject::connect(poll, &QTimer::timeout, &qapp, [&] {
    const std::string now =
        "scroll section=" + std::to_string(section->verticalScrollBar()->value()) +
        " inner=" + std::to_string(inner->verticalScrollBar()->value());
    if (now != last) say(last = now);
  });
  poll->start(kPollMs);
  QTimer::singleShot(stay_ms, &qapp, &QCoreApplication::quit);
  const int rc = qapp.exec();
  the_app.set_root_window(nullptr);
  core::set_current(nullptr);
  return rc;
}
