#include "onboarding/port.h"

#include "onboarding/auto_open.h"
#include "onboarding/guide.h"
#include "onboarding/progress.h"

namespace onboarding {

namespace {

class GuideModule final : public core::GuidePort {
 public:
  QWidget* window() override { return guide_state().ONBOARDING_WINDOW.data(); }
  bool auto_open_pending() override { return guide_state().ONBOARDING_AUTO_OPEN_PENDING; }
  void destroy_window() override { _destroy_onboarding_window(); }
  void schedule_auto_open() override { _schedule_onboarding_auto_open(); }
  bool open_onboarding(bool from_help, bool resume) override {
    return _open_onboarding(from_help, resume);
  }
  std::string help_button_text() override { return _onboarding_help_button_text(); }
};

}  // namespace

std::shared_ptr<core::GuidePort> make_guide_port() {
  return std::make_shared<GuideModule>();
}

}  // namespace onboarding
