// The quest views of the Rewards section: loading the list with its retries and change toasts,
// the coalesced render, the Daily Challenge and Limited Time groups with their finished quests,
// the quest card in each state, claiming and the review quests.

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

#include "accounts/account_cache.h"
#include "accounts/session.h"
#include "core/app.h"
#include "core/backend_warm.h"
#include "core/guarded.h"
#include "menu/sections/features.h"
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

constexpr const char* GREEN = "#22C55E";
constexpr const char* SLATE = "#374151";
constexpr const char* GREY = "#4B5563";
constexpr int FINISHED_SHOWN = 3;
constexpr int CARD_GAP = 10;

struct Post {
  bool ok = false;    // HTTP success
  bool sent = false;  // a reply arrived
  json body = json::object();
};

Post post(const char* path, json body, double read_s) {
  Post out;
  http::Options options;
  options.json_body = std::move(body);
  const http::Response r =
      http::http_post(core::_backend_base_url() + path, http::Timeout(QUESTS_CONNECT_S, read_s), {},
                      std::move(options));
  out.sent = r.ok();
  out.ok = r.ok() && r.status > 0 && r.status < 400;
  if (const auto parsed = r.parse_json(); parsed && parsed->is_object()) out.body = *parsed;
  return out;
}

std::string token() {
  return accounts::session::current_token();
}

}  // namespace

// ---- loading ----

void RewardsSection::_rw_load_quests_async(bool silent) {
  if (!win_) return;
  if (token().empty()) {
    ++token_retry_attempt_;
    if (token_retry_attempt_ <= QUEST_TOKEN_RETRIES)
      after(QUEST_TOKEN_RETRY_MS, [this] { _rw_load_quests_async(true); });
    return;
  }
  token_retry_attempt_ = 0;
  if (win_->_rw_quests_fetch_inflight) {
    if (rewards_active()) win_->_rw_quests_render_pending = true;
    return;
  }
  win_->_rw_quests_fetch_inflight = true;
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  const std::string t = token();
  const bool started = start_worker("quests load", [weak, t, silent] {
    bool failed = true;
    json list = json::array();
    core::guarded("quests load", [&] {
      const Post r = post(QUESTS_PATH, json{{"token", t}}, QUESTS_READ_S);
      if (!r.ok) return;
      failed = false;
      const json q = r.body.value("quests", json::array());
      if (q.is_array()) list = q;
    });
    if (core::App* a = core::current())
      a->ui_post([weak, silent, failed, list] {
        if (auto s = weak.lock(); s && s->win_) s->apply_quest_reply(silent, failed, list);
      });
  });
  if (!started) win_->_rw_quests_fetch_inflight = false;
}

void RewardsSection::apply_quest_reply(bool silent, bool failed, const json& fresh) {
  core::guarded("quests reply", [&] {
    const ListChoice choice = choose_quest_list(failed, fresh, last_quests_);
    const QuestStateMap state = quest_state_map(choice.list);
    const std::optional<QuestStateMap> previous = last_state_;
    last_state_ = state;
    if (!failed) win_->_rw_quests_loaded = true;
    if (!silent && previous) {
      switch (change_toast(*previous, state)) {
        case ChangeToast::completed:
          toasts::success_toast("Quest completed. Reward applied.");
          break;
        case ChangeToast::claimable:
          toasts::quest_toast();
          break;
        case ChangeToast::none:
          break;
      }
    }
    if (!failed && !choice.kept) last_quests_ = choice.list;
    const bool pending = win_->_rw_quests_render_pending;
    win_->_rw_quests_render_pending = false;
    if (rewards_active() || !silent || pending) _rw_schedule_quest_render(choice.list);
    if (!win_->_rewards_first_open_hydrated) {
      _rw_force_top(0);
      _rw_force_top(60);
    }
    if ((failed || choice.kept) && rewards_active())
      after(QUEST_SILENT_RETRY_MS, [this] { _rw_load_quests_async(true); });
  });
  if (win_) win_->_rw_quests_fetch_inflight = false;
}

// ---- rendering ----

void RewardsSection::_rw_schedule_quest_render(const json& list, int delay_ms) {
  render_list_ = list;
  if (core::App* a = core::current(); a && render_job_) a->cancel(render_job_);
  render_job_ = after(delay_ms, [this] {
    render_job_ = 0;
    _rw_render_quest_cards(render_list_);
  });
}

void RewardsSection::_rw_quest_set_badge(std::optional<int> count) {
  quest_badge_ = count && *count > 0 ? *count : 0;
  _rw_render_tabs();
}

void RewardsSection::_rw_render_quest_cards(const json& list) {
  if (!quests_host_ || !daily_host_) return;
  const std::string sig = _rw_quests_render_sig(list, win_ && win_->_rw_quests_loaded);
  if (last_render_sig_ && *last_render_sig_ == sig && has_children(quests_host_) &&
      has_children(daily_host_)) {
    _rw_inner_sync();
    return;
  }
  ++quest_renders_;
  clear_children(quests_host_);
  clear_children(daily_host_);
  claim_buttons_.clear();
  const QuestGroups g = quest_groups(list);
  const double now = wall_now();
  render_quest_group(daily_host_, true, g, now);
  render_quest_group(quests_host_, false, g, now);
  reveal_children(daily_host_);
  reveal_children(quests_host_);
  _rw_quest_set_badge(g.limited_eligible);
  _rw_inner_sync();
  after(30, [this] { _rw_inner_sync(); });
  last_render_sig_ = sig;
}

void RewardsSection::render_quest_group(QFrame* host, bool daily, const QuestGroups& g,
                                        double now) {
  auto* col = column_of(host);
  const QString icon = daily ? QStringLiteral("🎯") : QStringLiteral("⏱");
  const QString title = daily ? QStringLiteral("Daily Challenge") : QStringLiteral("Limited Time");
  std::string time;
  if (daily) {
    if (g.daily) time = quest_time_left(*g.daily, now);
    if (time.empty())
      time = time_to_local_midnight(now, day_clock().utc_offset_s(static_cast<std::int64_t>(now)));
  } else {
    if (!g.limited.empty()) time = quest_time_left(g.limited.front(), now);
    if (time.empty()) time = time_to_utc_week_end(now);
  }
  auto* header = frame(host, pal_.section_bg);
  auto* hrow = new QHBoxLayout(header);
  hrow->setContentsMargins(0, 0, 0, 0);
  hrow->addWidget(label(header, icon, QFont("Segoe UI Emoji", 12), pal_.accent, pal_.section_bg));
  hrow->addWidget(label(header, title, bold_, pal_.fg, pal_.section_bg));
  hrow->addStretch(1);
  auto* time_lbl = label(header, QString::fromStdString(time), desc_, pal_.muted, pal_.section_bg);
  time_lbl->setObjectName(daily ? "rw_daily_time" : "rw_limited_time");
  hrow->addWidget(time_lbl);
  col->addWidget(header);
  col->addSpacing(2);
  col->addWidget(line(host, pal_.accent));
  col->addSpacing(8);
  const bool loading = !(win_ && win_->_rw_quests_loaded) && !g.daily && g.limited.empty() &&
                       g.daily_finished.empty() && g.limited_finished.empty();
  const auto hint = [&](const char* text) {
    auto* l = label(host, QString::fromUtf8(text), desc_, pal_.muted, pal_.section_bg);
    l->setObjectName("rw_quest_hint");
    col->addWidget(l);
  };
  if (daily) {
    if (loading)
      hint("Loading quests…");
    else if (g.daily)
      render_quest_row(*g.daily, false, host);
    else
      hint("No challenge today -- check back soon.");
    render_old_section(host, QStringLiteral("Daily Achievements"), g.daily_finished);
  } else {
    if (loading)
      hint("Loading quests…");
    else if (!g.limited.empty())
      for (const QuestRecord& q : g.limited) render_quest_row(q, false, host);
    else
      hint("No limited-time quests right now.");
    render_old_section(host, QStringLiteral("Limited time Achievements"), g.limited_finished);
  }
}

void RewardsSection::render_old_section(QFrame* host, const QString& title,
                                        const std::vector<QuestRecord>& old) {
  if (old.empty()) return;
  auto* col = column_of(host);
  const QString closed = title + " (" + QString::number(static_cast<int>(old.size())) + ") ↓";
  auto* link = label(host, closed, desc_, pal_.accent, pal_.section_bg);
  link->setObjectName("rw_old_link");
  col->addWidget(link);
  auto* list = frame(host, pal_.section_bg);
  column_of(list);
  col->addWidget(list);
  struct OldState {
    bool built = false;
    bool open = false;
  };
  auto st = std::make_shared<OldState>();
  const QPointer<QFrame> list_ref(list);
  const QPointer<QLabel> link_ref(link);
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  auto open_list = [weak, st, list_ref, link_ref, old, title, closed] {
    auto s = weak.lock();
    if (!s || !list_ref || !link_ref) return;
    st->open = !st->open;
    if (st->open && !st->built) {
      st->built = true;
      for (int i = 0; i < std::min<int>(FINISHED_SHOWN, static_cast<int>(old.size())); ++i)
        s->render_quest_row(old[static_cast<std::size_t>(i)], true, list_ref);
      if (static_cast<int>(old.size()) > FINISHED_SHOWN) {
        const int more = static_cast<int>(old.size()) - FINISHED_SHOWN;
        auto* more_link = label(list_ref, QString("Show %1 more ↓").arg(more), s->desc_,
                                s->pal_.accent, s->pal_.section_bg);
        column_of(list_ref)->addWidget(more_link);
        const QPointer<QLabel> more_ref(more_link);
        on_press(more_link, [weak, more_ref, list_ref, old] {
          auto sec = weak.lock();
          if (!sec || !more_ref || !list_ref) return;
          more_ref->hide();
          more_ref->deleteLater();
          for (std::size_t i = FINISHED_SHOWN; i < old.size(); ++i)
            sec->render_quest_row(old[i], true, list_ref);
          sec->_rw_inner_sync();
        });
      }
    }
    list_ref->setVisible(st->open);
    link_ref->setText(st->open ? "Hide " + title + " ↑" : closed);
    s->_rw_inner_sync();
  };
  on_press(link, open_list);
  open_list();
}

QFrame* RewardsSection::render_quest_row(const QuestRecord& q, bool old, QFrame* host) {
  const bool completed = q.is_completed();
  bool expired = !completed && (q.status == "expired" || q.expired);
  // A finished quest that was neither completed nor expired ran out before it could be claimed.
  if (old && !completed && !expired && !q.eligible) expired = true;
  const bool live = !completed && !expired;
  const std::string fill =
      live ? pal_.deep : menu::MenuBuildContext::_blend_hex(pal_.deep, pal_.section_bg, 0.55);

  auto* card = new QFrame(host);
  card->setObjectName("rw_quest_card");
  card->setProperty("quest_id", QString::fromStdString(q.id));
  card->setStyleSheet(
      QString("QFrame#rw_quest_card{background:%1;border:1px solid %2;}")
          .arg(QString::fromStdString(fill), QString::fromStdString(pal_.separator)));
  column_of(host)->addWidget(card);
  column_of(host)->addSpacing(CARD_GAP);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(10, 10, 10, 10);
  auto* row = new QHBoxLayout;
  col->addLayout(row);

  QString sign = QStringLiteral("✦");
  std::string sign_bg = pal_.accent;
  if (completed) {
    sign = QStringLiteral("✓");
    sign_bg = GREEN;
  } else if (expired) {
    sign = QStringLiteral("✕");
    sign_bg = SLATE;
  } else if (q.credits > 0) {
    sign = QStringLiteral("🪙");
  } else if (q.card_qzt_reward() > 0) {
    sign = QStringLiteral("💎");
  }
  auto* square = label(card, sign, desc_, "#FFFFFF", sign_bg);
  square->setFixedSize(34, 34);
  square->setAlignment(Qt::AlignCenter);
  row->addWidget(square, 0, Qt::AlignTop);
  row->addSpacing(8);
  auto* names = new QVBoxLayout;
  auto* name =
      label(card, QString::fromStdString(q.name), bold_, live ? pal_.fg : pal_.muted, fill);
  name->setObjectName("rw_quest_name");
  names->addWidget(name);
  if (live && !q.category.empty())
    names->addWidget(label(card, QString::fromStdString(q.category), desc_, pal_.muted, fill));
  row->addLayout(names, 1);

  auto* right = new QVBoxLayout;
  auto* prog_row = new QHBoxLayout;
  const double fraction =
      completed ? 1.0
                : std::min(1.0, static_cast<double>(q.progress) / static_cast<double>(q.target));
  auto* track = new ProgressTrack(card, fraction, QColor("#1A2230"), QColor("#51A2FF"));
  track->setFixedSize(100, 6);
  prog_row->addWidget(track);
  const QString prog_text =
      completed ? QString("%1/%1").arg(q.target) : QString("%1/%2").arg(q.progress).arg(q.target);
  prog_row->addWidget(label(card, prog_text, desc_, pal_.muted, fill));
  right->addLayout(prog_row);
  auto* buttons = new QHBoxLayout;
  right->addLayout(buttons);
  row->addLayout(right);

  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  const std::string id = q.id;
  QPushButton* claim = nullptr;
  const auto claim_button = [&](bool enabled, const QString& tip) {
    claim = flat_button(card, QStringLiteral("Claim"), enabled ? pal_.accent : SLATE, "#FFFFFF",
                        enabled ? pal_.accent : SLATE, small_, 10, 4);
    claim->setObjectName("rw_claim");
    claim->setEnabled(enabled);
    if (!tip.isEmpty()) _rw_attach_tooltip(win_, claim, tip);
    buttons->addWidget(claim);
    claim_buttons_[id] = claim;
  };
  if (completed) {
    auto* done = label(card, QStringLiteral("✓ Done"), small_, GREEN, pal_.deep);
    done->setObjectName("rw_done");
    buttons->addWidget(done);
  } else if (expired && q.eligible) {
    claim_button(true, QString());
    QObject::connect(claim, &QPushButton::clicked, claim, [weak, id] {
      if (auto s = weak.lock()) s->_rw_claim_quest(id);
    });
  } else if (expired) {
    buttons->addWidget(label(card, QStringLiteral("Expired"), small_, pal_.muted, fill));
  } else if (q.is_review()) {
    claim_button(false, QStringLiteral("Mark as done first to unlock"));
  } else if (q.eligible) {
    claim_button(true, QStringLiteral("Redeem"));
    const QPointer<QPushButton> ref(claim);
    QObject::connect(claim, &QPushButton::clicked, claim, [weak, id, ref] {
      auto s = weak.lock();
      if (!s) return;
      s->mark_pending(ref);
      s->_rw_claim_quest(id);
    });
  } else {
    claim_button(false, q.target > 1 ? QString("In progress: %1/%2").arg(q.progress).arg(q.target)
                                     : QStringLiteral("Complete the task to unlock"));
  }
  auto* rules_btn =
      flat_button(card, QStringLiteral("Rules"), GREY, "#FFFFFF", SLATE, small_, 10, 4);
  rules_btn->setObjectName("rw_rules");
  buttons->addWidget(rules_btn);

  // The details below the row, hidden until "Rules".
  auto* details = frame(card, fill);
  details->setObjectName("rw_quest_details");
  auto* dcol = new QVBoxLayout(details);
  dcol->setContentsMargins(44, 6, 0, 0);
  if (!q.description.empty()) {
    auto* d = label(details, QString::fromStdString(q.description), desc_, pal_.muted, fill);
    d->setWordWrap(true);
    d->setMaximumWidth(340);
    dcol->addWidget(d);
  }
  std::vector<std::string> steps;
  {
    std::string cur;
    for (char c : q.rules + "\n") {
      if (c == '\n') {
        if (!velloq::utils::trim(cur).empty()) steps.push_back(velloq::utils::trim(cur));
        cur.clear();
      } else if (c != '\r') {
        cur += c;
      }
    }
  }
  if (!steps.empty()) {
    dcol->addWidget(label(details, QStringLiteral("How It Works"), desc_, pal_.fg, fill));
    int n = 0;
    for (const std::string& step : steps) {
      auto* srow = new QHBoxLayout;
      srow->addWidget(label(details, QString("%1").arg(++n, 2), desc_, pal_.accent, fill));
      auto* st = label(details, "  " + QString::fromStdString(step), desc_, pal_.muted, fill);
      st->setWordWrap(true);
      st->setMaximumWidth(300);
      srow->addWidget(st, 1);
      dcol->addLayout(srow);
    }
  }
  if (live) {
    auto* actions = new QHBoxLayout;
    if (q.is_review()) {
      const auto url = REVIEW_QUEST_URLS().find(q.id);
      if (url != REVIEW_QUEST_URLS().end()) {
        auto* write = flat_button(details, QStringLiteral("Write Review"), pal_.accent, "#FFFFFF",
                                  pal_.accent, small_, 10, 4);
        const std::string address = url->second;
        QObject::connect(write, &QPushButton::clicked, write, [id, address] {
          core::guarded("Write Review", [&] {
            QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
            menu::sections::_track_quest_activity("external_review", json{{"platform", id}});
            toasts::info_toast(
                "Opening review page. Come back and press Mark as done after reviewing!");
          });
        });
        actions->addWidget(write);
      }
      auto* mark = flat_button(details, QStringLiteral("Mark as done"), SLATE, "#FFFFFF", GREY,
                               small_, 10, 4);
      mark->setObjectName("rw_mark_done");
      const QPointer<QPushButton> mark_ref(mark);
      const QPointer<QPushButton> claim_ref(claim);
      const std::string accent = pal_.accent;
      QObject::connect(mark, &QPushButton::clicked, mark, [weak, mark_ref, claim_ref, id, accent] {
        auto s = weak.lock();
        if (!s || !mark_ref) return;
        mark_ref->setText(QStringLiteral("✓ Done"));
        mark_ref->setEnabled(false);
        mark_ref->setProperty("rw_fg", GREEN);
        set_button_colours(mark_ref, SLATE, SLATE);
        if (!claim_ref) return;
        set_button_colours(claim_ref, accent, accent);
        claim_ref->setEnabled(true);
        _rw_attach_tooltip(s->win_, claim_ref, QStringLiteral("Redeem"));
        QObject::connect(claim_ref, &QPushButton::clicked, claim_ref, [weak, claim_ref, id] {
          auto sec = weak.lock();
          if (!sec) return;
          sec->mark_pending(claim_ref);
          const std::string t = token();
          if (!t.empty())
            sec->start_worker("review claim", [t, id] {
              core::guarded("review claim", [&] {
                post(REVIEW_CLAIM_PATH, json{{"token", t}, {"platform", id}}, REVIEW_CLAIM_READ_S);
              });
            });
          toasts::info_toast("Claim submitted! We will verify within 24 hours.");
        });
      });
      actions->addWidget(mark);
    } else if (q.eligible) {
      const std::int64_t amount = q.credits > 0 ? q.credits : q.card_qzt_reward();
      auto* claim2 = flat_button(details, QString("Claim +%1 RC").arg(amount), pal_.accent,
                                 "#FFFFFF", pal_.accent, small_, 10, 4);
      QObject::connect(claim2, &QPushButton::clicked, claim2, [weak, id] {
        if (auto s = weak.lock()) s->_rw_claim_quest(id);
      });
      actions->addWidget(claim2);
    }
    actions->addStretch(1);
    dcol->addLayout(actions);
  }
  details->hide();
  col->addWidget(details);
  const QPointer<QFrame> details_ref(details);
  const QPointer<QPushButton> rules_ref(rules_btn);
  QObject::connect(rules_btn, &QPushButton::clicked, rules_btn, [weak, details_ref, rules_ref] {
    auto s = weak.lock();
    if (!s || !details_ref || !rules_ref) return;
    details_ref->setVisible(!details_ref->isVisible());
    rules_ref->setText(details_ref->isVisible() ? QStringLiteral("Hide") : QStringLiteral("Rules"));
    s->_rw_inner_sync();
  });
  return card;
}

void RewardsSection::mark_pending(QPushButton* claim) {
  if (!claim) return;
  claim->setEnabled(false);
  set_button_colours(claim, SLATE, SLATE);
  QObject::disconnect(claim, &QPushButton::clicked, nullptr, nullptr);
  _rw_attach_tooltip(win_, claim, QStringLiteral("Pending review"));
}

QPushButton* RewardsSection::claim_button(const std::string& quest_id) const {
  const auto it = claim_buttons_.find(quest_id);
  return it == claim_buttons_.end() ? nullptr : it->second.data();
}

// ---- claiming ----

void RewardsSection::_rw_claim_quest(const std::string& quest_id) {
  const std::string t = token();
  if (t.empty()) return;
  const std::weak_ptr<RewardsSection> weak = weak_from_this();
  start_worker("quest claim", [weak, t, quest_id] {
    Post r;
    core::guarded("quest claim", [&] {
      r = post(QUESTS_COMPLETE_PATH, json{{"token", t}, {"quest_id", quest_id}}, QUESTS_READ_S);
    });
    if (core::App* a = core::current())
      a->ui_post([weak, r] {
        auto s = weak.lock();
        if (!s || !s->win_) return;
        core::guarded("quest claim reply", [&] {
          if (!r.ok) {
            const json e = r.body.value("error", json());
            const std::string error =
                e.is_string() ? velloq::utils::trim(e.get<std::string>()) : "";
            toasts::error_toast(error.empty() ? "Could not claim reward."
                                              : velloq::utils::bounded_text(error));
            return;
          }
          const json awarded = r.body.value("credits_awarded", json(0));
          toasts::success_toast("Reward claimed! +" +
                                std::to_string(velloq::utils::whole_number(awarded).value_or(0)) +
                                " credits");
          core::App* app = core::current();
          if (r.body.contains("new_qzt_balance") && !r.body["new_qzt_balance"].is_null() && app) {
            app->set_setting("qzt_tokens", r.body["new_qzt_balance"]);
            s->_rw_render_balance();
            s->_rw_update_spin_state();
          }
          if (r.body.contains("new_balance") && !r.body["new_balance"].is_null() && app) {
            const json balance = r.body["new_balance"];
            app->set_setting("reward_credits_balance", balance);
            cache::with_account_cache(
                [&](cache::AccountDataCache& c) { c.cached_reward_credits_balance = balance; });
            s->_rw_render_balance();
          }
          cache::refresh_user_info_cache_async(cache::RefreshCallback(&cache::refresh_open_menu),
                                               true);
          s->_rw_load_quests_async(true);
        });
      });
  });
}

}  // namespace rewards
