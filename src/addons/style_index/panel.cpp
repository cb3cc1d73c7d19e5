#include "addons/style_index/panel.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "addons/panel_kit.h"
#include "addons/style_index/backup.h"
#include "addons/style_index/context.h"
#include "addons/style_index/retrieval.h"
#include "addons/style_index/store.h"
#include "addons/style_index/style_index.h"
#include "addons/style_index/text.h"
#include "core/app.h"
#include "core/guarded.h"
#include "menu/menu_window.h"
#include "platform/system.h"
#include "velloq/fonts.h"
#include "velloq/utils.h"

namespace addons::style_index {

namespace {

namespace kit = addons::panel_kit;
using velloq::fonts::window_font;
using velloq::utils::trim;

// ---- fixed colours and sizes ----

constexpr const char* TEXT = "#e2e8f0";
constexpr const char* SECONDARY = "#94a3b8";
constexpr const char* DEFAULT_SUCCESS = "#22c55e";
constexpr const char* DEFAULT_ACCENT = "#6366f1";
constexpr const char* DEFAULT_SECONDARY_BG = "#2a2a2a";
constexpr const char* DEFAULT_CARD_BORDER = "#334155";
constexpr const char* DEFAULT_ENTRY_BORDER = "#444444";
constexpr const char* DEFAULT_BACKGROUND = "#1e293b";
constexpr const char* BUTTON_BG = "#374151";
constexpr const char* TRACK = "#334155";
constexpr const char* EARLY = "#f59e0b";
constexpr const char* WHITE = "#ffffff";
constexpr const char* OK_TEXT = "#86efac";
constexpr const char* FAIL_TEXT = "#ef4444";
constexpr const char* WAIT_TEXT = "#f59e0b";
constexpr const char* INFO_BG = "#1f2937";
constexpr const char* AUTO_FILE_TEXT = "#93c5fd";
constexpr const char* MANUAL_FILE_TEXT = "#c4b5fd";
constexpr const char* KEEP_FILES_TEXT = "#e5e7eb";
constexpr const char* DANGER_BG = "#7f1d1d";
constexpr const char* DANGER_FG = "#fca5a5";
constexpr const char* DANGER_PRESSED = "#991b1b";
constexpr std::array<const char*, 8> BADGE_PALETTE = {"#2563eb", "#0891b2", "#16a34a", "#7c3aed",
                                                      "#ea580c", "#0f766e", "#dc2626", "#4f46e5"};

constexpr int HEADING_PT = 11;
constexpr int TITLE_PT = 10;
constexpr int BODY_PT = 9;
constexpr int NOTE_PT = 8;
constexpr int CARD_W = 172;
constexpr int CARD_H = 74;
constexpr int WRAP_PX = 360;
constexpr int BUTTON_CHARS = 18;
constexpr int BADGE_CHARS = 3;
constexpr int BAR_W = 60;
constexpr int BAR_H = 8;
constexpr int BAR_MIN_FILL = 2;
constexpr std::array<int, 3> PROGRESS_MIN_WIDTHS = {190, 60, 32};
// Narrow enough that the four progress columns fit the inline area's width.
constexpr int PROGRESS_SPACING = 6;
constexpr int PANEL_SIDE_MARGIN = 6;
constexpr int CANVAS_SCROLL_UNITS = 14;
constexpr std::array<int, 2> CANVAS_SCROLL_AFTER_MS = {20, 120};
constexpr int CANVAS_SEARCH_DEPTH = 12;
constexpr int IMPORT_REBUILD_MS = 40;
constexpr int CLEAR_REBUILD_MS = 60;
constexpr int RESTORE_REBUILD_MS = 100;
constexpr int UPLOAD_DONE_REFRESH_MS = 120;
constexpr int MANUAL_RECONNECT_LIMIT = 1;

constexpr const char* PASSPHRASE_REQUIRED = "Passphrase is required.";
constexpr const char* DELETE_WORD = "DELETE";

constexpr std::array<const char*, 4> HOW_IT_WORKS = {
    "Every enhancement you accept is stored locally as a style sample.",
    "Before each enhancement, the 3 most similar past examples are injected as context.",
    "The AI gradually matches your tone, vocabulary, and sentence rhythm.",
    "Your samples are kept in a database on this device. Their texts are sent to the Quorlan "
    "service to compute embeddings and your style brief, and each enhancement request carries "
    "the brief and up to three past examples. Backups reach Google Drive only when you ask for "
    "one or turn on auto sync.",
};

// The inline form's actions.
struct FormAction {
  const char* key;
  const char* button;
  const char* title;
  const char* prompt;
  bool required;
  const char* object_name;
};
constexpr std::array<FormAction, 4> FORM_ACTIONS = {{
    {"export", "Export backup", "Export backup",
     "Set a passphrase to protect your backup (required to restore).", true, "psi_export"},
    {"import", "Import backup", "Import backup",
     "Enter the passphrase used when this backup was created.", true, "psi_import"},
    {"drive_backup", "Back up to Drive", "Back up to Drive",
     "Enter a passphrase to protect your Drive backup (required to restore manual Drive "
     "backups).",
     true, "psi_drive_backup"},
    {"drive_restore", "Restore from Drive", "Restore from Drive",
     "Enter passphrase for manual Drive backup. Leave empty to try auto-sync backup.", false,
     "psi_drive_restore"},
}};

const QStringList& backup_filters() {
  static const QStringList filters = {QStringLiteral("Quorlan backup (*.quorlan)"),
                                      QStringLiteral("All files (*.*)")};
  return filters;
}

// ---- the file dialogs ----

std::mutex g_dialog_mutex;
FileDialogFn g_dialog_override;

// Qt's own dialog, opened without a nested loop; it answers once and goes.
void show_file_dialog(QWidget* parent, const FileDialogRequest& request, FileDialogAnswer answer) {
  auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, request.title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilters(request.filters);
  if (request.save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(request.default_suffix);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  }
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [answer, answered](const QString& f) {
                     if (*answered) return;
                     *answered = true;
                     answer(f);
                   });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer, answered] {
    if (*answered) return;
    *answered = true;
    answer(QString());
  });
  dialog->open();
}

void ask_for_file(QWidget* parent, const FileDialogRequest& request, FileDialogAnswer answer) {
  FileDialogFn override_fn;
  {
    std::lock_guard lock(g_dialog_mutex);
    override_fn = g_dialog_override;
  }
  if (override_fn)
    override_fn(parent, request, std::move(answer));
  else
    show_file_dialog(parent, request, std::move(answer));
}

// ---- small helpers ----

std::string with_thousands(std::int64_t n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

std::int64_t number_of(const json& record, const char* key) {
  const auto it = record.is_object() ? record.find(key) : record.end();
  if (it == record.end()) return 0;
  return velloq::utils::whole_number(*it).value_or(0);
}

std::string error_text_of(const json& result) {
  const auto it = result.is_object() ? result.find("error") : result.end();
  if (it != result.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  return "unknown";
}

bool contains_not_connected(const std::string& message) {
  return velloq::utils::to_lower_ascii(message).find("not connected") != std::string::npos;
}

QWidget* row_widget(QWidget* parent, QHBoxLayout** row, int spacing = 6) {
  auto* w = new QWidget(parent);
  *row = new QHBoxLayout(w);
  (*row)->setContentsMargins(0, 0, 0, 0);
  (*row)->setSpacing(spacing);
  return w;
}

// A wrapped label keeps the height its text takes at its wrap width, so a layout that sizes by
// minimum sizes (the inline area's scroll area) never squeezes it onto fewer lines.
constexpr const char* WRAP_PROPERTY = "psi_wrap_px";
void hold_height(QLabel* l) {
  if (!l) return;
  const int wrap = l->property(WRAP_PROPERTY).toInt();
  if (wrap > 0) l->setMinimumHeight(l->text().isEmpty() ? 0 : l->heightForWidth(wrap));
}
QLabel* wrapped(QWidget* parent, const QString& text, const QFont& font, const QString& colour,
                int wrap_px) {
  QLabel* l = kit::wrapping_label(parent, text, font, colour, wrap_px);
  l->setProperty(WRAP_PROPERTY, wrap_px);
  hold_height(l);
  return l;
}

QPushButton* flat_button(QWidget* parent, const QString& text, const QString& bg, const QString& fg,
                         const QString& pressed, const QFont& font, const char* object_name) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(object_name);
  b->setFlat(true);
  b->setFont(font);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                  "padding: 4px 8px; } QPushButton:pressed { background: %3; } "
                                  "QPushButton:disabled { color: %4; }")
                       .arg(bg, fg, pressed, SECONDARY));
  return b;
}

QLineEdit* framed_entry(QWidget* parent, QFrame** frame, const QString& bg, const QString& border,
                        bool secret, const char* object_name) {
  *frame = kit::bordered_frame(parent, bg, border);
  auto* box = new QHBoxLayout(*frame);
  box->setContentsMargins(1, 1, 1, 1);
  auto* entry = new QLineEdit(*frame);
  entry->setObjectName(object_name);
  entry->setFont(window_font(BODY_PT));
  entry->setFrame(false);
  QString style = QStringLiteral(
                      "QLineEdit { background: %1; color: %2; border: none; "
                      "padding: 3px; }")
                      .arg(bg, TEXT);
  if (secret) {
    entry->setEchoMode(QLineEdit::Password);
    style += QStringLiteral(" QLineEdit[echoMode=\"2\"] { lineedit-password-character: 8226; }");
  }
  entry->setStyleSheet(style);
  box->addWidget(entry);
  return entry;
}

// Enter and Escape in an entry.
class EntryKeys final : public QObject {
 public:
  EntryKeys(QObject* parent, std::function<void()> on_escape)
      : QObject(parent), on_escape_(std::move(on_escape)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && on_escape_) {
      core::guarded("style panel: escape", on_escape_);
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_escape_;
};

enum class DriveState { unknown, connected, not_connected };

// One manual Drive backup from its permission attempt to its final message.
struct DriveBackup {
  std::string passphrase;
  int reconnects = 0;
  int polls = 0;
  std::string session_id;
};

// ---- the panel ----

class StylePanel final : public std::enable_shared_from_this<StylePanel> {
 public:
  StylePanel(QWidget* host, const PanelUi& ui) : host_(host), ui_(ui) {}
  ~StylePanel() {
    if (core::App* a = core::current(); a && timer_) a->cancel(timer_);
  }
  void build();

 private:
  using Then = std::function<void(StylePanel&)>;

  // ---- plumbing ----
  void run_async(std::string name, std::function<Then()> work);
  void after(int ms, Then fn);
  void set_line(QLabel* line, const std::string& text, const QString& colour);
  void status(const std::string& text, const QString& colour) { set_line(status_, text, colour); }
  void set_busy(bool busy);
  void refresh_render();
  void refresh_after(int ms);

  // ---- blocks ----
  void build_cards(QVBoxLayout* col);
  void build_progress(QVBoxLayout* col);
  void draw_progress_rows();
  void build_how_it_works(QVBoxLayout* col);
  void build_backups(QVBoxLayout* col);
  void build_auto_sync(QVBoxLayout* col);
  void build_danger_zone(QVBoxLayout* col);
  QLabel* title(const QString& text);
  QLabel* note(const QString& text, const QString& colour = SECONDARY);
  void separator(QVBoxLayout* col);

  // ---- the form ----
  void open_form(const FormAction& action);
  void close_form();
  void form_continue();

  // ---- files ----
  void export_backup(const std::string& passphrase);
  void import_backup(const std::string& passphrase);

  // ---- Drive ----
  void drive_backup(const std::string& passphrase);
  void check_connection(std::shared_ptr<DriveBackup> flow);
  void begin_permission(std::shared_ptr<DriveBackup> flow);
  void schedule_poll(std::shared_ptr<DriveBackup> flow);
  void start_upload(std::shared_ptr<DriveBackup> flow);
  void upload_attempt(std::shared_ptr<DriveBackup> flow, std::string bytes, std::int64_t count,
                      int attempt);
  void drive_restore(const std::string& entry);
  void refresh_drive_connection_status();
  void sync_autosync_state_label();
  void refresh_last_sync_label();
  void refresh_last_auth_label();
  void toggle_auto_sync(bool on);
  void schedule_last_sync_refresh();

  // ---- danger zone ----
  void open_confirm();
  void close_confirm(bool hide_message);
  void update_delete_button();
  void press_delete();
  void scroll_section_canvas();

  QPointer<QWidget> host_;
  PanelUi ui_;
  QString success_, accent_, secondary_bg_, card_border_, entry_border_, bg_;
  std::string base_, token_;
  json stats_ = json::object();
  bool show_all_ = false;
  const FormAction* form_action_ = nullptr;
  DriveState drive_ = DriveState::unknown;
  std::int64_t interval_ = AUTO_SYNC_INTERVAL_DEFAULT;
  core::TaskId timer_ = 0;

  QPointer<QLabel> heading_;
  QPointer<QWidget> progress_rows_;
  QPointer<QLabel> apps_line_;
  QPointer<QPushButton> see_more_, refresh_;
  std::array<QPointer<QPushButton>, 4> backup_buttons_;
  QPointer<QFrame> form_;
  QPointer<QLabel> form_title_, form_prompt_;
  QPointer<QLineEdit> passphrase_;
  QPointer<QPushButton> continue_, cancel_;
  QPointer<QLabel> status_;
  QPointer<QCheckBox> auto_box_;
  QPointer<QLabel> connection_line_, autosync_line_, last_auth_line_, last_sync_line_;
  QPointer<QPushButton> clear_;
  QPointer<QFrame> confirm_;
  QPointer<QLineEdit> delete_entry_;
  QPointer<QPushButton> delete_, delete_cancel_;
  QPointer<QLabel> danger_message_;
};

// Keeps the panel's state alive exactly as long as the widgets it was built into.
class PanelKeeper final : public QObject {
 public:
  PanelKeeper(QObject* parent, std::shared_ptr<StylePanel> panel)
      : QObject(parent), panel_(std::move(panel)) {}

 private:
  std::shared_ptr<StylePanel> panel_;
};

void StylePanel::run_async(std::string name, std::function<Then()> work) {
  core::App* a = core::current();
  if (!a) return;
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  a->workers().start(std::move(name), [a, weak, work] {
    Then then;
    core::guarded("style panel worker", [&] { then = work(); });
    if (!then) return;
    a->ui_post([weak, then] {
      const auto self = weak.lock();
      // A panel that is gone, or was rebuilt, drops what its work found.
      if (!self || !self->host_) return;
      core::guarded("style panel result", [&] { then(*self); });
    });
  });
}

void StylePanel::after(int ms, Then fn) {
  core::App* a = core::current();
  if (!a) return;
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  a->after(ms, [weak, fn] {
    const auto self = weak.lock();
    if (!self || !self->host_) return;
    core::guarded("style panel timer", [&] { fn(*self); });
  });
}

void StylePanel::set_line(QLabel* line, const std::string& text, const QString& colour) {
  if (!line) return;
  line->setText(q(text));
  hold_height(line);
  kit::paint_text(line, colour);
  line->setVisible(!text.empty() || line != danger_message_);
  kit::debug_status(ADDON_KEY, text);
  kit::places_changed(host_);
}

void StylePanel::set_busy(bool busy) {
  for (const auto& b : backup_buttons_)
    if (b) b->setEnabled(!busy);
  if (host_) {
    if (busy)
      host_->setCursor(Qt::BusyCursor);
    else
      host_->unsetCursor();
  }
}

// Empties the host and builds a new panel into it: fresh statistics, an empty status line, the
// form and the confirmation closed.
void StylePanel::refresh_render() {
  QWidget* host = host_;
  if (!host) return;
  const PanelUi ui = ui_;
  const auto keep = shared_from_this();  // this object goes with the host's children
  delete host->layout();
  const QObjectList children = host->children();
  for (QObject* child : children) delete child;
  render_panel(host, ui);
}

void StylePanel::refresh_after(int ms) {
  after(ms, [](StylePanel& p) { p.refresh_render(); });
}

QLabel* StylePanel::title(const QString& text) {
  return kit::label(host_, text, window_font(TITLE_PT, true), TEXT);
}

QLabel* StylePanel::note(const QString& text, const QString& colour) {
  return wrapped(host_, text, window_font(NOTE_PT), colour, WRAP_PX);
}

void StylePanel::separator(QVBoxLayout* col) {
  col->addSpacing(4);
  col->addWidget(kit::rule(host_, SECONDARY));
  col->addSpacing(2);
}

// ---- building ----

void StylePanel::build() {
  QWidget* host = host_;
  const json& colors = ui_.colors;
  success_ = kit::colour_of(colors, "success", DEFAULT_SUCCESS);
  accent_ = kit::colour_of(colors, "accent", DEFAULT_ACCENT);
  secondary_bg_ = kit::colour_of(colors, "secondary_bg", DEFAULT_SECONDARY_BG);
  card_border_ = kit::colour_of(colors, "border", DEFAULT_CARD_BORDER);
  entry_border_ = kit::colour_of(colors, "border", DEFAULT_ENTRY_BORDER);
  if (!ui_.card_bg.isEmpty())
    bg_ = ui_.card_bg;
  else if (host->autoFillBackground())
    bg_ = host->palette().color(QPalette::Window).name();
  else
    bg_ = DEFAULT_BACKGROUND;
  kit::paint_background(host, bg_);

  // The service address and the token, read once.
  const json settings = ui_.settings.copy();
  const auto backend = settings.find("backend_url");
  if (backend != settings.end() && backend->is_string() &&
      !trim(backend->get<std::string>()).empty()) {
    try {
      base_ = _sanitize_backend_base_url(backend->get<std::string>());
    } catch (const InvalidServiceAddress&) {
      base_.clear();
    }
  }
  const auto token = settings.find("user_token");
  token_ = token != settings.end() && token->is_string() ? trim(token->get<std::string>()) : "";
  interval_ = _auto_sync_interval_secs(settings);
  stats_ = get_style_stats();

  auto* col = new QVBoxLayout(host);
  col->setContentsMargins(PANEL_SIDE_MARGIN, 8, PANEL_SIDE_MARGIN, 10);
  col->setSpacing(6);
  heading_ =
      kit::label(host, QStringLiteral("Your style profile"), window_font(HEADING_PT, true), TEXT);
  col->addWidget(heading_);
  build_cards(col);
  separator(col);
  build_progress(col);
  separator(col);
  build_how_it_works(col);
  separator(col);
  build_backups(col);
  build_auto_sync(col);
  separator(col);
  build_danger_zone(col);
  col->addStretch(1);

  refresh_last_sync_label();
  refresh_last_auth_label();
  refresh_drive_connection_status();
  schedule_last_sync_refresh();

  const std::weak_ptr<StylePanel> weak = weak_from_this();
  kit::debug_places(host, ADDON_KEY, [weak] {
    kit::NamedWidgets out;
    const auto p = weak.lock();
    if (!p) return out;
    out = {{"heading", p->heading_},
           {"refresh", p->refresh_},
           {"export", p->backup_buttons_[0]},
           {"import", p->backup_buttons_[1]},
           {"drive_backup", p->backup_buttons_[2]},
           {"drive_restore", p->backup_buttons_[3]},
           {"passphrase", p->passphrase_},
           {"continue", p->continue_},
           {"cancel", p->cancel_},
           {"see_more", p->see_more_},
           {"auto_sync", p->auto_box_},
           {"clear", p->clear_},
           {"delete_entry", p->delete_entry_},
           {"delete", p->delete_},
           {"delete_cancel", p->delete_cancel_}};
    return out;
  });
}

void StylePanel::build_cards(QVBoxLayout* col) {
  const std::int64_t total = number_of(stats_, "total");
  const std::int64_t score = number_of(stats_, "formality_score");
  const std::int64_t contexts = stats_.contains("contexts") && stats_["contexts"].is_array()
                                    ? static_cast<std::int64_t>(stats_["contexts"].size())
                                    : 0;
  const std::string top = stats_.value("top_context", std::string());
  std::vector<std::pair<std::string, const char*>> cards = {
      {with_thousands(total), "Style samples"},
      {std::to_string(number_of(stats_, "recent_7d")), "This week"},
      {score >= 60  ? "Formal"
       : score < 30 ? "Casual"
                    : "Balanced",
       "Writing style"},
      {std::to_string(score) + "/100", "Formality"},
      {std::to_string(contexts), "Learned apps"},
  };
  if (!top.empty()) cards.emplace_back(context_key_label(top), "Top context");

  auto* grid_host = new QWidget(host_);
  auto* grid = new QGridLayout(grid_host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    QFrame* card = kit::bordered_frame(grid_host, secondary_bg_, card_border_);
    card->setFixedSize(CARD_W, CARD_H);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(4, 6, 4, 6);
    box->setSpacing(2);
    box->addStretch(1);
    QLabel* value = kit::label(card, q(cards[i].first), window_font(HEADING_PT, true), TEXT);
    value->setObjectName("psi_card_value");
    value->setAlignment(Qt::AlignCenter);
    QLabel* caption =
        kit::label(card, QString::fromUtf8(cards[i].second), window_font(NOTE_PT), SECONDARY);
    caption->setObjectName("psi_card_caption");
    caption->setAlignment(Qt::AlignCenter);
    box->addWidget(value);
    box->addWidget(caption);
    box->addStretch(1);
    grid->addWidget(card, static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  grid->setColumnStretch(2, 1);
  col->addWidget(grid_host);

  col->addWidget(
      note(QStringLiteral("Writing style is inferred from your successful enhancements: "
                          "Casual (more conversational), Balanced, or Formal (more "
                          "structured).")));
  col->addWidget(
      note(QStringLiteral("PSM learns from successful enhancements across Local LLM, "
                          "Quorlan Cloud, and Custom API Key.")));
  QHBoxLayout* row = nullptr;
  QWidget* w = row_widget(host_, &row);
  row->addStretch(1);
  refresh_ = flat_button(w, QString::fromUtf8("\u21bb Refresh"), BUTTON_BG, TEXT, accent_,
                         window_font(NOTE_PT), "psi_refresh");
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  QObject::connect(refresh_, &QPushButton::clicked, refresh_, [weak] {
    // Rebuilt from a posted call: the button that asked is among the widgets that go.
    if (auto p = weak.lock()) p->refresh_after(0);
  });
  row->addWidget(refresh_);
  col->addWidget(w);
}

void StylePanel::build_progress(QVBoxLayout* col) {
  col->addWidget(title(QStringLiteral("Learning progress by app")));
  col->addWidget(
      note(QStringLiteral("The more you use Quorlan in each app, the better it learns "
                          "your style there.")));
  const json contexts = stats_.value("contexts", json::array());
  if (!contexts.is_array() || contexts.empty()) {
    QLabel* empty = wrapped(
        host_,
        QStringLiteral("No app data yet. Use Quorlan in Gmail, Slack, Word or any other app and "
                       "your progress will appear here."),
        window_font(BODY_PT), SECONDARY, WRAP_PX);
    empty->setObjectName("psi_progress_empty");
    col->addWidget(empty);
    return;
  }
  progress_rows_ = new QWidget(host_);
  progress_rows_->setObjectName("psi_progress_rows");
  new QGridLayout(progress_rows_);
  col->addWidget(progress_rows_);
  apps_line_ = note(QString());
  apps_line_->setObjectName("psi_apps_learned");
  col->addWidget(apps_line_);
  if (contexts.size() > static_cast<std::size_t>(PROGRESS_ROWS_FOLDED)) {
    QHBoxLayout* row = nullptr;
    QWidget* w = row_widget(host_, &row);
    see_more_ =
        flat_button(w, QString(), BUTTON_BG, TEXT, accent_, window_font(BODY_PT), "psi_see_more");
    const std::weak_ptr<StylePanel> weak = weak_from_this();
    QObject::connect(see_more_, &QPushButton::clicked, see_more_, [weak] {
      if (auto p = weak.lock()) {
        p->show_all_ = !p->show_all_;
        p->draw_progress_rows();
      }
    });
    row->addWidget(see_more_);
    row->addStretch(1);
    col->addWidget(w);
  }
  draw_progress_rows();
}

void StylePanel::draw_progress_rows() {
  if (!progress_rows_) return;
  auto* grid = static_cast<QGridLayout*>(progress_rows_->layout());
  while (QLayoutItem* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(PROGRESS_SPACING);
  grid->setVerticalSpacing(4);
  for (int i = 0; i < 3; ++i)
    grid->setColumnMinimumWidth(i, PROGRESS_MIN_WIDTHS[static_cast<std::size_t>(i)]);
  grid->setColumnStretch(3, 1);

  QWidget* parent = progress_rows_;
  const QFont bold = window_font(BODY_PT, true);
  grid->addWidget(kit::label(parent, QStringLiteral("App"), bold, SECONDARY), 0, 0);
  grid->addWidget(kit::label(parent, QString(), bold, SECONDARY), 0, 1);
  grid->addWidget(kit::label(parent, QStringLiteral("Status"), bold, SECONDARY), 0, 3);
  grid->addWidget(kit::rule(parent, TRACK), 1, 0, 1, 4);

  const json contexts = stats_.value("contexts", json::array());
  const std::size_t shown =
      show_all_ ? contexts.size()
                : std::min(contexts.size(), static_cast<std::size_t>(PROGRESS_ROWS_FOLDED));
  QStringList labels;
  for (std::size_t i = 0; i < shown; ++i) {
    const json& entry = contexts[i];
    const std::string key = entry.value("context_key", std::string());
    const std::int64_t count = number_of(entry, "count");
    const std::string label = context_key_label(key);
    const ProgressStatus st = progress_status(count, success_, accent_);
    const int r = static_cast<int>(i) + 2;

    QHBoxLayout* name_row = nullptr;
    QWidget* name = row_widget(parent, &name_row);
    name->setObjectName("psi_progress_row");
    auto* badge = kit::label(name, q(badge_initials(label)), bold, WHITE);
    badge->setObjectName("psi_badge");
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedWidth(kit::chars_wide(bold, BADGE_CHARS));
    kit::paint_background(badge, badge_colour(label));
    name_row->addWidget(badge);
    QLabel* label_widget = kit::label(name, q(label), bold, TEXT);
    label_widget->setObjectName("psi_progress_label");
    name_row->addWidget(label_widget);
    name_row->addStretch(1);
    grid->addWidget(name, r, 0);

    auto* track = new QFrame(parent);
    track->setFixedSize(BAR_W, BAR_H);
    kit::paint_background(track, TRACK);
    auto* fill = new QFrame(track);
    fill->setObjectName("psi_bar_fill");
    fill->setGeometry(0, 0, std::max(BAR_MIN_FILL, static_cast<int>(st.fraction * BAR_W)), BAR_H);
    kit::paint_background(fill, st.colour);
    grid->addWidget(track, r, 1, Qt::AlignVCenter);

    grid->addWidget(kit::label(parent, q(with_thousands(count)), window_font(BODY_PT), TEXT), r, 2);
    auto* chip = kit::label(parent, QString::fromUtf8(st.text), window_font(NOTE_PT, true), WHITE);
    chip->setObjectName("psi_status_chip");
    chip->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: #ffffff; padding: 1px 4px; }")
            .arg(st.colour));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    grid->addWidget(chip, r, 3, Qt::AlignLeft);
    labels << q(label);
  }
  if (apps_line_) {
    apps_line_->setText(QStringLiteral("Apps learned: ") + labels.join(", "));
    hold_height(apps_line_);
  }
  if (see_more_) {
    const std::size_t beyond = contexts.size() - PROGRESS_ROWS_FOLDED;
    see_more_->setText(show_all_ ? QStringLiteral("See less")
                                 : QStringLiteral("See more (%1 more)").arg(beyond));
  }
  kit::places_changed(host_);
}

void StylePanel::build_how_it_works(QVBoxLayout* col) {
  col->addWidget(title(QStringLiteral("How it works")));
  int n = 0;
  for (const char* text : HOW_IT_WORKS) {
    QHBoxLayout* line = nullptr;
    QWidget* w = row_widget(host_, &line);
    QLabel* number = kit::label(w, QString::number(++n) + QStringLiteral("."),
                                window_font(BODY_PT, true), accent_);
    number->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    number->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    line->addWidget(number, 0, Qt::AlignTop);
    line->addWidget(wrapped(w, QString::fromUtf8(text), window_font(BODY_PT), TEXT, WRAP_PX - 20),
                    1);
    col->addWidget(w);
  }
}

void StylePanel::build_backups(QVBoxLayout* col) {
  col->addWidget(title(QStringLiteral("Backup & restore")));
  col->addWidget(
      note(QString::fromUtf8("Your style history lives only on this device \u2014 "
                             "export a backup before reinstalling or moving to a new "
                             "computer.")));
  auto* grid_host = new QWidget(host_);
  auto* grid = new QGridLayout(grid_host);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  const QFont font = window_font(BODY_PT);
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  for (std::size_t i = 0; i < FORM_ACTIONS.size(); ++i) {
    const FormAction& action = FORM_ACTIONS[i];
    QPushButton* b = flat_button(grid_host, QString::fromUtf8(action.button), BUTTON_BG, TEXT,
                                 accent_, font, action.object_name);
    b->setMinimumWidth(kit::chars_wide(font, BUTTON_CHARS) + 16);
    QObject::connect(b, &QPushButton::clicked, b, [weak, &action] {
      if (auto p = weak.lock()) core::guarded("style panel: form", [&] { p->open_form(action); });
    });
    grid->addWidget(b, static_cast<int>(i / 2), static_cast<int>(i % 2));
    backup_buttons_[i] = b;
  }
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  col->addWidget(grid_host);

  // The inline passphrase form, hidden until a button opens it.
  form_ = new QFrame(host_);
  form_->setObjectName("psi_form");
  auto* form = new QVBoxLayout(form_);
  form->setContentsMargins(0, 4, 0, 4);
  form->setSpacing(4);
  form_title_ = kit::label(form_, QString(), window_font(BODY_PT, true), TEXT);
  form_title_->setObjectName("psi_form_title");
  form_prompt_ = wrapped(form_, QString(), window_font(NOTE_PT), SECONDARY, WRAP_PX);
  form_prompt_->setObjectName("psi_form_prompt");
  QFrame* entry_frame = nullptr;
  passphrase_ =
      framed_entry(form_, &entry_frame, secondary_bg_, entry_border_, true, "psi_passphrase");
  entry_frame->setMaximumWidth(WRAP_PX);
  QHBoxLayout* buttons = nullptr;
  QWidget* w = row_widget(form_, &buttons);
  continue_ =
      flat_button(w, QStringLiteral("Continue"), accent_, WHITE, BUTTON_BG, font, "psi_continue");
  cancel_ = flat_button(w, QStringLiteral("Cancel"), BUTTON_BG, TEXT, accent_, font, "psi_cancel");
  buttons->addWidget(continue_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  form->addWidget(form_title_);
  form->addWidget(form_prompt_);
  form->addWidget(entry_frame);
  form->addWidget(w);
  form_->hide();
  col->addWidget(form_);
  QObject::connect(continue_, &QPushButton::clicked, continue_, [weak] {
    if (auto p = weak.lock()) core::guarded("style panel: continue", [&] { p->form_continue(); });
  });
  QObject::connect(passphrase_, &QLineEdit::returnPressed, passphrase_, [weak] {
    if (auto p = weak.lock()) core::guarded("style panel: continue", [&] { p->form_continue(); });
  });
  QObject::connect(cancel_, &QPushButton::clicked, cancel_, [weak] {
    if (auto p = weak.lock()) p->close_form();
  });
  passphrase_->installEventFilter(new EntryKeys(passphrase_, [weak] {
    if (auto p = weak.lock()) p->close_form();
  }));

  status_ = wrapped(host_, QString(), window_font(BODY_PT), SECONDARY, WRAP_PX);
  status_->setObjectName("psi_status");
  col->addWidget(status_);
}

void StylePanel::build_auto_sync(QVBoxLayout* col) {
  col->addSpacing(4);
  col->addWidget(title(QStringLiteral("Auto sync to Google Drive")));
  QHBoxLayout* row = nullptr;
  QWidget* w = row_widget(host_, &row);
  row->addWidget(kit::label(w, QStringLiteral("Enable"), window_font(BODY_PT), TEXT));
  auto_box_ = new QCheckBox(w);
  auto_box_->setObjectName("psi_auto_sync");
  auto_box_->setCursor(Qt::PointingHandCursor);
  QPalette palette = auto_box_->palette();
  palette.setColor(QPalette::Base, QColor(secondary_bg_));
  palette.setColor(QPalette::Text, QColor(TEXT));
  palette.setColor(QPalette::WindowText, QColor(TEXT));
  auto_box_->setPalette(palette);
  const json settings = ui_.settings.copy();
  auto_box_->setChecked(velloq::utils::truthy(settings.value(AUTO_SYNC_SETTING, json(false))));
  row->addWidget(auto_box_);
  row->addStretch(1);
  col->addWidget(w);
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  QObject::connect(auto_box_, &QCheckBox::toggled, auto_box_, [weak](bool on) {
    if (auto p = weak.lock())
      core::guarded("style panel: auto sync", [&] { p->toggle_auto_sync(on); });
  });
  col->addWidget(note(QString::fromUtf8("When enabled, Quorlan silently backs up your style "
                                        "history to Google Drive after each session (every ") +
                      QString::number(interval_) +
                      QString::fromUtf8(" seconds in this build). No passphrase needed \u2014 "
                                        "your account is used as the encryption key.")));

  auto* info = new QFrame(host_);
  info->setObjectName("psi_drive_info");
  kit::paint_background(info, INFO_BG);
  auto* box = new QVBoxLayout(info);
  box->setContentsMargins(8, 6, 8, 6);
  box->setSpacing(2);
  const auto line = [&](const QString& text, const QString& colour, const char* name,
                        bool bold = false) {
    QLabel* l = wrapped(info, text, window_font(NOTE_PT, bold), colour, WRAP_PX - 16);
    l->setObjectName(name);
    box->addWidget(l);
    return l;
  };
  connection_line_ =
      line(QStringLiteral("Drive connection: checking..."), SECONDARY, "psi_drive_connection");
  autosync_line_ =
      line(QStringLiteral("Auto-sync status: checking..."), SECONDARY, "psi_autosync_status");
  last_auth_line_ = line(QStringLiteral("Last auth: --"), WHITE, "psi_last_auth");
  last_sync_line_ = line(QStringLiteral("Last auto sync: --"), WHITE, "psi_last_sync");
  line(QStringLiteral("Drive files"), TEXT, "psi_drive_files", true);
  line(QStringLiteral("Auto-sync: My Drive/QuorlanAI/Quorlan_PSI_AutoSync.quorlan"), AUTO_FILE_TEXT,
       "psi_drive_auto_file");
  line(QStringLiteral("Manual backup: My Drive/QuorlanAI/Quorlan_StyleBrain.quorlan"),
       MANUAL_FILE_TEXT, "psi_drive_manual_file");
  line(QStringLiteral("Please do not delete these files if you want restore to keep working."),
       KEEP_FILES_TEXT, "psi_drive_keep_files");
  col->addWidget(info);
}

void StylePanel::build_danger_zone(QVBoxLayout* col) {
  col->addWidget(title(QStringLiteral("Danger zone")));
  col->addWidget(
      note(QStringLiteral("Permanently deletes your local PSM history on this device.")));
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  QHBoxLayout* row = nullptr;
  QWidget* w = row_widget(host_, &row);
  clear_ = flat_button(w, QStringLiteral("Clear style history"), DANGER_BG, DANGER_FG,
                       DANGER_PRESSED, window_font(BODY_PT), "psi_clear");
  row->addWidget(clear_);
  row->addStretch(1);
  col->addWidget(w);
  QObject::connect(clear_, &QPushButton::clicked, clear_, [weak] {
    if (auto p = weak.lock()) core::guarded("style panel: clear", [&] { p->open_confirm(); });
  });

  confirm_ = new QFrame(host_);
  confirm_->setObjectName("psi_confirm");
  auto* box = new QVBoxLayout(confirm_);
  box->setContentsMargins(0, 2, 0, 2);
  box->setSpacing(4);
  box->addWidget(wrapped(confirm_,
                         QStringLiteral("This action is irreversible. Type DELETE to "
                                        "confirm."),
                         window_font(BODY_PT), TEXT, WRAP_PX));
  QFrame* entry_frame = nullptr;
  delete_entry_ =
      framed_entry(confirm_, &entry_frame, secondary_bg_, entry_border_, false, "psi_delete_entry");
  entry_frame->setMaximumWidth(WRAP_PX / 2);
  box->addWidget(entry_frame);
  QHBoxLayout* buttons = nullptr;
  QWidget* bw = row_widget(confirm_, &buttons);
  delete_ = flat_button(bw, QStringLiteral("Delete history"), DANGER_BG, DANGER_FG, DANGER_PRESSED,
                        window_font(BODY_PT, true), "psi_delete");
  delete_cancel_ = flat_button(bw, QStringLiteral("Cancel"), BUTTON_BG, TEXT, accent_,
                               window_font(BODY_PT), "psi_delete_cancel");
  buttons->addWidget(delete_);
  buttons->addWidget(delete_cancel_);
  buttons->addStretch(1);
  box->addWidget(bw);
  confirm_->hide();
  col->addWidget(confirm_);
  QObject::connect(delete_entry_, &QLineEdit::textChanged, delete_entry_, [weak] {
    if (auto p = weak.lock()) p->update_delete_button();
  });
  QObject::connect(delete_entry_, &QLineEdit::returnPressed, delete_entry_, [weak] {
    auto p = weak.lock();
    if (p && p->delete_ && p->delete_->isEnabled())
      core::guarded("style panel: delete", [&] { p->press_delete(); });
  });
  QObject::connect(delete_, &QPushButton::clicked, delete_, [weak] {
    if (auto p = weak.lock()) core::guarded("style panel: delete", [&] { p->press_delete(); });
  });
  QObject::connect(delete_cancel_, &QPushButton::clicked, delete_cancel_, [weak] {
    if (auto p = weak.lock()) p->close_confirm(true);
  });

  danger_message_ = wrapped(host_, QString(), window_font(BODY_PT), SECONDARY, WRAP_PX);
  danger_message_->setObjectName("psi_danger_message");
  danger_message_->hide();
  col->addWidget(danger_message_);
}

// ---- the form ----

void StylePanel::open_form(const FormAction& action) {
  if (!form_ || !passphrase_) return;
  form_action_ = &action;
  passphrase_->clear();
  form_title_->setText(QString::fromUtf8(action.title));
  form_prompt_->setText(QString::fromUtf8(action.prompt));
  hold_height(form_prompt_);
  form_->show();
  passphrase_->setFocus(Qt::OtherFocusReason);
  kit::places_changed(host_);
}

void StylePanel::close_form() {
  if (passphrase_) passphrase_->clear();
  if (form_) form_->hide();
  kit::places_changed(host_);
}

void StylePanel::form_continue() {
  if (!form_action_ || !passphrase_) return;
  const std::string entry = passphrase_->text().toStdString();
  if (form_action_->required && trim(entry).empty()) {
    status(PASSPHRASE_REQUIRED, FAIL_TEXT);
    return;
  }
  const std::string action = form_action_->key;
  close_form();
  if (action == "export")
    export_backup(entry);
  else if (action == "import")
    import_backup(entry);
  else if (action == "drive_backup")
    drive_backup(entry);
  else if (action == "drive_restore")
    drive_restore(entry);
}

// ---- files ----

void StylePanel::export_backup(const std::string& passphrase) {
  if (passphrase.empty()) {
    status(PASSPHRASE_REQUIRED, FAIL_TEXT);
    return;
  }
  FileDialogRequest request{true, QStringLiteral("Save PSM backup"), QStringLiteral("quorlan"),
                            backup_filters()};
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  ask_for_file(host_, request, [weak, passphrase](const QString& chosen) {
    const auto p = weak.lock();
    if (!p || !p->host_ || chosen.isEmpty()) return;
    const std::filesystem::path path(chosen.toStdString());
    p->set_busy(true);
    p->run_async("style export", [path, passphrase]() -> Then {
      const json result = export_encrypted(path, passphrase);
      return [result, path](StylePanel& panel) {
        panel.set_busy(false);
        if (result.value("ok", false))
          panel.status("\u2713 Saved " + std::to_string(number_of(result, "count")) +
                           " enhancements to " + path.filename().string(),
                       OK_TEXT);
        else
          panel.status("Export failed: " + error_text_of(result), FAIL_TEXT);
      };
    });
  });
}

void StylePanel::import_backup(const std::string& passphrase) {
  FileDialogRequest request{false, QStringLiteral("Open PSM backup"), QString(), backup_filters()};
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  ask_for_file(host_, request, [weak, passphrase](const QString& chosen) {
    const auto p = weak.lock();
    if (!p || !p->host_ || chosen.isEmpty()) return;
    if (passphrase.empty()) {
      p->status(PASSPHRASE_REQUIRED, FAIL_TEXT);
      return;
    }
    const std::filesystem::path path(chosen.toStdString());
    p->set_busy(true);
    p->run_async("style import", [path, passphrase]() -> Then {
      const json result = import_encrypted(path, passphrase);
      return [result](StylePanel& panel) {
        panel.set_busy(false);
        if (result.value("ok", false)) {
          panel.status(
              "\u2713 Restored " + std::to_string(number_of(result, "imported")) + " enhancements",
              OK_TEXT);
          panel.refresh_after(IMPORT_REBUILD_MS);
        } else {
          panel.status("Import failed: " + error_text_of(result), FAIL_TEXT);
        }
      };
    });
  });
}

// ---- Drive: the manual backup ----

void StylePanel::drive_backup(const std::string& passphrase) {
  if (base_.empty() || token_.empty()) {
    status("Sign in to your account first \u2014 Drive backup requires a cloud account.",
           FAIL_TEXT);
    return;
  }
  if (passphrase.empty()) {
    status("Passphrase is required for Drive backup.", FAIL_TEXT);
    return;
  }
  auto flow = std::make_shared<DriveBackup>();
  flow->passphrase = passphrase;
  check_connection(flow);
}

void StylePanel::check_connection(std::shared_ptr<DriveBackup> flow) {
  const std::string base = base_, token = token_;
  run_async("style drive check", [flow, base, token]() -> Then {
    const bool connected = drive_connected(base, token);
    return [flow, connected](StylePanel& p) {
      if (connected)
        p.start_upload(flow);
      else
        p.begin_permission(flow);
    };
  });
}

void StylePanel::begin_permission(std::shared_ptr<DriveBackup> flow) {
  flow->session_id = new_drive_session_id();
  flow->polls = 0;
  status("Opening browser for Google Drive permission...", SECONDARY);
  const std::string url = drive_start_url(base_, flow->session_id, token_);
  core::guarded("style panel: browser", [&] { platform::system().open_url(url); });
  schedule_poll(flow);
}

void StylePanel::schedule_poll(std::shared_ptr<DriveBackup> flow) {
  after(POLL_PAUSE_MS, [flow](StylePanel& p) {
    const std::string base = p.base_, id = flow->session_id;
    p.run_async("style drive poll", [flow, base, id]() -> Then {
      const std::string answer = drive_attempt_status(base, id);
      if (answer == "connected") _record_last_auth();
      return [flow, answer](StylePanel& panel) {
        ++flow->polls;
        if (answer == "connected") {
          panel.start_upload(flow);
        } else if (answer == "expired" || flow->polls >= POLL_LIMIT) {
          panel.status("Drive authorization timed out. Try again.", FAIL_TEXT);
        } else {
          panel.schedule_poll(flow);
        }
      };
    });
  });
}

void StylePanel::start_upload(std::shared_ptr<DriveBackup> flow) {
  status("Preparing backup...", SECONDARY);
  const std::string passphrase = flow->passphrase;
  run_async("style drive export", [flow, passphrase]() -> Then {
    std::int64_t count = 0;
    std::string bytes;
    try {
      bytes = export_to_bytes(passphrase, count);
    } catch (const ExportFailed& e) {
      const std::string error = e.what();
      return [error](StylePanel& p) { p.status("Export failed: " + error, FAIL_TEXT); };
    } catch (const std::exception& e) {
      const std::string error = e.what();
      return [error](StylePanel& p) { p.status("Drive backup error: " + error, FAIL_TEXT); };
    }
    return [flow, bytes = std::move(bytes), count](StylePanel& p) {
      p.status("Uploading to Google Drive...", SECONDARY);
      p.upload_attempt(flow, bytes, count, 1);
    };
  });
}

void StylePanel::upload_attempt(std::shared_ptr<DriveBackup> flow, std::string bytes,
                                std::int64_t count, int attempt) {
  const std::string base = base_, token = token_;
  run_async("style drive upload", [flow, base, token, bytes, count, attempt]() -> Then {
    const auto r =
        drive_upload(base, token, bytes, DRIVE_MANUAL_FILE, DRIVE_UPLOAD_MANUAL_TIMEOUT_S);
    if (!r.ok()) {
      const std::string error = r.error_text.empty() ? "connection failed" : r.error_text;
      return [error](StylePanel& p) { p.status("Drive backup error: " + error, FAIL_TEXT); };
    }
    const bool busy = r.status == 502 || r.status == 503 || r.status == 504;
    if (busy && attempt == 1) {
      return [flow, bytes, count](StylePanel& p) {
        p.status("Server busy, retrying...", SECONDARY);
        p.after(UPLOAD_RETRY_PAUSE_MS, [flow, bytes, count](StylePanel& again) {
          again.upload_attempt(flow, bytes, count, 2);
        });
      };
    }
    if (r.status >= 400) {
      const std::string message = reply_error(r);
      const long code = r.status;
      return [flow, message, code, busy](StylePanel& p) {
        if (code == 403 && contains_not_connected(message) &&
            flow->reconnects < MANUAL_RECONNECT_LIMIT) {
          ++flow->reconnects;
          p.status("Drive session expired \u2014 opening browser to reconnect...", SECONDARY);
          p.check_connection(flow);
        } else if (busy) {
          p.status("Server temporarily unavailable (HTTP " + std::to_string(code) +
                       ") \u2014 please try again.",
                   FAIL_TEXT);
        } else {
          p.status("Drive upload failed: " + message, FAIL_TEXT);
        }
      };
    }
    const auto parsed = r.parse_json();
    if (!parsed)
      return
          [](StylePanel& p) { p.status("Drive backup error: the reply is not JSON", FAIL_TEXT); };
    if (parsed->is_object() && parsed->value("ok", json(false)) == json(true)) {
      return [count](StylePanel& p) {
        p.status("\u2713 Backed up to Drive (" + std::to_string(count) + " enhancements)", OK_TEXT);
        p.after(UPLOAD_DONE_REFRESH_MS, [](StylePanel& later) {
          later.refresh_last_sync_label();
          later.refresh_drive_connection_status();
        });
      };
    }
    const std::string error = error_text_of(*parsed);
    return [error](StylePanel& p) { p.status("Drive upload failed: " + error, FAIL_TEXT); };
  });
}

// ---- Drive: the restore ----

void StylePanel::drive_restore(const std::string& entry) {
  if (base_.empty() || token_.empty()) {
    status("Sign in to your account first \u2014 Drive restore requires a cloud account.",
           FAIL_TEXT);
    return;
  }
  struct Try {
    const char* file;
    std::vector<std::string> passphrases;
    const char* label;
  };
  std::vector<Try> tries;
  const std::string manual = trim(entry);
  if (!manual.empty()) {
    // The entry as typed first (a backup is made with the passphrase as typed), then trimmed.
    Try t{DRIVE_MANUAL_FILE, {entry}, "manual Drive backup"};
    if (manual != entry) t.passphrases.push_back(manual);
    tries.push_back(std::move(t));
  }
  tries.push_back(Try{DRIVE_AUTO_FILE,
                      {auto_sync_passphrase(ui_.settings.copy(), token_)},
                      "auto-sync Drive backup"});
  status("Downloading from Google Drive...", SECONDARY);
  const std::string base = base_, token = token_;
  const bool has_manual = !manual.empty();
  run_async("style drive restore", [base, token, tries, has_manual]() -> Then {
    try {
      std::string last_error;
      for (const Try& t : tries) {
        const auto r = drive_download(base, token, t.file);
        if (!r.ok()) {
          last_error = std::string(t.label) + ": " + r.error_text;
          continue;
        }
        if (r.status == 404) {
          last_error = std::string(t.label) + " not found";
          continue;
        }
        if (r.status >= 400) {
          last_error = std::string(t.label) + ": " + reply_error(r);
          continue;
        }
        for (const std::string& passphrase : t.passphrases) {
          const json result = import_from_bytes(r.body, passphrase);
          if (result.value("ok", false)) {
            const std::int64_t imported = number_of(result, "imported");
            return [imported](StylePanel& p) {
              p.status("\u2713 Restored " + std::to_string(imported) + " enhancements from Drive",
                       OK_TEXT);
              p.refresh_after(RESTORE_REBUILD_MS);
            };
          }
          last_error = std::string(t.label) + ": " + error_text_of(result);
        }
      }
      if (!has_manual)
        last_error =
            "No auto-sync backup found. Enter your manual Drive backup passphrase and try Restore "
            "again.";
      return [last_error](StylePanel& p) { p.status("Restore failed: " + last_error, FAIL_TEXT); };
    } catch (const std::exception& e) {
      const std::string error = e.what();
      return [error](StylePanel& p) { p.status("Restore error: " + error, FAIL_TEXT); };
    }
  });
}

// ---- Drive: the automatic-sync block ----

void StylePanel::refresh_drive_connection_status() {
  if (base_.empty() || token_.empty()) {
    drive_ = DriveState::not_connected;
    set_line(connection_line_, "Drive connection: not available (sign in required).", FAIL_TEXT);
    sync_autosync_state_label();
    return;
  }
  set_line(connection_line_, "Drive connection: checking...", SECONDARY);
  sync_autosync_state_label();
  const std::string base = base_, token = token_;
  run_async("style drive status", [base, token]() -> Then {
    const bool connected = drive_connected(base, token);
    return [connected](StylePanel& p) {
      p.drive_ = connected ? DriveState::connected : DriveState::not_connected;
      if (connected)
        p.set_line(p.connection_line_, "Drive connection: active.", OK_TEXT);
      else
        p.set_line(p.connection_line_, "Drive connection: not connected.", FAIL_TEXT);
      p.sync_autosync_state_label();
      p.refresh_last_sync_label();
      p.refresh_last_auth_label();
    };
  });
}

void StylePanel::sync_autosync_state_label() {
  if (!auto_box_ || !auto_box_->isChecked()) {
    set_line(autosync_line_, "Auto-sync status: disabled.", SECONDARY);
  } else if (drive_ == DriveState::connected) {
    set_line(autosync_line_,
             "Auto-sync status: active (every " +
                 std::to_string(std::max<std::int64_t>(1, interval_)) + "s in this build).",
             OK_TEXT);
  } else if (drive_ == DriveState::not_connected) {
    set_line(autosync_line_, "Auto-sync status: enabled, waiting for Drive connection.", WAIT_TEXT);
  } else {
    set_line(autosync_line_, "Auto-sync status: checking...", SECONDARY);
  }
}

void StylePanel::refresh_last_sync_label() {
  const json state = read_sync_state();
  const std::int64_t ts = number_of(state, "last_sync_ts");
  if (ts > 0)
    set_line(last_sync_line_,
             "Last auto sync: " + sync_date(ts) + " (" +
                 std::to_string(number_of(state, "last_sync_count")) + " enhancements)",
             WHITE);
  else
    set_line(last_sync_line_, "Last auto sync: --", WHITE);
}

void StylePanel::refresh_last_auth_label() {
  const std::int64_t ts = number_of(read_sync_state(), "last_auth_ts");
  set_line(last_auth_line_, ts > 0 ? "Last auth: " + sync_date(ts) : "Last auth: --", WHITE);
}

void StylePanel::toggle_auto_sync(bool on) {
  ui_.settings.update([on](json& s) { s[AUTO_SYNC_SETTING] = on; });
  if (ui_.save_settings)
    ui_.save_settings();
  else
    ui_.settings.save();
  sync_autosync_state_label();
}

void StylePanel::schedule_last_sync_refresh() {
  core::App* a = core::current();
  if (!a) return;
  const std::weak_ptr<StylePanel> weak = weak_from_this();
  timer_ = a->after(SYNC_TICK_MS, [weak] {
    const auto p = weak.lock();
    if (!p || !p->host_) return;
    p->timer_ = 0;
    core::guarded("style panel tick", [&] {
      _maybe_auto_sync(p->ui_.settings, p->base_, p->token_);
      p->refresh_last_sync_label();
      p->refresh_last_auth_label();
      p->refresh_drive_connection_status();
    });
    p->schedule_last_sync_refresh();
  });
}

// ---- the danger zone ----

void StylePanel::open_confirm() {
  if (!confirm_) return;
  if (clear_) clear_->hide();
  if (danger_message_) danger_message_->hide();
  if (delete_entry_) delete_entry_->clear();
  update_delete_button();
  confirm_->show();
  if (delete_entry_) delete_entry_->setFocus(Qt::OtherFocusReason);
  for (int ms : CANVAS_SCROLL_AFTER_MS) after(ms, [](StylePanel& p) { p.scroll_section_canvas(); });
  kit::places_changed(host_);
}

void StylePanel::close_confirm(bool hide_message) {
  if (delete_entry_) delete_entry_->clear();
  if (confirm_) confirm_->hide();
  if (clear_) clear_->show();
  if (hide_message && danger_message_) danger_message_->hide();
  kit::places_changed(host_);
}

void StylePanel::update_delete_button() {
  if (!delete_ || !delete_entry_) return;
  delete_->setEnabled(to_upper(trim(delete_entry_->text().toStdString())) == DELETE_WORD);
}

void StylePanel::press_delete() {
  if (!delete_entry_) return;
  if (to_upper(trim(delete_entry_->text().toStdString())) != DELETE_WORD) {
    set_line(danger_message_, "Type DELETE to confirm.", FAIL_TEXT);
    return;
  }
  try {
    const json result = admin_clear_history();
    if (result.value("ok", false)) {
      close_confirm(false);
      set_line(danger_message_,
               "Cleared " + std::to_string(number_of(result, "deleted")) + " samples.", success_);
      refresh_after(CLEAR_REBUILD_MS);
    } else {
      const auto it = result.find("error");
      const std::string error =
          it != result.end() && it->is_string() && !it->get<std::string>().empty()
              ? it->get<std::string>()
              : "Failed.";
      set_line(danger_message_, error, FAIL_TEXT);
    }
  } catch (const std::exception& e) {
    set_line(danger_message_, e.what(), FAIL_TEXT);
  }
}

// The menu window's section canvas, on the nearest ancestor of the host that has one, moved
// down so the confirmation comes into sight.
void StylePanel::scroll_section_canvas() {
  QWidget* w = host_;
  for (int depth = 0; w && depth < CANVAS_SEARCH_DEPTH; ++depth, w = w->parentWidget()) {
    auto* win = dynamic_cast<menu::MenuWindow*>(w);
    if (!win || !win->_menu_section_canvas) continue;
    QScrollBar* bar = win->_menu_section_canvas->verticalScrollBar();
    bar->setValue(bar->value() + CANVAS_SCROLL_UNITS * std::max(1, bar->singleStep()));
    return;
  }
}

}  // namespace

void render_panel(QWidget* parent, const PanelUi& ui) {
  if (!parent) return;
  auto panel = std::make_shared<StylePanel>(parent, ui);
  new PanelKeeper(parent, panel);
  panel->build();
}

std::string badge_initials(const std::string& label) {
  QString text = q(label);
  text.replace('/', ' ');
  text.replace('-', ' ');
  const QStringList words = text.split(' ', Qt::SkipEmptyParts);
  if (words.isEmpty()) return "?";
  if (words.size() == 1) return words[0].left(2).toUpper().toStdString();
  return (words[0].left(1) + words[1].left(1)).toUpper().toStdString();
}

QString badge_colour(const std::string& label) {
  std::uint64_t sum = 0;
  for (char32_t c : QString::fromStdString(label).toStdU32String()) sum += c;
  return QString::fromUtf8(BADGE_PALETTE[sum % BADGE_PALETTE.size()]);
}

ProgressStatus progress_status(std::int64_t count, const QString& success, const QString& accent) {
  const double share = static_cast<double>(count) / 50.0;
  if (count >= 50) return {"Personalized \u2713", success, 1.0};
  if (count >= 15) return {"Learning fast", accent, std::min(share, 0.9)};
  if (count >= 5) return {"Early stage", QString::fromUtf8(EARLY), share};
  return {"Just started", QString::fromUtf8(SECONDARY), std::max(0.0, share)};
}

std::string sync_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "--";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s %02d, %04d %02d:%02d",
                MONTHS[static_cast<std::size_t>(local.tm_mon) % MONTHS.size()], local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return buffer;
}

namespace testing {
void set_file_dialog(FileDialogFn dialog) {
  std::lock_guard lock(g_dialog_mutex);
  g_dialog_override = std::move(dialog);
}
}  // namespace testing

}  // namespace addons::style_index
