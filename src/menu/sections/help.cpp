#include "menu/sections/help.h"

#include <zip.h>

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "accounts/account_cache.h"
#include "accounts/legal.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/ports.h"
#include "menu/menu.h"
#include "menu/refresher.h"
#include "menu/scroll.h"
#include "menu/sections/section_parts.h"
#include "menu/sections/section_widgets.h"
#include "platform/clipboard.h"
#include "platform/system.h"
#include "velloq/config.h"
#include "velloq/fonts.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace menu::sections {

namespace {

using parts::geometry_text;
using widgets::Outlined;
using widgets::paint;
using widgets::qcolour;
using widgets::set_fg;

namespace toasts = velloq::ui::toasts;
namespace cache = accounts::cache;
using velloq::utils::trim;

constexpr const char* MASK = "***";
constexpr std::string_view SECRET_FRAGMENTS[] = {"token",   "secret", "password",
                                                 "api_key", "apikey", "authorization"};
constexpr int LOG_ROTATIONS = 3;
constexpr const char* ARCHIVE_FOLDER = "app/";

// ---- the section's measures ----
constexpr int GUIDE_BELOW = 14;
constexpr int CARD_SIDE = 16;
constexpr int CARD_VERTICAL = 14;
constexpr int CARD_TEXT_GAP = 4;
constexpr int GRID_COLUMN_GAP = 28;
constexpr int GRID_ROW_GAP = 16;
constexpr int HELP_CENTER_BELOW = 12;
constexpr int SUPPORT_BELOW = 14;
constexpr int SUPPORT_CARD_GAP = 10;
constexpr int SUPPORT_CARD_PAD_X = 16;
constexpr int SUPPORT_CARD_PAD_Y = 10;
constexpr int ID_BOX_PAD_X = 10;
constexpr int ID_BOX_PAD_Y = 4;
constexpr int ID_BOX_GAP = 8;
constexpr double SUPPORT_CARD_BLEND = 0.10;
constexpr int CTA_COLUMN_GAP = 20;
constexpr int CTA_SIDE = 12;
constexpr int CTA_VERTICAL = 10;
constexpr int CTA_BUTTON_ABOVE = 10;
constexpr double ADDRESS_BOX_BLEND = 0.10;
constexpr int ADDRESS_BOX_PAD_X = 8;
constexpr int ADDRESS_BOX_PAD_Y = 4;
constexpr int FALLBACK_BUTTON_PAD_X = 12;
constexpr int FALLBACK_BUTTON_PAD_Y = 8;
constexpr int TITLE_MIN_POINTS = 9;
constexpr int TITLE_UNKNOWN_POINTS = 10;
constexpr double BODY_SHARE = 0.8;
constexpr int BODY_MIN_POINTS = 8;
constexpr int DEBUG_AFTER_SHOW_MS = 150;
constexpr int DEBUG_AFTER_SCROLL_MS = 60;

constexpr const char* CONTACT_TITLE = "Contact support";

const core::logging::Logger& log() {
  return core::logging::get_logger("menu");
}

json setting(const char* key) {
  core::App* a = core::current();
  return a ? a->setting(key) : json();
}

void open_in_browser(const std::string& url) {
  core::guarded("help link", [&] { platform::system().open_url(url); });
}

// Parts made to fail by a test, with how many more builds each fails.
std::map<std::string, int>& failing_parts() {
  static std::map<std::string, int> parts;
  return parts;
}

void maybe_fail(const std::string& part) {
  auto it = failing_parts().find(part);
  if (it == failing_parts().end() || it->second <= 0) return;
  --it->second;
  throw std::runtime_error("help part " + part + " failed");
}

// Builds one part inside its own guard: a part that fails leaves nothing of itself behind.
void build_part(const char* what, QWidget* part, const std::function<void()>& fill,
                const std::function<void()>& place) {
  bool ok = false;
  core::guarded(what, [&] {
    fill();
    ok = true;
  });
  if (!ok) {
    delete part;
    return;
  }
  place();
}

QLabel* text_label(QWidget* parent, const QString& text, const QFont& font,
                   const std::string& colour, bool wrap) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  l->setWordWrap(wrap);
  set_fg(l, colour);
  return l;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Adds one deflated entry; false when libzip refused it (the archive goes on without it).
bool add_entry(zip_t* archive, const std::string& name, const std::string& bytes) {
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!copy) return false;
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
  if (!source) {
    std::free(copy);
    return false;
  }
  const zip_int64_t index =
      zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  return true;
}

std::string json_text(const json& value) {
  return value.dump(2, ' ', true, json::error_handler_t::replace);
}

std::tm local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

// ---- topics ----

const std::vector<HelpTopic>& HELP_TOPICS() {
  static const std::vector<HelpTopic> topics = {
      {"Getting started", "Pick Fast/Smart/Manual, select text, then Run AI.", "getting-started"},
      {"Credits", "See your balance and every charge in Activity.", "credits"},
      {"Shortcuts", "Change shortcuts in Shortcuts. Or use Run AI.", "shortcuts-help"},
      {"Troubleshooting", "If stuck: reopen menu,\nrestart app, or reset logs.", "troubleshooting"},
  };
  return topics;
}

// ---- addresses ----

std::string _help_repo_url() {
  std::string url;
  const json v = setting("help_repo_url");
  if (v.is_string()) url = trim(v.get_ref<const std::string&>());
  if (url.empty()) url = accounts::legal::product_site_url() + HELP_CENTER_PAGE;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string _help_section_url(std::string_view anchor) {
  std::string url = _help_repo_url();
  std::string a(anchor);
  if (!a.empty() && a.front() == '#') a.erase(0, 1);
  if (!a.empty()) url += "#" + a;
  return url;
}

// ---- the support ID ----

std::string _fmt_support_id_local(const json& user_id) {
  return _fmt_support_id(user_id, setting("user_id"));
}

std::string current_support_id() {
  return _fmt_support_id_local(cache::account_cache().cached_user_id);
}

// ---- the support mail ----

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '-' || c == '~' || c == '/';
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

std::string support_mailto_for(std::string_view address, std::string_view support_id) {
  return "mailto:" + std::string(address) + "?subject=" + percent_encode(SUPPORT_SUBJECT) +
         "&body=" + percent_encode("Support ID: " + std::string(support_id));
}

std::string _support_mailto() {
  const std::string address = velloq::config::CONTACT_INFO;
  try {
    return support_mailto_for(address, current_support_id());
  } catch (...) {
    return "mailto:" + address;
  }
}

// ---- the diagnostics export ----

json _sanitize_settings(const json& settings, std::string_view key) {
  const std::string lower = velloq::utils::to_lower_ascii(key);
  for (const std::string_view fragment : SECRET_FRAGMENTS)
    if (lower.find(fragment) != std::string::npos) return MASK;
  if (settings.is_object()) {
    json out = json::object();
    for (const auto& [k, v] : settings.items()) out[k] = _sanitize_settings(v, k);
    return out;
  }
  if (settings.is_array()) {
    json out = json::array();
    for (const auto& item : settings) out.push_back(_sanitize_settings(item, key));
    return out;
  }
  return settings;
}

std::string export_file_name(const std::tm& local) {
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local) == 0) stamp[0] = '\0';
  return std::string("quorlan_logs_") + stamp + ".zip";
}

std::optional<std::filesystem::path> write_diagnostics_archive(const std::filesystem::path& folder,
                                                               const std::tm& local,
                                                               const ExportSources& sources) {
  const std::filesystem::path path = folder / export_file_name(local);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    log().warning("Diagnostics export: the archive could not be created (libzip error " +
                  std::to_string(error) + ")");
    return std::nullopt;
  }
  const auto entry = [&](const std::string& name, const std::function<std::string()>& bytes) {
    core::guarded("diagnostics entry", [&] {
      if (!add_entry(archive, ARCHIVE_FOLDER + name, bytes()))
        log().warning("Diagnostics export: " + name + " left out");
    });
  };
  std::vector<std::filesystem::path> logs = {sources.log_file};
  for (int i = 1; i <= LOG_ROTATIONS; ++i)
    logs.push_back(sources.log_file.string() + "." + std::to_string(i));
  for (const auto& file : logs) {
    if (file.empty()) continue;
    const auto bytes = read_file_bytes(file);
    if (!bytes) continue;
    entry(file.filename().string(), [&] { return *bytes; });
  }
  entry("usage.json",
        [&] { return json_text(sources.usage.is_array() ? sources.usage : json::array()); });
  entry("settings_sanitized.json", [&] { return json_text(_sanitize_settings(sources.settings)); });
  if (zip_close(archive) != 0) {
    log().warning(std::string("Diagnostics export: the archive could not be written: ") +
                  zip_strerror(archive));
    zip_discard(archive);
    return std::nullopt;
  }
  return path;
}

void _export_logs() {
  std::optional<std::filesystem::path> written;
  core::guarded("export logs", [&] {
    ExportSources sources;
    sources.log_file = velloq::config::LOG_FILE();
    sources.usage = cache::account_cache().cached_usage;
    if (core::App* a = core::current()) sources.settings = a->settings();
    written = write_diagnostics_archive(velloq::config::SETTINGS_FILE().parent_path(), local_now(),
                                        sources);
  });
  if (!written) {
    toasts::warn_toast(EXPORT_FAILED_TEXT);
    return;
  }
  toasts::success_toast(LOGS_EXPORTED_TEXT);
  core::guarded("show exported logs", [&] { platform::system().reveal_file(*written); });
}

// ---- clipboard and mail ----

void _copy_support_id() {
  const std::string id = current_support_id();
  if (id.empty() || id == "--") {
    toasts::warn_toast(SUPPORT_ID_MISSING_TEXT);
    return;
  }
  try {
    platform::clipboard().set_text(id);
  } catch (...) {
    toasts::warn_toast(COPY_FAILED_TEXT);
    return;
  }
  toasts::success_toast(SUPPORT_ID_COPIED_TEXT);
}

void _copy_support_link() {
  try {
    platform::clipboard().set_text(_support_mailto());
  } catch (...) {
    toasts::warn_toast(COPY_FAILED_TEXT);
    return;
  }
  toasts::success_toast(SUPPORT_LINK_COPIED_TEXT);
}

void _email_support() {
  core::guarded("support mail", [] { platform::system().open_mailto(_support_mailto()); });
}

// ---- fonts ----

QFont _help_title_font_of(const QFont& label_font) {
  QFont f = label_font;
  f.setBold(true);
  const int points = label_font.pointSize();
  f.setPointSize(points > 0 ? std::max(TITLE_MIN_POINTS, points + 1) : TITLE_UNKNOWN_POINTS);
  return f;
}

QFont _help_body_font_of(const QFont& label_font) {
  QFont f = label_font;
  const double points = label_font.pointSizeF();
  if (!(points > 0)) return f;
  const double scaled = velloq::utils::round_half_even(points * BODY_SHARE);
  f.setPointSize(std::max(BODY_MIN_POINTS, static_cast<int>(scaled)));
  return f;
}

// ---- the section ----

std::shared_ptr<HelpSection> HelpSection::build(MenuBuildContext& ctx) {
  std::shared_ptr<HelpSection> s(new HelpSection());
  const std::weak_ptr<HelpSection> weak = s;
  s->win_ = ctx.popup;
  s->kit_ = ctx.kit;
  s->colors_ = ctx.colors;
  s->close_menu_ = ctx._close_hamburger_popup;
  s->label_font_ = ctx._menu_label_font;
  s->value_bold_font_ = ctx._menu_value_bold_font;
  core::guarded("help fonts", [&] {
    s->title_font_ = _help_title_font_of(ctx._menu_label_font);
    s->body_font_ = _help_body_font_of(ctx._menu_label_font);
  });
  const auto& c = ctx.colors;
  s->menu_bg_ = colour_or(c, "menu_bg", colour_or(c, "secondary_bg", "#3C3C3C"));
  s->border_ = colour_or(c, "border", "#4A4A4A");

  QFrame* frame = ctx.section_frame(HELP_KEY);
  s->frame_ = frame;
  paint(frame, colour_or(c, "secondary_bg", "#3C3C3C"));
  new parts::SectionHolder<HelpSection>(frame, s, "help_section");
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  s->build_guide_card(col);
  s->build_topics(col);
  s->build_support_block(col);

  auto* row = new QFrame(frame);
  row->setObjectName("help_action_row");
  row->setFrameShape(QFrame::NoFrame);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(CTA_COLUMN_GAP);
  col->addWidget(row);
  col->addStretch(1);
  s->action_row_ = row;
  s->build_action_cards();

  if (core::App* a = core::current()) {
    a->after(BOTTOM_GUARD_MS, [weak] {
      if (auto sec = weak.lock()) sec->_help_bottom_guard();
    });
    a->after(SUPPORT_ID_LOAD_MS, [weak] {
      if (auto sec = weak.lock()) sec->_ensure_support_id_loaded();
    });
  }

  if (core::logging::_env_flag("VELLOQ_DEBUG")) {
    parts::print_debug_on_show(frame, weak, DEBUG_AFTER_SHOW_MS);
    parts::after_scrolling(frame, ctx.section_canvas, DEBUG_AFTER_SCROLL_MS, [weak] {
      auto sec = weak.lock();
      if (sec && sec->win_ && sec->win_->_active_section == HELP_KEY) sec->print_debug_items();
    });
  }
  return s;
}

QWidget* HelpSection::_help_button(QWidget* parent, const QString& text,
                                   std::function<void()> action, bool primary) {
  QWidget* made = nullptr;
  try {
    PillOptions o;
    o.compact = true;
    o.font_override = label_font_;
    maybe_fail("pill");
    made = _pill(kit_, parent, text, false, action, primary ? "primary" : "neutral", o);
  } catch (...) {
    made = nullptr;
  }
  if (made) return made;
  // The plain form: a label in the button colours that runs the action on a click.
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(body_font_);
  label->setContentsMargins(FALLBACK_BUTTON_PAD_X, FALLBACK_BUTTON_PAD_Y, FALLBACK_BUTTON_PAD_X,
                            FALLBACK_BUTTON_PAD_Y);
  const std::string fill = primary ? colour_or(colors_, "accent", "#51A2FF")
                                   : colour_or(colors_, "button_bg", "#5A5A5A");
  const std::string fg = primary ? colour_or(colors_, "accent_fg", "#FFFFFF")
                                 : colour_or(colors_, "button_fg", "#EAEAEA");
  paint(label, fill);
  set_fg(label, fg);
  _bind_click_recursive(label, std::move(action));
  return label;
}

void HelpSection::open_guide() {
  if (close_menu_) core::guarded("close menu for the guide", close_menu_);
  core::App* a = core::current();
  const auto open = [] {
    core::guarded("open the guide", [] { core::guide_port().open_onboarding(true, true); });
  };
  if (!a || !a->after(0, open)) open();
}

void HelpSection::build_guide_card(QBoxLayout* column) {
  auto* card = new Outlined<>(frame_, menu_bg_, border_);
  build_part(
      "help guide card", card,
      [&] {
        maybe_fail("guide");
        card->setObjectName("help_guide_card");
        auto* line = new QHBoxLayout(card);
        line->setContentsMargins(CARD_SIDE, CARD_VERTICAL, CARD_SIDE, CARD_VERTICAL);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(CARD_TEXT_GAP);
        texts->addWidget(text_label(card, QStringLiteral("Onboarding"), title_font_,
                                    colour_or(colors_, "fg", "#EAEAEA"), false));
        texts->addWidget(text_label(
            card, QStringLiteral("Step by step instructions to setup your app and get started."),
            body_font_, colour_or(colors_, "secondary_fg", "#CCCCCC"), true));
        line->addLayout(texts, 1);
        const std::string caption = core::guide_port().help_button_text();
        const std::weak_ptr<HelpSection> weak = weak_from_this();
        guide_button_ = _help_button(card, QString::fromStdString(caption), [weak] {
          if (auto sec = weak.lock()) sec->open_guide();
        });
        line->addWidget(guide_button_, 0, Qt::AlignRight | Qt::AlignVCenter);
      },
      [&] {
        column->addWidget(card);
        column->addSpacing(GUIDE_BELOW);
      });
}

void HelpSection::build_topics(QBoxLayout* column) {
  auto* grid_frame = new QFrame(frame_);
  build_part(
      "help topics", grid_frame,
      [&] {
        maybe_fail("topics");
        grid_frame->setObjectName("help_topics");
        grid_frame->setFrameShape(QFrame::NoFrame);
        auto* grid = new QGridLayout(grid_frame);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(GRID_COLUMN_GAP);
        grid->setVerticalSpacing(GRID_ROW_GAP);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        const auto& topics = HELP_TOPICS();
        for (std::size_t i = 0; i < topics.size(); ++i) {
          const HelpTopic& t = topics[i];
          auto* card = new Outlined<>(grid_frame, menu_bg_, border_);
          bool ok = false;
          core::guarded("help card", [&] {
            card->setObjectName(QString("help_card_") + t.anchor);
            card->setFixedHeight(HELP_CARD_HEIGHT);
            auto* v = new QVBoxLayout(card);
            v->setContentsMargins(CARD_SIDE, CARD_VERTICAL, CARD_SIDE, CARD_VERTICAL);
            v->setSpacing(CARD_TEXT_GAP);
            v->addWidget(text_label(card, QString::fromUtf8(t.title), title_font_,
                                    colour_or(colors_, "fg", "#EAEAEA"), false));
            v->addWidget(text_label(card, QString::fromUtf8(t.text), body_font_,
                                    colour_or(colors_, "secondary_fg", "#CCCCCC"), true));
            v->addStretch(1);
            auto* more = text_label(card, QStringLiteral("Learn more"), label_font_,
                                    colour_or(colors_, "accent", "#51A2FF"), false);
            const std::string url_anchor = t.anchor;
            _bind_click_recursive(more,
                                  [url_anchor] { open_in_browser(_help_section_url(url_anchor)); });
            v->addWidget(more, 0, Qt::AlignLeft);
            help_cards_[t.anchor] = card;
            learn_more_[t.anchor] = more;
            ok = true;
          });
          if (!ok) {
            delete card;
            continue;
          }
          grid->addWidget(card, static_cast<int>(i / 2), static_cast<int>(i % 2));
        }
      },
      [&] {
        column->addWidget(grid_frame);
        column->addSpacing(GRID_ROW_GAP);
      });

  auto* link = text_label(frame_, QStringLiteral("Visit our Help Center"), body_font_,
                          colour_or(colors_, "accent", "#51A2FF"), false);
  build_part(
      "help centre link", link,
      [&] {
        link->setAlignment(Qt::AlignHCenter);
        _bind_click_recursive(link, [] { open_in_browser(_help_section_url()); });
        help_center_link_ = link;
      },
      [&] {
        column->addWidget(link, 0, Qt::AlignHCenter);
        column->addSpacing(HELP_CENTER_BELOW);
      });
}

void HelpSection::build_support_block(QBoxLayout* column) {
  auto* block = new QFrame(frame_);
  block->setObjectName("help_support_block");
  block->setFrameShape(QFrame::NoFrame);
  auto* v = new QVBoxLayout(block);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(SUPPORT_CARD_GAP);
  const std::string card_bg =
      _blend_hex(menu_bg_, colour_or(colors_, "accent", "#51A2FF"), SUPPORT_CARD_BLEND);
  const std::string fg = colour_or(colors_, "fg", "#EAEAEA");
  int cards = 0;

  auto* id_card = new Outlined<>(block, card_bg, border_);
  build_part(
      "support ID card", id_card,
      [&] {
        maybe_fail("support");
        id_card->setObjectName("help_support_id_card");
        auto* line = new QHBoxLayout(id_card);
        line->setContentsMargins(SUPPORT_CARD_PAD_X, SUPPORT_CARD_PAD_Y, SUPPORT_CARD_PAD_X,
                                 SUPPORT_CARD_PAD_Y);
        line->setSpacing(ID_BOX_GAP);
        line->addWidget(text_label(id_card, QStringLiteral("Support ID"), label_font_, fg, false));
        line->addStretch(1);
        auto* box = new Outlined<>(id_card, card_bg, border_);
        auto* box_line = new QHBoxLayout(box);
        box_line->setContentsMargins(ID_BOX_PAD_X, ID_BOX_PAD_Y, ID_BOX_PAD_X, ID_BOX_PAD_Y);
        support_label_ = text_label(box, QString::fromStdString(current_support_id()),
                                    value_bold_font_, fg, false);
        support_label_->setObjectName("help_support_id");
        support_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box_line->addWidget(support_label_);
        line->addWidget(box, 0, Qt::AlignVCenter);
        copy_button_ = _help_button(id_card, QStringLiteral("Copy"), [] { _copy_support_id(); });
        line->addWidget(copy_button_, 0, Qt::AlignVCenter);
        ACTIVE_MENU_INDICES()[SUPPORT_ID_INDEX] = QPointer<QLabel>(support_label_);
      },
      [&] {
        v->addWidget(id_card);
        ++cards;
      });

  auto* talk_card = new Outlined<>(block, card_bg, border_);
  build_part(
      "support contact card", talk_card,
      [&] {
        maybe_fail("support");
        talk_card->setObjectName("help_talk_card");
        auto* line = new QHBoxLayout(talk_card);
        line->setContentsMargins(SUPPORT_CARD_PAD_X, SUPPORT_CARD_PAD_Y, SUPPORT_CARD_PAD_X,
                                 SUPPORT_CARD_PAD_Y);
        line->addWidget(text_label(talk_card, QStringLiteral("Report a Bug or give a feedback"),
                                   label_font_, fg, true),
                        1);
        talk_button_ = _help_button(talk_card, QStringLiteral("Talk to Us"),
                                    [] { open_in_browser(_help_section_url(STILL_STUCK_ANCHOR)); });
        line->addWidget(talk_button_, 0, Qt::AlignRight | Qt::AlignVCenter);
      },
      [&] {
        v->addWidget(talk_card);
        ++cards;
      });

  if (cards == 0) {
    delete block;
    return;
  }
  support_block_ = block;
  column->addWidget(block);
  column->addSpacing(SUPPORT_BELOW);
}

QFrame* HelpSection::_cta_card(QWidget* parent, const QString& title, const QString& subtitle,
                               std::function<void()> card_action, const QString& button_text,
                               std::function<void()> button_action) {
  auto* card = new Outlined<>(parent, menu_bg_, border_);
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(CTA_SIDE, CTA_VERTICAL, CTA_SIDE, CTA_VERTICAL);
  v->setSpacing(CARD_TEXT_GAP);
  v->addWidget(text_label(card, title, title_font_, colour_or(colors_, "fg", "#EAEAEA"), false));
  v->addWidget(
      text_label(card, subtitle, body_font_, colour_or(colors_, "secondary_fg", "#CCCCCC"), true));
  // A click anywhere on the card but its button runs the card's action; failures are ignored.
  _bind_click_recursive(card, [card_action] { core::guarded("help card action", card_action); });
  if (title.trimmed().compare(QString::fromUtf8(CONTACT_TITLE), Qt::CaseInsensitive) == 0) {
    const std::string box_bg = _blend_hex(menu_bg_, border_, ADDRESS_BOX_BLEND);
    auto* box = new Outlined<>(card, box_bg, border_);
    auto* box_line = new QHBoxLayout(box);
    box_line->setContentsMargins(ADDRESS_BOX_PAD_X, ADDRESS_BOX_PAD_Y, ADDRESS_BOX_PAD_X,
                                 ADDRESS_BOX_PAD_Y);
    box_line->addWidget(text_label(box, QString::fromUtf8(velloq::config::CONTACT_INFO),
                                   value_bold_font_, colour_or(colors_, "fg", "#EAEAEA"), false));
    v->addWidget(box);
  }
  v->addStretch(1);
  v->addSpacing(CTA_BUTTON_ABOVE);
  QWidget* button = _help_button(card, button_text, std::move(button_action));
  v->addWidget(button, 0, Qt::AlignHCenter);
  card->setProperty("help_cta_button", QVariant::fromValue(static_cast<QObject*>(button)));
  return card;
}

void HelpSection::build_action_cards() {
  QFrame* row = action_row_;
  if (!row) return;
  auto* line = qobject_cast<QHBoxLayout*>(row->layout());
  if (!line) return;
  std::vector<QPointer<QFrame>> made;
  const bool ok = core::guarded("help action row", [&] {
    maybe_fail("actions");
    made.push_back(_cta_card(
        row, QString::fromUtf8(CONTACT_TITLE),
        QStringLiteral("Email ") + QString::fromUtf8(velloq::config::CONTACT_INFO),
        [] { _email_support(); }, QStringLiteral("Copy link"), [] { _copy_support_link(); }));
    made.push_back(_cta_card(
        row, QStringLiteral("Export and share logs"),
        QStringLiteral("Export a ZIP with app diagnostics and usage data (credentials removed)."),
        [] { _export_logs(); }, QStringLiteral("Export logs"), [] { _export_logs(); }));
  });
  if (!ok) {
    for (auto& card : made) delete card.data();
    return;
  }
  for (int i = 0; i < 2; ++i) {
    cta_cards_[i] = made[static_cast<std::size_t>(i)];
    cta_buttons_[i] = qobject_cast<QWidget*>(
        made[static_cast<std::size_t>(i)]->property("help_cta_button").value<QObject*>());
    line->addWidget(made[static_cast<std::size_t>(i)], 1);
  }
}

void HelpSection::_help_bottom_guard() {
  if (!action_row_) return;
  if (cta_cards_[0] || cta_cards_[1]) return;
  build_action_cards();
  if (win_) core::guarded("help section sync", [&] { _section_sync(win_); });
}

void HelpSection::_ensure_support_id_loaded() {
  const std::string id = current_support_id();
  if (!id.empty() && id != "--") return;
  std::string token;
  core::guarded("current token", [&] { token = accounts::session::current_token(); });
  if (trim(token).empty()) return;
  cache::refresh_user_info_cache_async(cache::RefreshCallback(&_update_active_menu_from_cache),
                                       true);
}

QFrame* HelpSection::help_card(const std::string& anchor) const {
  const auto it = help_cards_.find(anchor);
  return it == help_cards_.end() ? nullptr : it->second.data();
}

QLabel* HelpSection::learn_more(const std::string& anchor) const {
  const auto it = learn_more_.find(anchor);
  return it == learn_more_.end() ? nullptr : it->second.data();
}

QFrame* HelpSection::cta_card(int column) const {
  return column == 0 || column == 1 ? cta_cards_[column].data() : nullptr;
}

QWidget* HelpSection::cta_button(int column) const {
  return column == 0 || column == 1 ? cta_buttons_[column].data() : nullptr;
}

void HelpSection::print_debug_items() const {
  if (!core::logging::_env_flag("VELLOQ_DEBUG") || !win_) return;
  const MenuWindow* w = win_;
  std::string line = "[DEBUG] help items:";
  const auto add = [&](const std::string& name, const QWidget* widget) {
    const std::string g = geometry_text(widget, w);
    if (!g.empty()) line += " " + name + "=" + g;
  };
  add("guide", guide_button_);
  add("copy", copy_button_);
  add("talk", talk_button_);
  add("contact", cta_cards_[0]);
  add("copy_link", cta_buttons_[0]);
  add("export_card", cta_cards_[1]);
  add("export", cta_buttons_[1]);
  add("help_center", help_center_link_);
  core::logging::print_line(line);
}

// ---- registration ----

void build_help_section(MenuBuildContext& ctx) {
  HelpSection::build(ctx);
}

void register_help_section() {
  SectionEntry entry;
  entry.build = [](MenuBuildContext& ctx) { build_help_section(ctx); };
  register_section(HELP_KEY, std::move(entry));
}

HelpSection* help_section_of(const MenuWindow* win) {
  return parts::held_section<HelpSection>(win, HELP_KEY, "help_section");
}

namespace testing {

void fail_help_part(const std::string& part, int times) {
  failing_parts()[part] = times;
}

void reset_help() {
  failing_parts().clear();
}

}  // namespace testing

}  // namespace menu::sections
