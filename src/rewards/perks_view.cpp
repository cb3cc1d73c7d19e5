// The Perks tab of the Rewards section: Spin to Win (the strip, the spin button, the details)
// and the perks store with its activations.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "rewards/section.h"
#include "rewards/section_util.h"
#include "velloq/http_client.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace rewards {

namespace {

namespace cache = accounts::cache;
namespace http = velloq::http_client;
namespace toasts = velloq::ui::toasts;

constexpr const char* SPIN_TEXT = "✦  Spin to Win  (costs 20 RC)";
constexpr const char* SPINNING_TEXT = "Spinning…";
constexpr const char* SHOW_DETAILS = "Show details ↓";
constexpr const char* HIDE_DETAILS = "Hide details ↑";
constexpr const char* GREEN_ACTIVE = "#34D399";
constexpr const char* BLUE = "#51A2FF";
constexpr const char* VIOLET = "#A78BFA";
constexpr const char* AMBER_HEX = "#F59E0B";
constexpr int DETAILS_SYNC_MS = 60;
constexpr int STORE_REDRAW_MS = 50;
constexpr int PILL_REDRAW_MS = 60;

struct Reply {
  bool ok = false;
  std::string failure;  // transport failure's description
  json body = json::object();
};

Reply post(const char* path, json body, double read_s) {
  Reply out;
  http::Options options;
  options.json_body = std::move(body);
  const http::Response r =
      http::http_post(core::_backend_base_url() + path, http::Timeout(QUESTS_CONNECT_S, read_s), {},
                      std::move(options));
  if (!r.ok()) {
    out.failure = r.error_text.empty() ? http::error_kind_name(r.error) : r.error_text;
    return out;
  }
  out.ok = r.status > 0 && r.status < 400;
  if (const auto parsed = r.parse_json(); parsed && parsed->is_object()) out.body = *parsed;
  return out;
}

std::string error_of(const json& body) {
  const json e = body.value("error", json());
  return e.is_string() ? velloq::utils::trim(e.get<std::string>()) : "";
}

std::string first_chars(const std::string& s, std::size_t n) {
  const std::u32string cps = velloq::utils::decode_utf8_lossy(s);
  std::string out;
  for (std::size_t i = 0; i < std::min(n, cps.size()); ++i) velloq::utils::append_utf8(out, cps[i]);
  return out;
}

}  // namespace

void RewardsSection::build_perks_tab() {
  QFrame* tab = tab_frame(2);
  if (!tab) return;
  auto* col = column_of(tab);
  col->addSpacing(8);
  RouletteColours colours{QColor(QString::fromStdString(pal_.deep)),
                          QColor(QString::fromStdString(pal_.separator)),
                          QColor(QString::fromStdString(pal_.accent))};
  roulette_ = new Roulette(tab, colours);
  col->addWidget(roulette_, 0, Qt::AlignHCenter);
  col->addSpacing(8);
  col->addSpacing(10);
  spin_btn_ = flat_button(tab, QString::fromUtf8(SPIN_TEXT), pal_.accent, "#FFFFFF", "#3A85E0",
                          bold_, 24, 8);
  spin_btn_->setObjectName("rw_spin");
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  QObject::connect(spin_btn_, &QPushButton::clicked, spin_btn_, [weak] {
    if (auto s = weak.lock()) s->_rw_do_spin();
  });
  col->addWidget(spin_btn_, 0, Qt::AlignHCenter);
  details_link_ = label(tab, QString::fromUtf8(SHOW_DETAILS), desc_, pal_.accent, pal_.section_bg);
  details_link_->setObjectName("rw_spin_details_link");
  col->addWidget(details_link_, 0, Qt::AlignHCenter);
  on_press(details_link_, [weak] {
    if (auto s = weak.lock()) s->_toggle_spin_details();
  });
  details_ = frame(tab, pal_.section_bg);
  auto* dcol = new QVBoxLayout(details_);
  dcol->setContentsMargins(0, 6, 0, 0);
  dcol->addWidget(line(details_, pal_.separator));
  dcol->addWidget(
      label(details_, QStringLiteral("How It Works"), desc_, pal_.muted, pal_.section_bg));
  const char* steps[] = {
      "Complete quests or be active daily to earn RC", "Spend 20 RC per spin here",
      "Win RC, free perks (Daily 2x, Streak Shield), Quest Day extensions and more!"};
  for (int i = 0; i < 3; ++i) {
    auto* row = new QHBoxLayout;
    row->addWidget(label(details_, QString("%1.").arg(i + 1), desc_, pal_.accent, pal_.section_bg));
    row->addWidget(label(details_, QString::fromUtf8(steps[i]), desc_, pal_.fg, pal_.section_bg),
                   1);
    dcol->addLayout(row);
  }
  details_->hide();
  col->addWidget(details_);
  col->addSpacing(6);
  col->addWidget(line(tab, pal_.separator));
  col->addSpacing(10);
  store_ = frame(tab, pal_.section_bg);
  store_->setObjectName("rw_store");
  column_of(store_);
  col->addWidget(store_);
  col->addStretch(1);
  roulette_->set_offset(0);
  _rw_update_spin_state();
}

void RewardsSection::_toggle_spin_details() {
  if (!details_ || !details_link_) return;
  const bool open = !details_->isVisible();
  details_->setVisible(open);
  details_link_->setText(QString::fromUtf8(open ? HIDE_DETAILS : SHOW_DETAILS));
  _rw_resync_section(DETAILS_SYNC_MS);
}

void RewardsSection::_rw_update_spin_state() {
  if (!spin_btn_) return;
  const cache::AccountDataCache c = cache::account_cache();
  json s_rc, s_credits;
  if (core::App* a = core::current())
    a->with_settings([&](const json& s) {
      s_rc = s.value("reward_credits_balance", json());
      s_credits = s.value("credits", json());
    });
  const std::int64_t rc =
      spin_rc_figure(c.cached_reward_credits_balance, s_rc, json(c.cached_credits), s_credits);
  spin_btn_->setEnabled(spin_enabled(rc, spinning_));
}

void RewardsSection::_rw_do_spin() {
  if (spinning_) return;
  const std::string t = accounts::session::current_token();
  if (t.empty()) return;
  spinning_ = true;
  if (spin_btn_) {
    spin_btn_->setEnabled(false);
    spin_btn_->setText(QString::fromUtf8(SPINNING_TEXT));
  }
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  const bool started = start_worker("spin", [weak, t] {
    Reply r;
    core::guarded("spin", [&] { r = post(SPIN_PATH, json{{"token", t}}, SPIN_READ_S); });
    if (!r.failure.empty()) {
      r.ok = false;
      r.body = json{{"error", first_chars(r.failure, SPIN_ERROR_MAX_CHARS)}};
    }
    if (core::App* a = core::current())
      a->ui_post([weak, r] {
        auto s = weak.lock();
        if (!s || !s->win_) return;
        core::guarded("spin reply", [&] {
          if (!r.ok) {
            s->spinning_ = false;
            if (s->spin_btn_) s->spin_btn_->setText(QString::fromUtf8(SPIN_TEXT));
            s->_rw_update_spin_state();
            const std::string e = error_of(r.body);
            toasts::error_toast(e.empty() ? "Spin failed. Check your RC balance."
                                          : velloq::utils::bounded_text(e));
            return;
          }
          const int slot = static_cast<int>(
              velloq::utils::whole_number(r.body.value("prize_index", json(0))).value_or(0));
          s->animate_spin(((slot % SLOT_COUNT) + SLOT_COUNT) % SLOT_COUNT, r.body, 0);
        });
      });
  });
  if (!started) {
    spinning_ = false;
    if (spin_btn_) spin_btn_->setText(QString::fromUtf8(SPIN_TEXT));
    _rw_update_spin_state();
  }
}

void RewardsSection::animate_spin(int slot, const json& reply, int frame) {
  const int final_offset = spin_final_offset(slot);
  last_spin_final_ = final_offset;
  if (!roulette_) return;
  if (frame <= SPIN_LAST_FRAME) {
    roulette_->set_offset(spin_frame_offset(final_offset, frame));
    after(SPIN_FRAME_MS, [this, slot, reply, frame] { animate_spin(slot, reply, frame + 1); });
    return;
  }
  roulette_->set_offset(final_offset % STRIP_LEN);
  finish_spin(reply);
}

void RewardsSection::flash_step(int step) {
  if (!roulette_) return;
  if (step >= FLASH_STEPS) {
    roulette_->set_outlined(false);
    return;
  }
  roulette_->set_outlined(step % 2 == 0);
  after(FLASH_MS, [this, step] { flash_step(step + 1); });
}

void RewardsSection::finish_spin(const json& reply) {
  spinning_ = false;
  core::guarded("spin finish", [&] {
    if (reply.contains("new_credit_balance") && !reply["new_credit_balance"].is_null()) {
      const json balance = reply["new_credit_balance"];
      const auto n = velloq::utils::whole_number(balance);
      if (n) cache::with_account_cache([&](cache::AccountDataCache& c) { c.cached_credits = *n; });
      if (core::App* a = core::current()) a->set_setting("credits", balance);
    }
    flash_step(0);
    const json label_v = reply.value("prize_label", json(""));
    const ToastText toast = prize_toast(label_v.is_string() ? label_v.get<std::string>() : "",
                                        reply.value("credits_awarded", json()));
    if (toast.kind == "info")
      toasts::info_toast(toast.text);
    else
      toasts::success_toast(toast.text);
  });
  if (spin_btn_) spin_btn_->setText(QString::fromUtf8(SPIN_TEXT));
  _rw_update_spin_state();
  core::guarded("spin pill", [&] { _rw_render_balance(); });
  cache::refresh_user_info_cache_async(cache::RefreshCallback(&cache::refresh_open_menu), true);
}

// ---- the store ----

void RewardsSection::_rw_render_perks() {
  if (!store_) return;
  clear_children(store_);
  perk_cards_.clear();
  perk_buttons_.clear();
  auto* col = column_of(store_);
  col->addWidget(label(
      store_, QStringLiteral("Perks Store: spend RC on boosters, discounts and temporary unlocks"),
      desc_, pal_.muted, pal_.section_bg));
  col->addSpacing(8);
  const cache::AccountDataCache c = cache::account_cache();
  json s_rc, pct, expires, boosts;
  if (core::App* a = core::current())
    a->with_settings([&](const json& s) {
      s_rc = s.value("reward_credits_balance", json());
      pct = s.value("discount_pct", json());
      expires = s.value("discount_expires_at", json());
      boosts = s.value("active_boosts", json());
    });
  if (!boosts.is_array()) boosts = c.cached_active_boosts;
  const std::int64_t rc = store_rc_balance(c.cached_reward_credits_balance, s_rc);
  const double now = wall_now();
  const std::optional<ActiveDiscount> discount = active_discount(pct, expires, now);
  const BoostMap boost_map = active_boost_map(boosts, now);
  struct Group {
    const char* title;
    const char* colour;
    PerkKind kind;
  };
  const Group groups[] = {{"✶  Spend RC to Unlock", AMBER_HEX, PerkKind::credits},
                          {"⚡  Boosters", VIOLET, PerkKind::boost},
                          {"🏷  Credit Cost Discounts", BLUE, PerkKind::discount}};
  bool first = true;
  for (const Group& g : groups) {
    if (!first) {
      col->addSpacing(3);
      col->addWidget(line(store_, pal_.separator));
      col->addSpacing(6);
    }
    first = false;
    col->addWidget(label(store_, QString::fromUtf8(g.title), bold_, g.colour, pal_.section_bg));
    col->addSpacing(6);
    auto* grid_frame = frame(store_, pal_.section_bg);
    auto* grid = new QGridLayout(grid_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int n = 0;
    for (const Perk& perk : RW_PERKS()) {
      if (perk.kind != g.kind) continue;
      QFrame* card = perk_card_widget(grid_frame, perk, rc, discount, boost_map);
      grid->addWidget(card, n / 2, n % 2);
      ++n;
    }
    col->addWidget(grid_frame);
  }
  reveal_children(store_);
  _rw_inner_sync();
  _rw_resync_section(80);
}

QFrame* RewardsSection::perk_card_widget(QWidget* grid, const Perk& perk, std::int64_t rc,
                                         const std::optional<ActiveDiscount>& discount,
                                         const BoostMap& boosts) {
  const PerkCardState st = perk_card_state(perk, rc, discount, boosts);
  auto* card = new QFrame(grid);
  card->setObjectName("rw_perk_card");
  card->setStyleSheet(
      QString("QFrame#rw_perk_card{background:%1;border:1px solid %2;}")
          .arg(QString::fromStdString(pal_.deep), QString::fromStdString(pal_.separator)));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(10, 8, 10, 8);
  col->setSpacing(2);
  auto* name_row = new QHBoxLayout;
  auto* name = label(card, QString::fromUtf8(perk.name), bold_, pal_.fg, pal_.deep);
  name->setObjectName("rw_perk_name");
  name_row->addWidget(name);
  if (st.active) {
    auto* active = label(card, QStringLiteral(" ACTIVE"), desc_,
                         perk.kind == PerkKind::discount ? BLUE : GREEN_ACTIVE, pal_.deep);
    active->setObjectName("rw_perk_active");
    name_row->addWidget(active);
  }
  name_row->addStretch(1);
  col->addLayout(name_row);
  auto* cost_row = new QHBoxLayout;
  cost_row->addWidget(_rw_coin_lbl(card, pal_.deep, 12, small_));
  cost_row->addWidget(label(card, QString("%1 RC").arg(perk.cost), desc_,
                            perk.kind == PerkKind::boost ? VIOLET : AMBER_HEX, pal_.deep));
  cost_row->addStretch(1);
  col->addLayout(cost_row);
  auto* desc = label(card, QString::fromUtf8(perk.desc), desc_, pal_.muted, pal_.deep);
  desc->setWordWrap(true);
  desc->setFixedWidth(190);
  desc->setMinimumHeight(desc->heightForWidth(190));
  col->addWidget(desc);
  const double now = wall_now();
  if (st.active && perk.kind != PerkKind::discount && st.expires_at)
    col->addWidget(label(card,
                         "Expires in " + QString::fromStdString(_fmt_expiry(
                                             static_cast<double>(*st.expires_at) - now)),
                         desc_, GREEN_ACTIVE, pal_.deep));
  col->addStretch(1);
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  QPushButton* action = nullptr;
  if (st.active) {
    const bool disc = perk.kind == PerkKind::discount;
    auto* done = label(card, QStringLiteral("Active ✓"), desc_, disc ? BLUE : GREEN_ACTIVE,
                       disc ? pal_.deep : "#1E3A2F");
    done->setContentsMargins(6, 3, 6, 3);
    done->setObjectName("rw_perk_done");
    col->addWidget(done, 0, Qt::AlignLeft);
    if (disc && st.expires_at)
      col->addWidget(label(card,
                           "Expires in " + QString::fromStdString(_fmt_expiry(
                                               static_cast<double>(*st.expires_at) - now)),
                           desc_, BLUE, pal_.deep));
  } else if (st.affordable) {
    const QString text = QString("Activate  %1 RC").arg(perk.cost);
    if (perk.kind == PerkKind::boost) {
      action = flat_button(card, text, "#5B21B6", "#FFFFFF", "#7C3AED", small_, 10, 4);
      _rw_hover_btn(action, std::string("#7C3AED"));
    } else {
      action = _rw_pill_btn(card, text, "primary", {}, "normal", small_, pal_.accent);
      _rw_hover_btn(action);
    }
    action->setObjectName("rw_perk_activate");
    const Perk p = perk;
    QObject::connect(action, &QPushButton::clicked, action, [weak, p] {
      if (auto s = weak.lock()) s->activate_perk(p);
    });
    col->addWidget(action, 0, Qt::AlignLeft);
  } else {
    auto* need = label(card, QString("Need %1 more RC").arg(st.need), desc_, pal_.muted, pal_.deep);
    need->setObjectName("rw_perk_need");
    need->setStyleSheet(
        need->styleSheet() +
        QString("border:1px solid %1;").arg(QString::fromStdString(pal_.separator)));
    need->setContentsMargins(6, 3, 6, 3);
    if (perk.kind != PerkKind::discount)
      _rw_attach_tooltip(win_, need, QStringLiteral("Complete quests to earn more RC"));
    col->addWidget(need, 0, Qt::AlignLeft);
  }
  perk_cards_[perk.name] = card;
  perk_buttons_[perk.name] = action;
  return card;
}

QFrame* RewardsSection::perk_card(const std::string& name) const {
  const auto it = perk_cards_.find(name);
  return it == perk_cards_.end() ? nullptr : it->second.data();
}

QPushButton* RewardsSection::perk_button(const std::string& name) const {
  const auto it = perk_buttons_.find(name);
  return it == perk_buttons_.end() ? nullptr : it->second.data();
}

void RewardsSection::activate_perk(const Perk& perk) {
  const std::string t = accounts::session::current_token();
  json body{{"token", t}};
  const char* path = PERKS_DISCOUNT_PATH;
  if (perk.kind == PerkKind::discount) {
    body["discount_pct"] = perk.disc_pct;
  } else {
    path = perk.kind == PerkKind::credits ? PERKS_BUY_PATH : PERKS_BOOST_PATH;
    body["boost_type"] = perk.boost_type;
    body["boost_value"] = perk.boost_value == std::trunc(perk.boost_value)
                              ? json(static_cast<std::int64_t>(perk.boost_value))
                              : json(perk.boost_value);
    body["cost"] = perk.cost;
  }
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  start_worker("perk activation", [weak, perk, path, body] {
    Reply r;
    core::guarded("perk activation", [&] { r = post(path, body, PERKS_READ_S); });
    // Settings and the cache are written on the user-interface thread only.
    if (core::App* a = core::current())
      a->ui_post([weak, perk, r] {
        core::guarded("perk reply", [&] {
          if (auto s = weak.lock()) s->apply_perk_reply(perk, r.body, r.ok, r.failure);
        });
      });
  });
}

void RewardsSection::apply_perk_reply(const Perk& perk, const json& body, bool ok,
                                      const std::string& failure) {
  if (!failure.empty()) {
    toasts::warn_toast("Error: " + velloq::utils::bounded_text(failure));
    return;
  }
  if (!ok) {
    const std::string e = error_of(body);
    const char* fallback = perk.kind == PerkKind::credits ? "Purchase failed"
                           : perk.kind == PerkKind::boost ? "Boost activation failed"
                                                          : "Activation failed";
    toasts::warn_toast(e.empty() ? fallback : velloq::utils::bounded_text(e));
    return;
  }
  core::App* a = core::current();
  if (!a) return;
  const char* balance_key = perk.kind == PerkKind::credits ? "rc_balance" : "new_reward_credits";
  if (body.contains(balance_key) && !body[balance_key].is_null()) {
    const json balance = body[balance_key];
    a->with_settings([&](json& s) { s["reward_credits_balance"] = balance; });
    cache::with_account_cache(
        [&](cache::AccountDataCache& c) { c.cached_reward_credits_balance = balance; });
  }
  if (perk.kind == PerkKind::discount) {
    const json pct = body.contains("discount_pct") && !body["discount_pct"].is_null()
                         ? body["discount_pct"]
                         : json(perk.disc_pct);
    a->with_settings([&](json& s) {
      s["discount_pct"] = pct;
      s["discount_expires_at"] = body.value("discount_expires_at", json());
    });
    toasts::info_toast(std::to_string(velloq::utils::whole_number(pct).value_or(perk.disc_pct)) +
                       "% discount activated for 7 days!");
  } else {
    const json type_v = body.value("boost_type", json());
    const std::string type = type_v.is_string() && !type_v.get<std::string>().empty()
                                 ? type_v.get<std::string>()
                                 : perk.boost_type;
    json value = body.value("boost_value", json());
    if (!value.is_number()) value = json(perk.boost_value);
    json current;
    a->with_settings([&](const json& s) { current = s.value("active_boosts", json::array()); });
    if (auto updated =
            _inject_active_boost(current, type, value, body.value("expires_at", json()))) {
      a->with_settings([&](json& s) { s["active_boosts"] = *updated; });
      cache::with_account_cache(
          [&](cache::AccountDataCache& c) { c.cached_active_boosts = *updated; });
    }
    toasts::success_toast(std::string(perk.name) + " activated!");
  }
  after(STORE_REDRAW_MS, [this] { _rw_render_perks(); });
  after(PILL_REDRAW_MS, [this] { _rw_render_balance(); });
}

}  // namespace rewards
