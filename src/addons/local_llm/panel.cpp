#include "addons/local_llm/panel.h"

#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "addons/local_llm/local_llm.h"
#include "addons/local_llm/setup.h"
#include "addons/panel_kit.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "velloq/utils.h"

namespace addons::local_llm {

namespace {

namespace kit = addons::panel_kit;

constexpr const char* PANEL_NAME = "local_llm";

constexpr const char* OFF_TEXT = "Local AI is off. Turn it on to download/setup.";
constexpr const char* READY_TEXT = "Local AI is ready";
constexpr const char* ERROR_FALLBACK_TEXT = "Setup failed. Turn it off and back on to try again.";
constexpr const char* BUSY_FALLBACK_TEXT = "Setting up...";
constexpr const char* KEEP_OPEN_TEXT = "Keep Quorlan open until setup is complete.";
constexpr const char* CANCEL_TEXT = "Cancel download";
constexpr const char* RETRY_TEXT = "Retry";
constexpr const char* NOTE_TEXT =
    "Personal style learning and backups are managed in Vidurera Ridir Aroziz settings.";
constexpr const char* DISK_HEADING = "Free up disk space";
constexpr const char* DISK_TEXT =
    "Remove the downloaded engine (~35 MB) and model (~2 GB) files from this PC. The addon will "
    "redownload them if you turn it back on.";
constexpr const char* DELETE_TEXT = "Delete local AI files";
constexpr const char* DELETING_TEXT = "Deleting...";
constexpr const char* DELETED_TEXT = "Deleted";
constexpr const char* DELETE_TITLE = "Delete local AI files?";
constexpr const char* DELETE_MESSAGE =
    "This removes the downloaded local model and engine files (~2 GB).\n\nVidurera Ridir Aroziz "
    "backups are managed in PSM settings.\n\nContinue?";
constexpr const char* REMOVED_TEXT =
    "Local AI files removed. Turn the addon off and on again to redownload.";
constexpr const char* NOT_REMOVED_PREFIX = "Could not delete all files: ";
constexpr const char* UNKNOWN_ERROR = "unknown error";

constexpr const char* READY_COLOUR = "#22c55e";
constexpr const char* ERROR_COLOUR = "#ef4444";
constexpr const char* DELETE_BG = "#7f1d1d";
constexpr const char* DELETE_FG = "#fca5a5";
constexpr const char* DELETE_PRESSED_BG = "#991b1b";
constexpr const char* DELETED_BG = "#14532d";
constexpr const char* DELETED_FG = "#86efac";
constexpr const char* RETRY_ACCENT_FALLBACK = "#7c3aed";
constexpr int SPACER_PX = 8;

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

std::mutex g_question_mutex;
testing::DeleteQuestion g_question;

testing::DeleteQuestion delete_question() {
  std::lock_guard lock(g_question_mutex);
  return g_question;
}

// A colour of the theme table when it is a non-empty text, else the fallback.
QString theme_text(const json& colors, const char* key, const QString& fallback) {
  if (colors.is_object()) {
    const auto it = colors.find(key);
    if (it != colors.end() && it->is_string() && !it->get<std::string>().empty())
      return QString::fromStdString(it->get<std::string>());
  }
  return fallback;
}

struct Colours {
  QString fg, secondary, accent, accent_fg, track, border, background, retry_bg;
};

Colours colours_of(QWidget* parent, const PanelUi& ui) {
  Colours c;
  c.fg = theme_text(ui.colors, "fg", "#FFFFFF");
  c.secondary = theme_text(ui.colors, "secondary_fg", theme_text(ui.colors, "fg", "#AAAAAA"));
  c.accent = theme_text(ui.colors, "accent", "#4F8EF7");
  c.accent_fg = theme_text(ui.colors, "accent_fg", "#ffffff");
  c.track = theme_text(ui.colors, "secondary_bg", "#2a2a2a");
  c.border = theme_text(ui.colors, "border", "#333333");
  c.retry_bg = theme_text(ui.colors, "accent", RETRY_ACCENT_FALLBACK);
  if (!ui.card_bg.trimmed().isEmpty()) {
    c.background = ui.card_bg;
  } else if (parent && parent->autoFillBackground()) {
    c.background = parent->palette().color(parent->backgroundRole()).name();
  } else {
    c.background = QStringLiteral("#1a1a1a");
  }
  return c;
}

// The 6 px bar: the track, with the accent fill over its left part.
class ProgressBar final : public QWidget {
 public:
  ProgressBar(QWidget* parent, const QColor& track, const QColor& fill)
      : QWidget(parent), track_(track), fill_(fill) {
    setFixedHeight(BAR_HEIGHT_PX);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set_progress(double progress) {
    progress_ = std::clamp(progress, 0.0, 1.0);
    update();
  }
  double progress() const { return progress_; }
  // The painted fill, in pixels.
  int fill_width() const { return static_cast<int>(std::lround(width() * progress_)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), track_);
    p.fillRect(QRect(0, 0, fill_width(), height()), fill_);
  }

 private:
  QColor track_;
  QColor fill_;
  double progress_ = 0.0;
};

QString button_sheet(const QString& bg, const QString& fg, const QString& pressed) {
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: none; padding: 5px 12px; "
             "text-align: center; } QPushButton:pressed { background-color: %3; } "
             "QPushButton:disabled { background-color: %1; color: %2; }")
      .arg(bg, fg, pressed);
}

QPushButton* flat_button(QWidget* parent, const char* name, const QString& text, const QFont& font,
                         const QString& bg, const QString& fg, const QString& pressed) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setFlat(true);
  b->setFont(font);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(button_sheet(bg, fg, pressed));
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

class ResizeFilter final : public QObject {
 public:
  ResizeFilter(QObject* owner, std::function<void()> fn) : QObject(owner), fn_(std::move(fn)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) core::guarded("local_llm panel: wrap", fn_);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fn_;
};

class Panel : public std::enable_shared_from_this<Panel> {
 public:
  Panel(QWidget* parent, const PanelUi& ui) : parent_(parent), ui_(ui) {}

  void build();
  QWidget* root() const { return root_; }

 private:
  // ---- scheduling on the application's scheduler, while the panel exists ----
  void after(int ms, std::function<void(Panel&)> fn) {
    core::App* app = core::current();
    if (!app) return;
    const std::weak_ptr<Panel> weak = shared_from_this();
    app->after(ms, [weak, fn = std::move(fn)] {
      auto self = weak.lock();
      if (!self || !self->root_) return;
      core::guarded("local_llm panel", [&] { fn(*self); });
    });
  }

  bool addon_on() const {
    if (ui_.is_addon_enabled) return ui_.is_addon_enabled(ADDON_KEY);
    return ui_.settings.read([](const json& s) {
      const auto addons = s.find("addons");
      if (addons == s.end() || !addons->is_object()) return false;
      const auto it = addons->find(ADDON_KEY);
      return it != addons->end() && velloq::utils::truthy(*it);
    });
  }

  int wrap_width() const {
    if (!parent_) return WRAP_UNKNOWN_WIDTH_PX - WRAP_LESS_PX;
    const bool known = parent_->isVisible() || parent_->testAttribute(Qt::WA_Resized);
    const int width = known ? parent_->width() : WRAP_UNKNOWN_WIDTH_PX;
    return std::max(WRAP_MIN_PX, width - WRAP_LESS_PX);
  }
  void rewrap() {
    const int wrap = wrap_width();
    for (const QPointer<QLabel>& l : wrapped_)
      if (l) l->setMaximumWidth(wrap);
  }

  QLabel* text(QWidget* parent, const char* name, const QString& content, const QFont& font,
               const QString& colour) {
    QLabel* l = kit::wrapping_label(parent, content, font, colour, wrap_width());
    l->setObjectName(name);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    wrapped_.push_back(l);
    return l;
  }
  QFrame* rule_line(QWidget* parent) {
    QFrame* r = kit::rule(parent, c_.border);
    return r;
  }

  void show_status(const QString& content, const QString& colour) {
    if (!status_) return;
    status_->setText(content);
    kit::paint_text(status_, colour);
    if (content != last_status_) {
      last_status_ = content;
      kit::debug_status(PANEL_NAME, content.toStdString());
    }
  }
  void hide_progress_widgets(bool keep_retry = false) {
    for (QWidget* w : {static_cast<QWidget*>(bar_), static_cast<QWidget*>(keep_open_),
                       static_cast<QWidget*>(tip_), static_cast<QWidget*>(cancel_)})
      if (w) w->setVisible(false);
    if (retry_ && !keep_retry) retry_->setVisible(false);
  }

  // ---- the poll ----
  void start_poll(int first_ms) {
    poll_active_ = true;
    const std::uint64_t generation = ++poll_generation_;
    after(first_ms, [generation](Panel& p) { p.poll(generation); });
  }
  void poll(std::uint64_t generation);

  // ---- the disk section ----
  void show_disk_section() {
    if (disk_) disk_->setVisible(true);
    kit::places_changed(root_);
  }
  void disk_recheck();

  // ---- the buttons ----
  void cancel_download();
  void cancel_look();
  void retry();
  void ask_delete();
  void delete_files();
  void removal_done(const json& result);
  void paint_delete(bool deleted);

  void install_places();

  QPointer<QWidget> parent_;
  PanelUi ui_;
  Colours c_;
  QPointer<QWidget> root_;
  QPointer<QLabel> status_;
  QPointer<ProgressBar> bar_;
  QPointer<QLabel> keep_open_;
  QPointer<QLabel> tip_;
  QPointer<QPushButton> cancel_;
  QPointer<QPushButton> retry_;
  QPointer<QWidget> disk_;
  QPointer<QPushButton> delete_;
  QPointer<QLabel> delete_result_;
  std::vector<QPointer<QLabel>> wrapped_;
  QString last_status_;

  bool poll_active_ = true;
  int poll_counter_ = 0;
  std::size_t tip_index_ = 0;
  std::uint64_t poll_generation_ = 0;
};

void Panel::build() {
  // The setup's toasts reach the screen through the application's scheduler from now on.
  set_root_after([](int ms, std::function<void()> fn) {
    if (core::App* app = core::current()) app->after(std::max(0, ms), std::move(fn));
  });
  if (addon_on() && _get_state().status == STATUS_IDLE) _start_background_check();

  c_ = colours_of(parent_, ui_);
  kit::paint_background(parent_, c_.background);
  QLayout* outer = parent_->layout();
  if (!outer) {
    outer = new QVBoxLayout(parent_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
  }
  auto* root = new QWidget(parent_);
  root->setObjectName("local_llm_panel");
  root_ = root;
  kit::paint_background(root, c_.background);
  outer->addWidget(root);
  auto* col = new QVBoxLayout(root);
  col->setContentsMargins(8, 6, 8, 6);
  col->setSpacing(6);

  const QFont& desc = ui_.addon_desc_font;
  status_ = text(root, "local_llm_status", QString(), desc, c_.secondary);
  col->addWidget(status_);
  bar_ = new ProgressBar(root, QColor(c_.track), QColor(c_.accent));
  bar_->setObjectName("local_llm_bar");
  col->addWidget(bar_);
  keep_open_ = text(root, "local_llm_keep_open", KEEP_OPEN_TEXT, desc, c_.secondary);
  col->addWidget(keep_open_);
  tip_ = text(root, "local_llm_tip", QString(), desc, c_.secondary);
  col->addWidget(tip_);
  const std::weak_ptr<Panel> weak = shared_from_this();
  cancel_ = flat_button(root, "local_llm_cancel", CANCEL_TEXT, desc, c_.track, c_.fg, c_.border);
  QObject::connect(cancel_, &QPushButton::clicked, root, [weak] {
    if (auto self = weak.lock())
      core::guarded("local_llm cancel", [&] { self->cancel_download(); });
  });
  col->addWidget(cancel_, 0, Qt::AlignLeft);
  retry_ = flat_button(root, "local_llm_retry", RETRY_TEXT, desc, c_.retry_bg, c_.accent_fg,
                       c_.retry_bg);
  QObject::connect(retry_, &QPushButton::clicked, root, [weak] {
    if (auto self = weak.lock()) core::guarded("local_llm retry", [&] { self->retry(); });
  });
  col->addWidget(retry_, 0, Qt::AlignLeft);
  hide_progress_widgets();

  col->addSpacing(SPACER_PX);
  col->addWidget(rule_line(root));
  col->addWidget(text(root, "local_llm_note", NOTE_TEXT, desc, c_.secondary));

  auto* disk = new QWidget(root);
  disk->setObjectName("local_llm_disk");
  disk_ = disk;
  auto* disk_col = new QVBoxLayout(disk);
  disk_col->setContentsMargins(0, 0, 0, 0);
  disk_col->setSpacing(6);
  disk_col->addSpacing(SPACER_PX);
  disk_col->addWidget(rule_line(disk));
  disk_col->addWidget(
      text(disk, "local_llm_disk_heading", DISK_HEADING, ui_.menu_label_font, c_.fg));
  disk_col->addWidget(text(disk, "local_llm_disk_text", DISK_TEXT, desc, c_.secondary));
  delete_ = flat_button(disk, "local_llm_delete", DELETE_TEXT, desc, DELETE_BG, DELETE_FG,
                        DELETE_PRESSED_BG);
  QObject::connect(delete_, &QPushButton::clicked, root, [weak] {
    if (auto self = weak.lock()) core::guarded("local_llm delete", [&] { self->ask_delete(); });
  });
  disk_col->addWidget(delete_, 0, Qt::AlignLeft);
  delete_result_ = text(disk, "local_llm_delete_result", QString(), desc, c_.secondary);
  disk_col->addWidget(delete_result_);
  col->addWidget(disk);
  col->addStretch(1);

  const std::string status = _get_state().status;
  if (status == STATUS_READY || status == STATUS_ERROR || status == STATUS_IDLE) {
    disk->setVisible(true);
  } else {
    disk->setVisible(false);
    after(DISK_RECHECK_MS, [](Panel& p) { p.disk_recheck(); });
  }

  // Every text wraps at the host's width less 24 px, again whenever the host is resized.
  parent_->installEventFilter(new ResizeFilter(root, [weak] {
    if (auto self = weak.lock()) self->rewrap();
  }));
  rewrap();
  install_places();
  start_poll(FIRST_POLL_MS);
}

void Panel::poll(std::uint64_t generation) {
  if (generation != poll_generation_ || !poll_active_ || !root_) return;
  const SetupState state = _get_state();
  const auto again = [this, generation] {
    after(POLL_MS, [generation](Panel& p) { p.poll(generation); });
  };

  if (!addon_on()) {
    show_status(OFF_TEXT, c_.secondary);
    hide_progress_widgets();
    _set_state({.status = std::string(STATUS_IDLE),
                .pull_progress = 0.0,
                .message = std::string(),
                .error_msg = std::string()});
    again();
    return;
  }

  const std::string& status = state.status;
  if (status == STATUS_READY) {
    show_status(READY_TEXT, READY_COLOUR);
    hide_progress_widgets();
  } else if (status == STATUS_ERROR) {
    const std::string message = !state.message.empty()     ? state.message
                                : !state.error_msg.empty() ? state.error_msg
                                                           : ERROR_FALLBACK_TEXT;
    show_status(QString::fromStdString(message), ERROR_COLOUR);
    hide_progress_widgets(true);
    if (retry_) retry_->setVisible(true);
  } else if (is_busy_status(status)) {
    show_status(
        state.message.empty() ? QString(BUSY_FALLBACK_TEXT) : QString::fromStdString(state.message),
        c_.secondary);
    if (state.pull_progress > 0 && bar_) {
      bar_->set_progress(std::min(1.0, state.pull_progress));
      bar_->setVisible(true);
    }
    if (keep_open_) keep_open_->setVisible(true);
    if (cancel_)
      cancel_->setVisible(status == STATUS_DOWNLOADING_ENGINE ||
                          status == STATUS_DOWNLOADING_MODEL);
    if (retry_) retry_->setVisible(false);
    ++poll_counter_;
    if (poll_counter_ % TIP_EVERY_POLLS == 1)
      tip_index_ = (tip_index_ + 1) % DOWNLOAD_TIPS().size();
    if (tip_) {
      tip_->setText(QString::fromUtf8(DOWNLOAD_TIPS()[tip_index_]));
      tip_->setVisible(true);
    }
  } else {
    show_status(QString(), c_.secondary);
    hide_progress_widgets();
  }
  kit::places_changed(root_);

  if (status == STATUS_READY || status == STATUS_ERROR || status == STATUS_IDLE) {
    poll_active_ = false;
    return;
  }
  again();
}

void Panel::disk_recheck() {
  const std::string status = _get_state().status;
  if (status == STATUS_READY || status == STATUS_ERROR) show_disk_section();
  if (status == STATUS_READY || status == STATUS_ERROR || status == STATUS_IDLE) return;
  after(DISK_RECHECK_MS, [](Panel& p) { p.disk_recheck(); });
}

void Panel::cancel_download() {
  _cancel_requested() = true;
  after(CANCEL_FIRST_LOOK_MS, [](Panel& p) { p.cancel_look(); });
}

void Panel::cancel_look() {
  const std::string status = _get_state().status;
  if (status != STATUS_IDLE && status != STATUS_READY && status != STATUS_ERROR) {
    after(CANCEL_LOOK_MS, [](Panel& p) { p.cancel_look(); });
    return;
  }
  // The download starts over from the beginning.
  _cancel_requested() = false;
  _start_background_check();
  start_poll(FIRST_POLL_MS);
}

void Panel::retry() {
  _set_state({.status = std::string(STATUS_IDLE),
              .pull_progress = 0.0,
              .message = std::string(),
              .error_msg = std::string()});
  if (retry_) retry_->setVisible(false);
  _start_background_check();
  start_poll(FIRST_POLL_MS);
}

void Panel::ask_delete() {
  const std::weak_ptr<Panel> weak = shared_from_this();
  auto answer = [weak](bool yes) {
    auto self = weak.lock();
    if (!self || !self->root_ || !yes) return;
    core::guarded("local_llm delete", [&] { self->delete_files(); });
  };
  const testing::DeleteQuestion question = delete_question();
  try {
    if (question) {
      question(root_, DELETE_TITLE, DELETE_MESSAGE, answer);
      return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, DELETE_TITLE, DELETE_MESSAGE,
                                QMessageBox::Yes | QMessageBox::No, root_->window());
    box->setObjectName("local_llm_delete_question");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, root_,
                     [answer](int result) { answer(result == QMessageBox::Yes); });
    box->open();
  } catch (const std::exception& e) {
    // Nothing to ask with: the click itself stands as the answer.
    log().warning(std::string("The delete question could not be shown: ") + e.what());
    answer(true);
  } catch (...) {
    log().warning("The delete question could not be shown");
    answer(true);
  }
}

void Panel::delete_files() {
  if (!delete_ || !delete_result_) return;
  delete_->setEnabled(false);
  delete_->setText(DELETING_TEXT);
  delete_result_->setText(QString());
  core::App* app = core::current();
  if (!app) return;
  const std::weak_ptr<Panel> weak = shared_from_this();
  const bool started = app->workers().start("local_llm.uninstall", [weak] {
    json result = json{{"ok", false}};
    try {
      result = _uninstall_local_llm();
    } catch (const std::exception& e) {
      result = json{{"ok", false}, {"error", e.what()}};
    } catch (...) {
    }
    core::App* a = core::current();
    if (!a) return;
    // A result for a panel that is gone is dropped.
    a->ui_post([weak, result] {
      auto self = weak.lock();
      if (!self || !self->root_) return;
      core::guarded("local_llm removal result", [&] { self->removal_done(result); });
    });
  });
  if (!started) removal_done(json{{"ok", false}, {"error", "the removal could not start"}});
}

void Panel::paint_delete(bool deleted) {
  if (!delete_) return;
  if (deleted)
    delete_->setStyleSheet(button_sheet(DELETED_BG, DELETED_FG, DELETED_BG));
  else
    delete_->setStyleSheet(button_sheet(DELETE_BG, DELETE_FG, DELETE_PRESSED_BG));
}

void Panel::removal_done(const json& result) {
  if (!delete_ || !delete_result_) return;
  const bool ok = result.is_object() && result.value("ok", false) == true;
  if (ok) {
    delete_->setText(DELETED_TEXT);
    delete_->setEnabled(false);
    paint_delete(true);
    delete_result_->setText(REMOVED_TEXT);
    kit::paint_text(delete_result_, DELETED_FG);
    kit::debug_status(PANEL_NAME, REMOVED_TEXT);
  } else {
    std::string error;
    if (result.is_object() && result.contains("error") && result["error"].is_string())
      error = result["error"].get<std::string>();
    if (error.empty()) error = UNKNOWN_ERROR;
    delete_->setText(DELETE_TEXT);
    delete_->setEnabled(true);
    paint_delete(false);
    delete_result_->setText(QString::fromStdString(NOT_REMOVED_PREFIX + error));
    kit::paint_text(delete_result_, ERROR_COLOUR);
    kit::debug_status(PANEL_NAME, NOT_REMOVED_PREFIX + error);
  }
  kit::places_changed(root_);
}

void Panel::install_places() {
  const std::weak_ptr<Panel> weak = shared_from_this();
  kit::debug_places(root_, PANEL_NAME, [weak] {
    kit::NamedWidgets out;
    auto self = weak.lock();
    if (!self) return out;
    const auto add = [&](const char* key, QWidget* w) {
      if (w && w->isVisible()) out.emplace_back(key, w);
    };
    add("status", self->status_);
    add("bar", self->bar_);
    add("tip", self->tip_);
    add("cancel", self->cancel_);
    add("retry", self->retry_);
    add("delete", self->delete_);
    return out;
  });
}

// Owns the panel's state; a child of the panel's root widget, so both go together.
class PanelHolder final : public QObject {
 public:
  PanelHolder(QObject* owner, std::shared_ptr<Panel> panel)
      : QObject(owner), panel_(std::move(panel)) {}

 private:
  std::shared_ptr<Panel> panel_;
};

}  // namespace

const std::array<const char*, 10>& DOWNLOAD_TIPS() {
  static const std::array<const char*, 10> tips = {
      "Your text never leaves your PC after setup.",
      "No API calls — this model runs 100% offline.",
      "One time download. Instant on next launch.",
      "The AI model is compact, fast, and runs 100% offline.",
      "Your writing stays private — always.",
      "Enhancement history stays on your machine only.",
      "No cloud needed once this download is complete.",
      "The model file will be reused across all future sessions.",
      "Local AI means zero latency after the first warmup.",
      "Quorlan keeps your content yours.",
  };
  return tips;
}

void render_local_llm_panel(QWidget* parent, const PanelUi& ui) {
  if (!parent) return;
  auto panel = std::make_shared<Panel>(parent, ui);
  panel->build();
  // The panel's widgets keep it alive: it goes with them.
  if (QWidget* root = panel->root()) new PanelHolder(root, std::move(panel));
}

namespace testing {

void set_delete_question(DeleteQuestion question) {
  std::lock_guard lock(g_question_mutex);
  g_question = std::move(question);
}

}  // namespace testing

}  // namespace addons::local_llm
