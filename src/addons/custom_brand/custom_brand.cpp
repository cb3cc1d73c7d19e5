#include "addons/custom_brand/custom_brand.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "accounts/legal.h"
#include "addons/custom_brand/brand_choice.h"
#include "addons/panel_look.h"
#include "core/guarded.h"

namespace addons::custom_brand {

namespace {

namespace look = addons::panel_look;

constexpr const char* UNSUPPORTED = "Unsupported file type. Use PNG, JPG/JPEG, or WEBP.";
constexpr const char* TOO_LARGE = "File is too large. Max allowed size is 1.5 MB.";
constexpr int HELP_WRAP_START = 420;
constexpr int HELP_WRAP_MARGIN = 28;
constexpr int HELP_WRAP_MIN = 260;
constexpr int HELP_BOX_MIN = 80;
constexpr int STATUS_WRAP = 360;
constexpr int STARTUP_HEADING_WRAP = 540;

void call(const RefreshFn& fn, const char* what) {
  if (fn) core::guarded(what, fn);
}

void refresh_pass(const Refresh& r) {
  call(r.invalidate_brand_icon_cache, "invalidate_brand_icon_cache");
  call(r.invalidate_menu_icons_cache, "invalidate_menu_icons_cache");
  call(r.refresh_brand_icon, "refresh_brand_icon");
  call(r.refresh_menu_sidebar_logo, "refresh_menu_sidebar_logo");
  call(r.refresh_startup_logo, "refresh_startup_logo");
}

void store(const PanelUi& ui, const char* option, const std::string& value) {
  if (ui.set_addon_config_value) ui.set_addon_config_value(ADDON_KEY, option, value);
}

void toast(const ToastFn& fn, const std::string& text) {
  if (fn) core::guarded("branding toast", [&] { fn(text); });
}

// Keeps the help lines' wrap length at the box's width minus a margin.
class HelpWrap final : public QObject {
 public:
  HelpWrap(QFrame* box, std::vector<QPointer<QLabel>> lines)
      : QObject(box), box_(box), lines_(std::move(lines)) {
    box->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == box_ && event->type() == QEvent::Resize) sync();
    return false;
  }
  void sync() {
    core::guarded("help wrap", [&] {
      if (!box_ || box_->width() <= HELP_BOX_MIN) return;
      const int wrap = std::max(HELP_WRAP_MIN, box_->width() - HELP_WRAP_MARGIN);
      for (const auto& l : lines_)
        if (l) l->setMaximumWidth(wrap);
    });
  }

 private:
  QPointer<QFrame> box_;
  std::vector<QPointer<QLabel>> lines_;
};

QWidget* button(const PanelUi& ui, QWidget* parent, const QString& text, const char* variant,
                std::function<void()> action) {
  QWidget* made = nullptr;
  if (ui.pill) {
    try {
      PanelPillLook look;
      look.variant = variant;
      made = ui.pill(parent, text, false, action, look);
    } catch (...) {
      made = nullptr;
    }
  }
  if (made) return made;
  auto* plain = new QPushButton(text, parent);
  QObject::connect(plain, &QPushButton::clicked, parent, [action] {
    if (action) action();
  });
  return plain;
}

class CustomBrandAddon final : public AddonBase<CustomBrandAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override {
    json meta{{"id", ADDON_KEY},
              {"title", "Custom Branding"},
              {"description",
               "Use your own logo and icon so the app looks like it belongs to your brand in "
               "light mode and dark mode."},
              {"use_case",
               "Use case: Make Quorlan look like your company, client, or personal "
               "brand."}};
    meta["category"] = "appearance";
    meta["icon_key"] = "theme";
    meta["learn_more"] = accounts::legal::product_site_url() + "/help#addons";
    meta["steps"] = {"Enable Custom Branding on the addon card.",
                     "Open Settings and upload your toolbar icon and menu logo for light and dark "
                     "themes.",
                     "Save changes; branding refreshes immediately in the toolbar and menu.",
                     "If needed, replace any asset later without restarting the app."};
    meta["hidden"] = false;
    return meta;
  }

  void apply_side_effects(const SideEffectsUi& ui) override { run_refresh(refresh_of(ui)); }

  void render_settings(QWidget* parent, const PanelUi& ui) override;
};

void CustomBrandAddon::render_settings(QWidget* parent, const PanelUi& ui) {
  const QString bg = look::panel_background(parent, ui);
  QVBoxLayout* box = look::start_panel(parent, ui);
  const QString fg = look::label_colour(ui);
  const QString muted = look::muted_colour(ui);

  box->addWidget(look::text_label(parent,
                                  QStringLiteral("Upload your menu logo + toolbar icon (light + "
                                                 "dark)."),
                                  muted, ui.addon_desc_font, bg));

  auto* help = new QFrame(parent);
  help->setObjectName("branding_help_box");
  const QString help_bg = look::theme_colour(ui, "secondary_bg", "#2A2F37");
  help->setStyleSheet(QStringLiteral("QFrame#branding_help_box { background-color: %1; border: "
                                     "1px solid %2; }")
                          .arg(help_bg, look::theme_colour(ui, "border", "#3B4252")));
  auto* help_box = new QVBoxLayout(help);
  help_box->setContentsMargins(10, 8, 10, 8);
  help_box->setSpacing(2);
  std::vector<QPointer<QLabel>> lines;
  for (const char* line :
       {"Supported: PNG, JPG/JPEG, WEBP. GIF is not supported for branding.",
        "Max size: 1.5 MB per file. Recommended square icon/logo for best results.",
        "Clear or Reset all returns the app back to Quorlan defaults."}) {
    QLabel* l = look::text_label(help, QString::fromUtf8(line), fg, ui.addon_desc_font, help_bg);
    l->setMaximumWidth(HELP_WRAP_START);
    help_box->addWidget(l);
    lines.emplace_back(l);
  }
  box->addWidget(help);
  auto* wrap = new HelpWrap(help, lines);
  if (ui.schedule_ui_after) {
    const QPointer<HelpWrap> wrap_ref(wrap);
    ui.schedule_ui_after(HELP_WRAP_FIRST_MS, [wrap_ref] {
      if (wrap_ref) wrap_ref->sync();
    });
  }

  QLabel* status = look::text_label(parent, QString(), muted, ui.addon_desc_font, bg);
  status->setObjectName("branding_status");
  status->setMaximumWidth(STATUS_WRAP);
  box->addWidget(status);
  const QPointer<QLabel> status_ref(status);
  const StatusFn set_status = [status_ref](const QString& text) {
    if (status_ref) status_ref->setText(text);
  };

  auto make_cell = [&](const Cell& cell) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1("branding_cell_") + cell.option);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    col->addWidget(look::text_label(w, QString::fromUtf8(cell.label), fg, ui.menu_label_font, bg));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    QWidget* browse = button(ui, w, QStringLiteral("Browse"), "primary", [ui, cell, set_status] {
      core::guarded("branding browse", [&] { browse_cell(ui, cell, set_status); });
    });
    browse->setObjectName(QString::fromLatin1("branding_browse_") + cell.option);
    QWidget* clear = button(ui, w, QStringLiteral("Clear"), "secondary", [ui, cell, set_status] {
      core::guarded("branding clear", [&] { clear_cell(ui, cell, set_status); });
    });
    clear->setObjectName(QString::fromLatin1("branding_clear_") + cell.option);
    row->addWidget(browse);
    row->addWidget(clear);
    row->addStretch(1);
    col->addLayout(row);
    return w;
  };
  const auto& cells = CELLS();
  const auto cell_of = [&](const char* option) -> const Cell& {
    return *std::find_if(cells.begin(), cells.end(),
                         [&](const Cell& c) { return std::string(c.option) == option; });
  };

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  grid->addWidget(make_cell(cell_of(LOGO_LIGHT)), 0, 0);
  grid->addWidget(make_cell(cell_of(LOGO_DARK)), 1, 0);
  grid->addWidget(make_cell(cell_of(ICON_LIGHT)), 0, 1);
  grid->addWidget(make_cell(cell_of(ICON_DARK)), 1, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  box->addLayout(grid);

  QLabel* startup = look::text_label(
      parent, QStringLiteral("Startup loading logo (shown during app startup/post-login splash)"),
      fg, ui.menu_label_font, bg);
  startup->setMaximumWidth(STARTUP_HEADING_WRAP);
  box->addWidget(startup);
  auto* startup_grid = new QGridLayout;
  startup_grid->setHorizontalSpacing(12);
  startup_grid->addWidget(make_cell(cell_of(STARTUP_LIGHT)), 0, 0);
  startup_grid->addWidget(make_cell(cell_of(STARTUP_DARK)), 0, 1);
  startup_grid->setColumnStretch(0, 1);
  startup_grid->setColumnStretch(1, 1);
  box->addLayout(startup_grid);

  QWidget* reset = button(ui, parent, QStringLiteral("Reset all"), "secondary", [ui, set_status] {
    core::guarded("branding reset", [&] { reset_all(ui, set_status); });
  });
  reset->setObjectName("branding_reset_all");
  box->addWidget(reset, 0, Qt::AlignLeft);
  box->addStretch(1);
}

}  // namespace

const std::vector<Cell>& CELLS() {
  static const std::vector<Cell> cells{{LOGO_LIGHT, "Logo (Light)"},
                                       {LOGO_DARK, "Logo (Dark)"},
                                       {ICON_LIGHT, "Icon (Light)"},
                                       {ICON_DARK, "Icon (Dark)"},
                                       {STARTUP_LIGHT, "Startup Logo (Light)"},
                                       {STARTUP_DARK, "Startup Logo (Dark)"}};
  return cells;
}

Refresh refresh_of(const SideEffectsUi& ui) {
  return {ui.invalidate_brand_icon_cache,
          ui.invalidate_menu_icons_cache,
          ui.refresh_brand_icon,
          ui.refresh_menu_sidebar_logo,
          ui.refresh_startup_logo,
          ui.refresh_full_ui,
          ui.schedule_ui_after};
}

Refresh refresh_of(const PanelUi& ui) {
  return {ui.invalidate_brand_icon_cache,
          ui.invalidate_menu_icons_cache,
          ui.refresh_brand_icon,
          ui.refresh_menu_sidebar_logo,
          ui.refresh_startup_logo,
          ui.refresh_full_ui,
          ui.schedule_ui_after};
}

void run_refresh(const Refresh& r) {
  refresh_pass(r);
  call(r.refresh_full_ui, "refresh_full_ui");
  if (!r.schedule_ui_after) return;
  core::guarded("branding refresh schedule", [&] {
    for (int ms : REFRESH_AGAIN_MS) r.schedule_ui_after(ms, [r] { refresh_pass(r); });
    if (r.refresh_full_ui)
      r.schedule_ui_after(FULL_UI_AGAIN_MS, [r] { call(r.refresh_full_ui, "refresh_full_ui"); });
  });
}

std::string check_brand_file(const QString& path) {
  try {
    const QFileInfo info(path);
    const QString ext = info.suffix().toLower();
    if (!info.fileName().isEmpty() && ext != "png" && ext != "jpg" && ext != "jpeg" &&
        ext != "webp")
      return UNSUPPORTED;
    if (info.exists() && info.size() > MAX_FILE_BYTES) return TOO_LARGE;
  } catch (...) {
  }
  return {};
}

void browse_cell(const PanelUi& ui, const Cell& cell, const StatusFn& status) {
  const QString picked = ui.browse_image_file ? ui.browse_image_file() : QString();
  if (picked.trimmed().isEmpty()) {
    status(QStringLiteral("No file selected."));
    return;
  }
  // A pick is what the user wants shown, so it switches the add-on on first.
  if (ui.is_addon_enabled && ui.toggle_addon_enabled && !ui.is_addon_enabled(ADDON_KEY))
    ui.toggle_addon_enabled(ADDON_KEY, true);
  const std::string warning = check_brand_file(picked);
  if (!warning.empty()) {
    status(QString::fromStdString(warning));
    toast(ui.warn_toast, warning);
    return;
  }
  store(ui, cell.option, picked.toStdString());
  run_refresh(refresh_of(ui));
  status(QStringLiteral("Saved %1: %2")
             .arg(QString::fromUtf8(cell.label), QFileInfo(picked).fileName()));
  toast(ui.success_toast, std::string("Saved ") + cell.label + ".");
}

void clear_cell(const PanelUi& ui, const Cell& cell, const StatusFn& status) {
  store(ui, cell.option, "");
  run_refresh(refresh_of(ui));
  const std::string text = std::string("Cleared ") + cell.label + ". Reverted to Quorlan default.";
  status(QString::fromStdString(text));
  toast(ui.success_toast, text);
}

void reset_all(const PanelUi& ui, const StatusFn& status) {
  for (const Cell& cell : CELLS()) store(ui, cell.option, "");
  run_refresh(refresh_of(ui));
  status(QStringLiteral("Reset all custom branding assets. Reverted to Quorlan defaults."));
  toast(ui.success_toast, "Custom branding reset to Quorlan defaults.");
}

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<CustomBrandAddon>();
}

}  // namespace addons::custom_brand
