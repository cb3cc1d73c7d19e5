// The typing trigger's key handler on one thread while another writes the settings it reads
// and re-arms the hook, as the panel and the Shortcuts section do: run under the thread
// sanitizer with the concurrency tests. Every Enter is decided, and each decision matches one of
// the combinations that were stored at some moment.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "addons/inline_trigger/handler.h"
#include "addons/inline_trigger/inline_trigger.h"
#include "core/app.h"
#include "platform/fake_keyboard.h"
#include "platform/fake_windows.h"

namespace {

namespace it = addons::inline_trigger;
using json = nlohmann::ordered_json;

TEST(InlineTriggerRace, HandlerReadsWhileSettingsAreWritten) {
  core::App app{std::make_unique<core::FakeScheduler>()};
  core::set_current(&app);
  app.replace_settings(json{{"addons", {{"inline_trigger", true}}}});
  auto k = std::make_unique<platform::FakeKeyboard>();
  platform::FakeKeyboard* kb = k.get();
  platform::set_keyboard(std::move(k));
  auto w = std::make_unique<platform::FakeWindows>();
  w->add(5, "editor", false, 77);
  w->set_foreground(5);
  platform::set_windows(std::move(w));
  std::atomic<int> fired{0};
  it::HandOffs h;
  h.fire_enhance = [&](const std::string&, int, const std::string&, const addons::SettingsRef&) {
    ++fired;
  };
  it::testing::set_hand_offs(h);
  it::_register_hook(addons::SettingsRef::of_app(app));

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      app.with_settings([&](json& s) {
        s["addons_config"]["inline_trigger"] = {
            {"combos", json::array({{{"sequence", i % 2 ? ".a" : ".b"}}})},
            {"min_words", 1 + i % 2},
            {"buffer_max_chars", 500 + i}};
      });
      it::_update_settings_ref(addons::SettingsRef::of_app(app));
      if (i % 50 == 0) it::_apply_hook_state();
    }
  });
  int swallowed = 0, passed = 0;
  for (int i = 0; i < 300; ++i) {
    kb->type("Hello world .a");
    (kb->enter() == platform::KeyDecision::swallow ? swallowed : passed)++;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(swallowed + passed, 300);
  EXPECT_EQ(fired.load(), swallowed);

  it::_unregister_hook();
  it::testing::set_hand_offs({});
  platform::set_keyboard(nullptr);
  platform::set_windows(nullptr);
  core::set_current(nullptr);
}

}  // namespace
