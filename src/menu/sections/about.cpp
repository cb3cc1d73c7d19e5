#include "menu/sections/about.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>
#include <sstream>

#include "accounts/legal.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "menu/menu.h"
#include "menu/scroll.h"
#include "menu/sections/section_parts.h"
#include "menu/sections/section_widgets.h"
#include "platform/system.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/http_client.h"
#include "velloq/theme.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using parts::geometry_text;
using parts::on_ui;
using parts::start_worker;
using widgets::Outlined;
using widgets::paint;
using widgets::qcolour;
using widgets::set_fg;
using widgets::text_label;

namespace http = velloq::http_client;
using velloq::utils::trim;
using velloq::utils::truthy;

constexpr const char* GITHUB_ACCEPT = "application/vnd.github+json";
constexpr int CARD_TOP = 4;
constexpr int CARD_BOTTOM = 12;
constexpr int VERSION_ABOVE = 2;
constexpr int VERSION_BELOW = 10;
constexpr int STATUS_WRAP = 460;
constexpr int NOTES_ABOVE = 8;
constexpr int LINKS_ABOVE = 12;
constexpr int LINK_GAP = 8;
constexpr int CAPTION_ABOVE = 14;
constexpr int CAPTION_BELOW = 6;
constexpr int BOX_PAD = 10;
constexpr int SCROLLBAR_WIDTH = 10;
constexpr int DATE_COLUMN_CHARS = 11;
constexpr int ROW_TEXT_WRAP = 420;
constexpr int ROW_GAP = 2;
constexpr int FOOTER_ABOVE = 14;
constexpr int VIEW_RELEASE_ABOVE = 10;
constexpr int HEART_GAP = 4;
constexpr double SMALL_SHARE = 0.8;
constexpr int SMALL_MIN_POINTS = 8;
constexpr double HIDDEN_ALPHA = 0.2;
constexpr double SHOWN_ALPHA = 0.95;
constexpr int DEBUG_AFTER_SHOW_MS = 150;
constexpr const char* MADE_WITH = "Made with";
constexpr const char* FOR_BETTER_WRITING = "for better writing";
constexpr const char* HEART_TEXT = "❤️";

std::mutex& port_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<AboutPort>& port_slot() {
  static std::shared_ptr<AboutPort> port = std::make_shared<AboutPort>();
  return port;
}

// The port as it is now, held for the length of a worker's call.
std::shared_ptr<AboutPort> port_now() {
  std::lock_guard lock(port_mutex());
  return port_slot();
}

// The label font at 80 % of its size, to the nearest whole size and at least 8.
QFont small_font_of(const QFont& label_font) {
  QFont f = label_font;
  const double points = label_font.pointSizeF();
  if (!(points > 0)) return f;
  f.setPointSize(std::max(SMALL_MIN_POINTS,
                          static_cast<int>(velloq::utils::round_half_even(points * SMALL_SHARE))));
  return f;
}

std::string text_of(const json& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string first_chars(const std::string& s, std::size_t n) {
  // By code points, so a date never ends in half a character.
  const QString q = QString::fromStdString(s);
  return q.left(static_cast<qsizetype>(n)).toStdString();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void open_in_browser(const std::string& url) {
  core::guarded("about link", [&] { platform::system().open_url(url); });
}

// The update state kept on the window, a child object that no rebuild removes.
class StateHolder final : public QObject {
 public:
  explicit StateHolder(QObject* owner) : QObject(owner) { setObjectName("about_window_state"); }
  AboutWindowState state;
};

// A text link: the colour it has, the hover colour while the pointer is over it.
void make_link(QLabel* label, const std::string& colour, const std::string& hover,
               std::function<void()> action) {
  _bind_click_recursive(label, std::move(action));
  const QPointer<QLabel> ref(label);
  _bind_hover_recursive(
      label,
      [ref, hover] {
        if (ref) set_fg(ref, hover);
      },
      [ref, colour] {
        if (ref) set_fg(ref, colour);
      });
}

}  // namespace

// ---- the port ----

bool AboutPort::running_in_msix() {
  return false;
}
AboutPort::PackagedInstall AboutPort::msix_installed_channel_and_feed() {
  return {};
}
std::optional<std::string> AboutPort::fetch_feed_version(const std::string&) {
  return std::nullopt;
}
bool AboutPort::open_appinstaller_feed(const std::string&) {
  return false;
}

void set_about_port(std::shared_ptr<AboutPort> port) {
  std::lock_guard lock(port_mutex());
  port_slot() = port ? std::move(port) : std::make_shared<AboutPort>();
}

AboutPort& about_port() {
  std::lock_guard lock(port_mutex());
  return *port_slot();
}

// ---- the sources of What's new ----

WhatsNewRows local_whats_new_rows(const std::optional<velloq::version::VersionRecord>& record,
                                  const std::filesystem::path& folder, int limit) {
  WhatsNewRows rows;
  if (record && !record->changelog.empty() && limit > 0)
    for (const auto& note :
         velloq::version::release_notes(*record, static_cast<std::size_t>(limit)))
      rows.push_back({note.date, note.text});
  if (!rows.empty()) return rows;
  return git_whats_new_rows(folder, limit);
}

WhatsNewRows git_whats_new_rows(const std::filesystem::path& folder, int limit) {
  WhatsNewRows rows;
  if (limit <= 0) return rows;
  std::optional<platform::System::ProgramOutput> out;
  try {
    out = platform::system().run_program_output(
        {"git", "log", "-n" + std::to_string(limit), "--pretty=format:%cs\t%s"}, folder,
        std::chrono::milliseconds(GIT_TIMEOUT_MS));
  } catch (...) {
    out.reset();
  }
  if (!out || out->status != 0) return rows;
  for (const std::string& line : split_lines(out->output)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string date = trim(std::string_view(line).substr(0, tab));
    std::string text = trim(std::string_view(line).substr(tab + 1));
    if (!date.empty() && !text.empty()) rows.push_back({std::move(date), std::move(text)});
  }
  return rows;
}

std::vector<std::string> whats_new_note_lines(const std::string& body) {
  std::vector<std::string> out;
  for (const std::string& raw : split_lines(body)) {
    std::string line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '-' || line.front() == '*') line = trim(std::string_view(line).substr(1));
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::string status_note_lines(const std::string& body) {
  std::string out;
  int kept = 0;
  for (const std::string& raw : split_lines(body)) {
    if (kept >= RELEASE_NOTE_LINES) break;
    const std::string line = trim(raw);
    if (line.empty()) continue;
    if (kept++) out += "\n";
    out += line;
  }
  return out;
}

WhatsNewRows release_list_rows(const json& releases, bool want_prerelease, int limit) {
  WhatsNewRows rows;
  if (!releases.is_array() || releases.empty() || limit <= 0) return rows;
  std::vector<const json*> kept;
  for (const auto& item : releases)
    if (item.is_object() && !truthy(item.value("draft", json(false)))) kept.push_back(&item);
  if (kept.empty()) return rows;
  const json* chosen = kept.front();
  for (const json* r : kept)
    if (truthy(r->value("prerelease", json(false))) == want_prerelease) {
      chosen = r;
      break;
    }
  const json& r = *chosen;
  std::string date = trim(text_of(r.value("published_at", json())));
  if (date.empty()) date = trim(text_of(r.value("created_at", json())));
  date = first_chars(date, 10);
  std::string header;
  for (const char* key : {"tag_name", "name"}) {
    const std::string part = trim(text_of(r.value(key, json())));
    if (part.empty()) continue;
    header += (header.empty() ? "" : ": ") + part;
  }
  if (header.empty()) header = "Release notes";
  rows.push_back({date, header});
  for (const std::string& line : whats_new_note_lines(text_of(r.value("body", json())))) {
    if (static_cast<int>(rows.size()) >= limit) break;
    rows.push_back({date, line});
  }
  return rows;
}

std::filesystem::path program_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) return exe.parent_path();
  return std::filesystem::current_path(ec);
}

WhatsNewRows _get_local_whats_new_entries(int limit) {
  return local_whats_new_rows(velloq::version::version_record(), program_folder(), limit);
}

WhatsNewRows _fetch_live_whats_new_entries(int limit) {
  std::string channel = "stable";
  const std::shared_ptr<AboutPort> port = port_now();
  if (port->running_in_msix()) {
    try {
      channel = port->msix_installed_channel_and_feed().channel;
    } catch (...) {
      channel = "beta";
    }
  }
  const bool want_prerelease = velloq::utils::to_lower_ascii(trim(channel)) == "beta";
  const http::Response r =
      http::http_get(velloq::version::_release_list_url(),
                     http::Timeout(GITHUB_CONNECT_S, GITHUB_READ_S), {{"Accept", GITHUB_ACCEPT}});
  if (!r.ok() || r.status <= 0 || r.status >= 400) return {};
  const auto body = r.parse_json();
  if (!body) return {};
  return release_list_rows(*body, want_prerelease, limit);
}

velloq::version::Version3 _parse_ver(std::string_view text) {
  return velloq::version::_parse_ver_simple(text);
}

// ---- the update check's outcomes ----

UpdateOutcome packaged_outcome(const std::optional<std::string>& installed,
                               const std::optional<std::string>& feed_version,
                               const std::string& channel, const std::string& feed_url) {
  UpdateOutcome o;
  o.packaged = true;
  const std::string feed_v = feed_version ? trim(*feed_version) : std::string();
  if (feed_v.empty()) {
    o.status = FEED_FAILED_TEXT;
    return o;
  }
  const std::string cur = installed ? *installed : velloq::config::APP_VERSION();
  const auto installed_v = velloq::version::_parse_ver4_tuple(cur);
  const auto feed_n = velloq::version::_parse_ver4_tuple(feed_v);
  if (installed) o.version_label = "Version " + *installed;
  if (installed && feed_n < installed_v) {
    o.status = "No update (installed is newer).\nInstalled: " + *installed + "\nFeed: " + feed_v +
               "\nFix: publish a tag >= " + *installed + " (4-part MSIX version).";
  } else if (feed_n > installed_v) {
    o.status = "Update available (" + channel + ").\nInstalled: " + cur + "\nNew: " + feed_v;
    o.first_link = INSTALL_UPDATE_TEXT;
    o.update_available = true;
    o.feed_url = feed_url;
    o.feed_version = feed_v;
    o.channel = channel;
  } else {
    o.status = "You're up to date (" + feed_v + ", " + channel + ").";
  }
  return o;
}

UpdateOutcome release_outcome(const std::optional<json>& latest) {
  UpdateOutcome o;
  if (!latest || !latest->is_object() || latest->empty()) {
    o.status = RELEASE_FAILED_TEXT;
    return o;
  }
  const json& r = *latest;
  std::string tag = trim(text_of(r.value("tag_name", json())));
  if (tag.empty()) tag = trim(text_of(r.value("name", json())));
  const std::string& installed = velloq::config::APP_VERSION();
  const bool newer = _parse_ver(tag) > _parse_ver(installed);
  if (newer && !tag.empty())
    o.status = "Update available.\nInstalled: " + installed + "\nNew: " + tag;
  else if (!tag.empty())
    o.status = "You're up to date (" + tag + ").";
  else
    o.status = "You're up to date.";
  if (const auto it = r.find("published_at"); it != r.end() && it->is_string())
    o.status += "\nPublished: " + first_chars(it->get<std::string>(), 10);
  o.notes = status_note_lines(text_of(r.value("body", json())));
  // The page's address comes from the network: only a web address is ever opened.
  const std::string page = trim(text_of(r.value("html_url", json())));
  o.release_page = platform::is_web_address(page) ? page : std::string();
  return o;
}

AboutWindowState* about_state_of(MenuWindow* win) {
  if (!win) return nullptr;
  auto* holder = win->findChild<StateHolder*>("about_window_state", Qt::FindDirectChildrenOnly);
  if (!holder) holder = new StateHolder(win);
  return &holder->state;
}

// ---- the section ----

std::shared_ptr<AboutSection> AboutSection::build(MenuBuildContext& ctx) {
  std::shared_ptr<AboutSection> s(new AboutSection());
  const std::weak_ptr<AboutSection> weak = s;
  s->win_ = ctx.popup;
  const auto& c = ctx.colors;
  const std::string menu_bg = colour_or(c, "menu_bg", colour_or(c, "secondary_bg", "#3C3C3C"));
  const std::string fg = colour_or(c, "fg", "#EAEAEA");
  s->secondary_fg_ = colour_or(c, "secondary_fg", "#666666");
  const std::string accent = colour_or(c, "accent", colour_or(c, "fg", "#51A2FF"));
  const std::string hover = colour_or(c, "button_hover_bg", accent);
  const QFont small = small_font_of(ctx._menu_label_font);
  s->whats_new_font_ = small;

  QFrame* frame = ctx.section_frame(ABOUT_KEY);
  s->frame_ = frame;
  paint(frame, colour_or(c, "secondary_bg", "#3C3C3C"));
  new parts::SectionHolder<AboutSection>(frame, s, "about_section");
  auto* outer = new QVBoxLayout(frame);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* card = new QFrame(frame);
  card->setObjectName("about_card");
  card->setFrameShape(QFrame::NoFrame);
  paint(card, menu_bg);
  outer->addWidget(card);
  outer->addStretch(1);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, CARD_TOP, 0, CARD_BOTTOM);
  col->setSpacing(0);

  const QFont bold =
      velloq::fonts::shared_font("FONT_BOLD").value_or(velloq::fonts::window_font(12, true));
  col->addWidget(text_label(card, QStringLiteral("Quorlan"), bold, fg), 0, Qt::AlignHCenter);
  col->addSpacing(VERSION_ABOVE);
  s->version_ = text_label(card, QString::fromStdString("Version " + velloq::config::APP_VERSION()),
                           small, s->secondary_fg_);
  col->addWidget(s->version_, 0, Qt::AlignHCenter);
  col->addSpacing(VERSION_BELOW);

  const auto wrapped = [&](const QString& text) {
    QLabel* l = text_label(card, text, small, s->secondary_fg_);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setMaximumWidth(STATUS_WRAP);
    return l;
  };
  s->status_ = wrapped(QStringLiteral("--"));
  s->status_->setObjectName("about_status");
  col->addWidget(s->status_, 0, Qt::AlignHCenter);
  col->addSpacing(NOTES_ABOVE);
  s->notes_ = wrapped(QString());
  s->notes_->setObjectName("about_notes");
  col->addWidget(s->notes_, 0, Qt::AlignHCenter);

  // The links row.
  col->addSpacing(LINKS_ABOVE);
  auto* links = new QFrame(card);
  links->setFrameShape(QFrame::NoFrame);
  auto* line = new QHBoxLayout(links);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(LINK_GAP);
  const auto link = [&](const char* text, std::function<void()> action) {
    QLabel* l = text_label(links, QString::fromUtf8(text), ctx._menu_label_font, accent);
    make_link(l, accent, hover, std::move(action));
    line->addWidget(l);
    return l;
  };
  const auto dot = [&] {
    line->addWidget(text_label(links, QStringLiteral("·"), ctx._menu_label_font,
                               colour_or(c, "secondary_fg", "#666666")));
  };
  s->first_link_ = link(CHECK_UPDATES_TEXT, [weak] {
    if (auto sec = weak.lock()) sec->_about_updates_click();
  });
  dot();
  s->roadmap_ =
      link("Roadmap", [] { open_in_browser(accounts::legal::product_site_url() + ROADMAP_PAGE); });
  dot();
  s->website_ = link("Website", [] { open_in_browser(accounts::legal::product_site_url()); });
  col->addWidget(links, 0, Qt::AlignHCenter);

  // What's new.
  col->addSpacing(CAPTION_ABOVE);
  s->caption_ = text_label(card, QStringLiteral("What's new"), ctx._menu_section_bold_font, fg);
  col->addWidget(s->caption_, 0, Qt::AlignHCenter);
  col->addSpacing(CAPTION_BELOW);
  const std::string border = colour_or(c, "border", "#4A4A4A");
  auto* box = new Outlined<>(card, menu_bg, border);
  box->setObjectName("about_whats_new_box");
  auto* box_line = new QVBoxLayout(box);
  box_line->setContentsMargins(BOX_PAD, BOX_PAD, BOX_PAD, BOX_PAD);
  auto* canvas = new QScrollArea(box);
  canvas->setObjectName("about_whats_new_canvas");
  canvas->setFrameShape(QFrame::NoFrame);
  canvas->setFixedHeight(WHATS_NEW_HEIGHT);
  canvas->setWidgetResizable(true);
  canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  paint(canvas, menu_bg);
  paint(canvas->viewport(), menu_bg);
  QScrollBar* bar = canvas->verticalScrollBar();
  velloq::theme::set_widget_style(bar, "Menu.Vertical.TScrollbar");
  bar->setStyleSheet(menu_scrollbar_style(menu_scrollbar_colours(c)));
  bar->setFixedWidth(SCROLLBAR_WIDTH);
  auto* rows = new QWidget(canvas);
  paint(rows, menu_bg);
  auto* rows_col = new QVBoxLayout(rows);
  rows_col->setContentsMargins(0, 0, 0, 0);
  rows_col->setSpacing(ROW_GAP);
  rows_col->addStretch(1);
  canvas->setWidget(rows);
  box_line->addWidget(canvas);
  col->addWidget(box);
  s->box_ = box;
  s->canvas_ = canvas;
  s->rows_host_ = rows;
  if (MenuWindow* win = ctx.popup) _bind_canvas_mousewheel(win, canvas);

  // The footer.
  col->addSpacing(FOOTER_ABOVE);
  auto* footer = new QFrame(card);
  footer->setFrameShape(QFrame::NoFrame);
  auto* footer_line = new QHBoxLayout(footer);
  footer_line->setContentsMargins(0, 0, 0, 0);
  footer_line->setSpacing(HEART_GAP);
  footer_line->addWidget(
      text_label(footer, QString::fromUtf8(MADE_WITH), ctx._menu_label_font, s->secondary_fg_));
  const QPixmap heart = ctx._icon("heart");
  if (!heart.isNull()) {
    s->heart_ = new QLabel(footer);
    s->heart_->setPixmap(heart);
  } else {
    s->heart_ =
        text_label(footer, QString::fromUtf8(HEART_TEXT), ctx._menu_label_font, s->secondary_fg_);
  }
  footer_line->addWidget(s->heart_);
  footer_line->addWidget(text_label(footer, QString::fromUtf8(FOR_BETTER_WRITING),
                                    ctx._menu_label_font, s->secondary_fg_));
  col->addWidget(footer, 0, Qt::AlignHCenter);
  const auto& record = velloq::version::version_record();
  const int year = record ? record->year : 0;
  const std::string print =
      (year > 0 ? "© " + std::to_string(year) + " Quorlan. " : std::string("Quorlan. ")) +
      "Your text is sent only when you ask.";
  col->addWidget(
      text_label(card, QString::fromStdString(print), ctx._menu_note_font, s->secondary_fg_), 0,
      Qt::AlignHCenter);

  col->addSpacing(VIEW_RELEASE_ABOVE);
  s->view_release_ = text_label(card, QStringLiteral("View release"), ctx._menu_label_font, accent);
  make_link(s->view_release_, accent, hover, [weak] {
    auto sec = weak.lock();
    if (sec && platform::is_web_address(sec->release_page_)) open_in_browser(sec->release_page_);
  });
  s->view_release_->hide();
  col->addWidget(s->view_release_, 0, Qt::AlignHCenter);

  // The hooks of this build, and the window's marks.
  if (MenuWindow* win = ctx.popup) {
    about_state_of(win);
    win->_about_whats_new_rendered = false;
    win->_about_render_whats_new = [weak] {
      if (auto sec = weak.lock()) sec->_render_whats_new();
    };
    win->_about_auto_refresh = [weak] {
      if (auto sec = weak.lock()) sec->_check_updates(true);
    };
  }
  if (about_port().running_in_msix()) s->_ver_worker();
  if (core::logging::_env_flag("VELLOQ_DEBUG"))
    parts::print_debug_on_show(frame, weak, DEBUG_AFTER_SHOW_MS);
  return s;
}

void AboutSection::_ver_worker() {
  const std::weak_ptr<AboutSection> weak = weak_from_this();
  start_worker("about version", [weak, port = port_now()] {
    std::optional<std::string> installed;
    try {
      installed = port->msix_installed_channel_and_feed().installed_version;
    } catch (...) {
      installed.reset();
    }
    if (!installed || trim(*installed).empty()) return;
    on_ui([weak, text = "Version " + trim(*installed)] {
      auto sec = weak.lock();
      if (sec && sec->version_) sec->version_->setText(QString::fromStdString(text));
    });
  });
}

void AboutSection::_render_whats_new() {
  AboutWindowState* st = about_state_of(win_);
  if (st && !st->_about_whats_new_cache.empty() &&
      menu_now() - st->_about_whats_new_cache_ts < WHATS_NEW_CACHE_S) {
    _render_entries(st->_about_whats_new_cache);
    return;
  }
  _render_entries({{"", LOADING_NOTES_TEXT}});
  const std::weak_ptr<AboutSection> weak = weak_from_this();
  const QPointer<MenuWindow> win = win_;
  auto store_and_draw = [weak, win](const WhatsNewRows& rows) {
    if (AboutWindowState* s = about_state_of(win)) {
      s->_about_whats_new_cache = rows;
      s->_about_whats_new_cache_ts = menu_now();
    }
    if (auto sec = weak.lock()) sec->_render_entries(rows);
  };
  const bool started = start_worker("about whats new", [store_and_draw]() mutable {
    WhatsNewRows rows;
    try {
      rows = _get_local_whats_new_entries(WHATS_NEW_ROWS);
      if (rows.empty()) rows = _fetch_live_whats_new_entries(WHATS_NEW_ROWS);
    } catch (...) {
      rows.clear();
    }
    on_ui([draw = std::move(store_and_draw), rows] { draw(rows); });
  });
  if (!started) {
    WhatsNewRows rows;
    core::guarded("whats new", [&] { rows = _get_local_whats_new_entries(WHATS_NEW_ROWS); });
    _render_entries(rows);
  }
}

void AboutSection::_render_entries(const WhatsNewRows& rows) {
  QWidget* host = rows_host_;
  if (!host || !host->layout()) return;
  auto* col = qobject_cast<QVBoxLayout*>(host->layout());
  if (!col) return;
  for (QWidget* child : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  while (col->count() > 0) delete col->takeAt(0);
  drawn_.clear();
  const QFontMetrics metrics(whats_new_font_);
  const int date_width = metrics.averageCharWidth() * DATE_COLUMN_CHARS;
  for (const WhatsNewRow& r : rows) {
    core::guarded("whats new row", [&] {
      auto* row = new QWidget(host);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(ROW_GAP);
      QLabel* date = text_label(row, QString::fromStdString(first_chars(r.date, 10)),
                                whats_new_font_, secondary_fg_);
      date->setFixedWidth(date_width);
      date->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      QLabel* text =
          text_label(row, QString::fromStdString(r.text), whats_new_font_, secondary_fg_);
      text->setWordWrap(true);
      text->setMaximumWidth(ROW_TEXT_WRAP);
      text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      line->addWidget(date, 0, Qt::AlignTop);
      line->addWidget(text, 1, Qt::AlignTop);
      col->addWidget(row);
      drawn_.push_back(r);
    });
  }
  col->addStretch(1);
  if (box_) box_->setVisible(!rows.empty());
  if (win_) core::guarded("about sync", [&] { _section_sync(win_); });
  print_debug_state();
}

void AboutSection::_check_updates(bool automatic) {
  AboutWindowState* st = about_state_of(win_);
  const double now = menu_now();
  if (automatic && st && st->_about_last_check > 0 &&
      now - st->_about_last_check < AUTO_CHECK_GAP_S)
    return;
  if (st) st->_about_last_check = now;
  if (status_) status_->setText(QString::fromUtf8(CHECKING_TEXT));
  if (notes_) notes_->setText(QString());
  print_debug_state();

  const std::weak_ptr<AboutSection> weak = weak_from_this();
  const std::shared_ptr<AboutPort> port = port_now();
  bool packaged = false;
  core::guarded("packaged test", [&] { packaged = port->running_in_msix(); });
  const bool started = start_worker("about update check", [weak, packaged, port] {
    UpdateOutcome outcome;
    if (packaged) {
      try {
        const AboutPort::PackagedInstall install = port->msix_installed_channel_and_feed();
        outcome =
            packaged_outcome(install.installed_version, port->fetch_feed_version(install.feed),
                             install.channel, install.feed);
      } catch (...) {
        outcome = packaged_outcome(std::nullopt, std::nullopt, "", "");
      }
    } else {
      std::optional<json> latest;
      try {
        const http::Response r = http::http_get(velloq::version::_latest_release_url(),
                                                http::Timeout(GITHUB_CONNECT_S, GITHUB_READ_S),
                                                {{"Accept", GITHUB_ACCEPT}});
        if (r.ok() && r.status > 0 && r.status < 400) {
          if (trim(r.body).empty())
            latest = json::object();
          else
            latest = r.parse_json();
        }
      } catch (...) {
        latest.reset();
      }
      outcome = release_outcome(latest);
    }
    on_ui([weak, outcome] {
      if (auto sec = weak.lock()) sec->apply_outcome(outcome);
    });
  });
  if (!started && status_)
    status_->setText(QString::fromUtf8(packaged ? FEED_FAILED_TEXT : RELEASE_FAILED_TEXT));
}

void AboutSection::apply_outcome(const UpdateOutcome& o) {
  if (status_) status_->setText(QString::fromStdString(o.status));
  if (o.packaged) {
    if (notes_) notes_->setText(QString());
    if (o.version_label && version_) version_->setText(QString::fromStdString(*o.version_label));
    if (first_link_) first_link_->setText(QString::fromStdString(o.first_link));
    if (AboutWindowState* st = about_state_of(win_)) {
      st->_about_update_available = o.update_available;
      st->_about_update_feed_url = o.feed_url;
      st->_about_update_feed_version = o.feed_version;
      st->_about_update_channel = o.channel;
    }
  } else if (o.release_page) {
    // A release was read: its notes and page (a failed request changes nothing more).
    if (notes_) notes_->setText(QString::fromStdString(o.notes));
    release_page_ = *o.release_page;
    if (view_release_) view_release_->setVisible(!release_page_.empty());
  }
  if (win_) core::guarded("about sync", [&] { _section_sync(win_); });
  print_debug_state();
}

void AboutSection::_about_updates_click() {
  AboutWindowState* st = about_state_of(win_);
  AboutPort& port = about_port();
  bool packaged = false;
  core::guarded("packaged test", [&] { packaged = port.running_in_msix(); });
  if (packaged && st && st->_about_update_available && !st->_about_update_feed_url.empty()) {
    const std::string feed = st->_about_update_feed_url;
    try {
      port.open_appinstaller_feed(feed);
    } catch (...) {
      open_in_browser(feed);
    }
    reveal_toolbar_later();
    return;
  }
  _check_updates(false);
}

void AboutSection::reveal_toolbar_later() {
  core::App* a = core::current();
  if (!a) return;
  a->after(TOOLBAR_BACK_MS, [] {
    core::guarded("toolbar back after the hand-off", [] {
      core::App* app = core::current();
      if (!app || app->state().is_in_tray.load()) return;
      QWidget* root = app->root_window();
      if (!root) return;
      if (root->isHidden()) root->show();
      if (velloq::ui::fade::window_alpha(root) < HIDDEN_ALPHA)
        velloq::ui::fade::set_window_alpha(root, SHOWN_ALPHA);
      root->raise();
    });
  });
}

WhatsNewRows AboutSection::drawn_rows() const {
  return drawn_;
}

void AboutSection::print_debug_items() const {
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !win_) return;
  std::string line = "[DEBUG] about items:";
  const auto add = [&](const std::string& name, const QWidget* widget) {
    const std::string g = geometry_text(widget, win_);
    if (!g.empty()) line += " " + name + "=" + g;
  };
  add("check", first_link_);
  add("roadmap", roadmap_);
  add("website", website_);
  add("view_release", view_release_);
  core::logging::print_line(line);
}

void AboutSection::print_debug_state() const {
  if (!core::logging::_env_flag("VELLOQ_DEBUG")) return;
  json rows = json::array();
  for (const auto& r : drawn_) rows.push_back(json::array({r.date, r.text}));
  const json state = {
      {"version", version_ ? version_->text().toStdString() : ""},
      {"status", status_ ? status_->text().toStdString() : ""},
      {"notes", notes_ ? notes_->text().toStdString() : ""},
      {"link", first_link_ ? first_link_->text().toStdString() : ""},
      {"view_release", view_release_ && !view_release_->isHidden() ? release_page_ : ""},
      {"whats_new_shown", box_ && !box_->isHidden()},
      {"whats_new", rows}};
  core::logging::print_line("[DEBUG] about state: " +
                            state.dump(-1, ' ', false, json::error_handler_t::replace));
}

// ---- registration ----

void build_about_section(MenuBuildContext& ctx) {
  AboutSection::build(ctx);
}

void register_about_section() {
  SectionEntry entry;
  entry.build = [](MenuBuildContext& ctx) { build_about_section(ctx); };
  register_section(ABOUT_KEY, std::move(entry));
}

AboutSection* about_section_of(const MenuWindow* win) {
  return parts::held_section<AboutSection>(win, ABOUT_KEY, "about_section");
}

}  // namespace menu::sections
