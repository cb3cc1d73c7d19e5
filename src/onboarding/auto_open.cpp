#include "onboarding/auto_open.h"

#include <QWidget>

#include "accounts/session.h"
#include "accounts/signin.h"
#include "core/app.h"
#include "core/guarded.h"
#include "onboarding/guide.h"
#include "onboarding/state.h"
#include "velloq/ui/fade.h"
#include "velloq/utils.h"

namespace onboarding {

namespace {

using json = nlohmann::ordered_json;

std::function<bool()>& opener_override() {
  static std::function<bool()> f;
  return f;
}

bool open_guide() {
  if (opener_override()) return opener_override()();
  return _open_onboarding(/*from_help=*/false, /*resume=*/true);
}

std::string text_setting(const json& s, const char* key) {
  const json v = s.value(key, json(""));
  return v.is_string() ? v.get<std::string>() : std::string();
}

void schedule_attempt(int ms);

void try_open() {
  GuideState& st = guide_state();
  st.ONBOARDING_AUTO_JOB = 0;
  core::App* a = core::current();
  if (!a) {
    st.ONBOARDING_AUTO_OPEN_PENDING = false;
    return;
  }
  ++st.auto_open_attempts;
  bool opened = false;
  try {
    QWidget* root = core::root_window();
    const bool blocked = accounts::signin::_login_win_ref() != nullptr || !root ||
                         velloq::ui::fade::window_alpha(root) <= AUTO_OPEN_MIN_ALPHA;
    opened = !blocked && (st.ONBOARDING_WINDOW != nullptr || open_guide());
  } catch (const std::exception& e) {
    core::log_guard_failure("guide automatic opening", e.what());
    opened = false;
  } catch (...) {
    opened = false;
  }
  if (opened) {
    core::guarded("guide automatic opening done", [a] {
      a->with_settings([](json& s) {
        s.erase("onboarding_force_auto_open_once");
        s.erase("onboarding_force_auto_open_once_email");
      });
      _onboarding_state_set("onboarding_auto_open_done", true);
      a->save_settings();
    });
    st.ONBOARDING_AUTO_OPEN_PENDING = false;
    return;
  }
  if (st.auto_open_attempts < AUTO_OPEN_ATTEMPTS)
    schedule_attempt(AUTO_OPEN_RETRY_MS);
  else
    st.ONBOARDING_AUTO_OPEN_PENDING = false;
}

void schedule_attempt(int ms) {
  GuideState& st = guide_state();
  core::App* a = core::current();
  core::TaskId id = 0;
  core::guarded("guide automatic opening timer", [&] {
    if (a) id = a->after(ms, [] { core::guarded("guide automatic opening", try_open); });
  });
  st.ONBOARDING_AUTO_JOB = id;
  if (id == 0) st.ONBOARDING_AUTO_OPEN_PENDING = false;
}

}  // namespace

void _schedule_onboarding_auto_open() {
  GuideState& st = guide_state();
  core::App* a = core::current();
  try {
    if (!a) throw std::runtime_error("no application");
    const json s = a->settings();
    std::string token = velloq::utils::trim(text_setting(s, "user_token"));
    if (token.empty()) token = accounts::session::current_token();
    const bool done =
        velloq::utils::truthy(_onboarding_state_get("onboarding_auto_open_done", false));
    const json force = s.value("onboarding_force_auto_open_once", json(false));
    const std::string force_email =
        velloq::utils::lower_trimmed(text_setting(s, "onboarding_force_auto_open_once_email"));
    if (token.empty() || done || !(force.is_boolean() && force.get<bool>()) ||
        (!force_email.empty() && force_email != _onboarding_account_key())) {
      st.ONBOARDING_AUTO_OPEN_PENDING = false;
      return;
    }
    st.ONBOARDING_AUTO_OPEN_PENDING = true;
  } catch (...) {
    st.ONBOARDING_AUTO_OPEN_PENDING = false;
    return;
  }
  if (st.ONBOARDING_AUTO_JOB != 0) {
    a->cancel(st.ONBOARDING_AUTO_JOB);
    st.ONBOARDING_AUTO_JOB = 0;
  }
  st.auto_open_attempts = 0;
  schedule_attempt(AUTO_OPEN_FIRST_MS);
}

namespace testing {
void set_auto_opener(std::function<bool()> open) {
  opener_override() = std::move(open);
}
}  // namespace testing

}  // namespace onboarding
