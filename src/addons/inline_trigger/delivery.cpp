#include "addons/inline_trigger/delivery.h"

#include <exception>
#include <mutex>
#include <optional>

#include "core/app.h"
#include "core/guarded.h"
#include "pipeline/driver.h"
#include "pipeline/result_window.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "toolbar/modes.h"
#include "velloq/ui/toasts.h"
#include "velloq/utils.h"

namespace addons::inline_trigger {

namespace {

namespace toasts = velloq::ui::toasts;
using platform::WindowHandle;

int length_of(const std::string& text) {
  return static_cast<int>(velloq::utils::code_point_length(text));
}

// Runs fn on the user-interface thread `ms` from now; nothing without an application object.
void after(int ms, std::function<void()> fn) {
  core::App* a = core::current();
  if (!a) return;
  a->after(ms, [fn = std::move(fn)] { core::guarded("inline trigger step", fn); });
}

std::optional<platform::WindowInfo> foreground() {
  try {
    return platform::windows().foreground();
  } catch (...) {
    return std::nullopt;
  }
}

WindowHandle foreground_handle() {
  const auto fg = foreground();
  return fg ? fg->handle : 0;
}

// Sends one chord with the programmatic-keys flag raised; false when it could not.
bool send_keys(const char* chord) {
  try {
    ProgrammaticKeys raised;
    platform::keyboard().send(chord);
    return true;
  } catch (...) {
    return false;
  }
}

// Whether Backspaces may go to the target now: it is in front and the user has not typed there
// since the combination fired. With no target known there is nothing to check against.
bool may_delete_in(WindowHandle target, const std::shared_ptr<CaretWatch>& watch) {
  if (target == 0) return !(watch && watch->typed_in(foreground_handle()));
  if (foreground_handle() != target) return false;
  return !(watch && watch->typed_in(target));
}

// Removes the rest of the typed trigger, without pauses. A failure is ignored.
void delete_trigger(int count) {
  if (count <= 0) return;
  try {
    ProgrammaticKeys raised;
    for (int i = 0; i < count; ++i) platform::keyboard().send("backspace");
  } catch (...) {
  }
}

void set_clipboard(const std::string& text) {
  try {
    platform::clipboard().set_text(text);
  } catch (...) {
  }
}

// One fast or smart delivery.
struct Run {
  std::string sentence;
  int count = 0;
  WindowHandle target = 0;
  std::shared_ptr<CaretWatch> watch;
  bool trigger_deleted = false;  // the deletion step has run
  bool trigger_left = false;     // it could not delete what was left of the trigger
};

// The trigger deletion of a fast or smart delivery, 200 ms after it started.
void schedule_trigger_deletion(const std::shared_ptr<Run>& run) {
  after(TRIGGER_DELETE_DELAY_MS, [run] {
    const int left = run->count - length_of(run->sentence);
    if (left > 0) {
      if (may_delete_in(run->target, run->watch))
        delete_trigger(left);
      else
        run->trigger_left = true;
    }
    run->trigger_deleted = true;
  });
}

// ---- fast ----

void wait_and_replace(const std::shared_ptr<Run>& run, const std::string& result, int tries) {
  if (!run->trigger_deleted) {
    after(FAST_DELETE_POLL_MS, [run, result, tries] { wait_and_replace(run, result, tries); });
    return;
  }
  // Without a target there is no window to replace the sentence in.
  if (run->target == 0) {
    _fallback_clipboard_only(result, FAST_NO_REPLACE);
    return;
  }
  if (foreground_handle() != run->target) {
    if (tries <= 0) {
      _fallback_clipboard_only(result, FAST_NO_RETURN);
      return;
    }
    _restore_target_focus(run->target);
    after(FAST_FOCUS_GAP_MS, [run, result, tries] { wait_and_replace(run, result, tries - 1); });
    return;
  }
  after(REPLACE_DELAY_MS, [run, result] {
    if (run->trigger_left || (run->watch && run->watch->typed_in(run->target))) {
      _fallback_clipboard_only(result, FAST_NO_REPLACE);
      return;
    }
    _select_and_paste_sentence(run->sentence, result, run->target, run->watch, [result](bool ok) {
      if (ok)
        toasts::success_toast(ENHANCED_COMPLETED);
      else
        _fallback_clipboard_only(result, FAST_NO_REPLACE);
    });
  });
}

// ---- smart ----

void smart_look(const std::shared_ptr<Run>& run, const std::string& final_text, int tries) {
  const auto fg = foreground();
  if (!fg || fg->handle != run->target) {
    if (tries > 0) {
      _restore_target_focus(run->target);
      after(SMART_FOCUS_GAP_MS,
            [run, final_text, tries] { smart_look(run, final_text, tries - 1); });
    } else {
      _fallback_clipboard_only(final_text, SMART_NO_RETURN);
    }
    return;
  }
  if (fg->own) {
    _fallback_clipboard_only(final_text, SMART_NO_REFOCUS);
    return;
  }
  if (run->trigger_left || (run->watch && run->watch->typed_in(run->target))) {
    _fallback_clipboard_only(final_text, SMART_NO_REPLACE);
    return;
  }
  set_clipboard(final_text);
  _select_and_paste_sentence(run->sentence, final_text, run->target, run->watch,
                             [final_text](bool ok) {
                               if (ok)
                                 toasts::success_toast(ENHANCED_COMPLETED);
                               else
                                 _fallback_clipboard_only(final_text, SMART_NO_REPLACE);
                             });
}

void on_smart_paste(const std::shared_ptr<Run>& run, const std::string& final_text) {
  if (run->target == 0) {
    _fallback_clipboard_only(final_text, SMART_NO_REPLACE);
    return;
  }
  _restore_target_focus(run->target);
  after(SMART_FIRST_LOOK_MS, [run, final_text] { smart_look(run, final_text, SMART_FOCUS_TRIES); });
}

// ---- the line grab ----

struct Grab {
  int trigger_delete = 0;
  std::string mode;
  std::string sequence;
  std::string kept;
  int retries = 0;
  std::shared_ptr<CaretWatch> watch;
};

std::string clipboard_text() {
  try {
    return platform::clipboard().text();
  } catch (...) {
    return "";
  }
}

void grab_read(const std::shared_ptr<Grab>& g) {
  const std::string copied = clipboard_text();
  const bool ok = copied != GRAB_SENTINEL() && !velloq::utils::trim(copied).empty();
  if (!ok) {
    if (g->retries < GRAB_RETRIES) {
      ++g->retries;
      send_keys("ctrl+c");
      after(GRAB_RETRY_DELAY_MS, [g] { grab_read(g); });
      return;
    }
    set_clipboard(g->kept);
    send_keys("end");
    toasts::warn_toast(no_text_found_message(g->sequence));
    return;
  }
  set_clipboard(g->kept);
  send_keys("right");
  const std::string sentence = velloq::utils::trim(copied);
  try {
    _invoke_enhance_for_mode(sentence, length_of(sentence), g->mode, g->watch);
  } catch (const std::exception& e) {
    toasts::error_toast(std::string(GRAB_ERROR_PREFIX) + e.what());
  } catch (...) {
    toasts::error_toast(std::string(GRAB_ERROR_PREFIX) + "unknown error");
  }
}

std::mutex g_driver_mutex;
testing::Driver& driver_override() {
  static testing::Driver d;
  return d;
}

// One enhancement through the driver (or what a test put in its place).
void run_driver(const std::string& text,
                std::function<void(const std::string&, const std::string&)> callback, bool copy,
                bool toast) {
  testing::Driver d;
  {
    std::lock_guard lock(g_driver_mutex);
    d = driver_override();
  }
  if (d) {
    d(text, std::move(callback), copy, toast, INVOCATION_SOURCE);
    return;
  }
  pipeline::driver::enhance_and_update_menu(text, std::move(callback), copy, toast,
                                            std::string(INVOCATION_SOURCE));
}

bool deliverable(const std::string& mode) {
  return mode == "fast" || mode == "smart" || mode == "manual";
}

// One replacement of a sentence: its Backspaces as timed steps, then the paste.
struct Replacement {
  std::string new_text;
  WindowHandle target = 0;
  std::shared_ptr<CaretWatch> watch;
  std::function<void(bool)> done;
  int backspaces = 0;
  void finish(bool ok) const {
    if (done) done(ok);
  }
};

void replacement_paste(const std::shared_ptr<Replacement>& r) {
  if (!may_delete_in(r->target, r->watch)) {
    r->finish(false);
    return;
  }
  try {
    ProgrammaticKeys raised;
    platform::clipboard().set_text(r->new_text);
    platform::keyboard().send("ctrl+v");
  } catch (...) {
    r->finish(false);
    return;
  }
  r->finish(true);
}

// Backspace number i, only while the target is still in front and untouched by the user.
void replacement_step(const std::shared_ptr<Replacement>& r, int i) {
  if (!may_delete_in(r->target, r->watch) || !send_keys("backspace")) {
    r->finish(false);
    return;
  }
  if (i + 1 < r->backspaces)
    after(BACKSPACE_GAP_MS, [r, i] { replacement_step(r, i + 1); });
  else
    after(PASTE_PAUSE_MS, [r] { replacement_paste(r); });
}

}  // namespace

std::string no_text_found_message(const std::string& sequence) {
  const std::string hint = sequence.empty() ? "your shortcut + Enter" : sequence + " + Enter";
  return "No text found. Type the sentence you want to enhance, then press " + hint + ".";
}

const std::string& GRAB_SENTINEL() {
  static const std::string sentinel = std::string(1, '\0') + "QZ_GRAB_SENTINEL" + "\x01";
  return sentinel;
}

std::string _resolve_mode(const std::string& combo_mode) {
  const std::string mode = velloq::utils::to_lower_ascii(combo_mode);
  if (mode != "active") return mode;
  try {
    const std::string current = velloq::utils::to_lower_ascii(toolbar::mode_var());
    return current.empty() ? "fast" : current;
  } catch (...) {
    return "fast";
  }
}

void _restore_target_focus(WindowHandle target) {
  if (target == 0) return;
  try {
    platform::windows().activate(target);
  } catch (...) {
  }
}

void _fallback_clipboard_only(const std::string& text, const std::string& warning) {
  set_clipboard(text);
  toasts::warn_toast(warning);
}

void _select_and_paste_sentence(const std::string& sentence, const std::string& new_text,
                                WindowHandle target, std::shared_ptr<CaretWatch> watch,
                                std::function<void(bool)> done) {
  auto r = std::make_shared<Replacement>();
  r->new_text = new_text;
  r->target = target;
  r->watch = std::move(watch);
  r->done = std::move(done);
  r->backspaces = length_of(sentence);
  if (velloq::utils::trim(sentence).empty()) {
    r->finish(false);
    return;
  }
  replacement_step(r, 0);
}

void _invoke_enhance_for_mode(const std::string& sentence, int count,
                              const std::string& resolved_mode, std::shared_ptr<CaretWatch> watch) {
  if (resolved_mode == "fast" || resolved_mode == "smart") {
    auto run = std::make_shared<Run>();
    run->sentence = sentence;
    run->count = count;
    run->target = foreground_handle();
    run->watch = std::move(watch);
    schedule_trigger_deletion(run);
    if (resolved_mode == "fast") {
      run_driver(
          sentence,
          [run](const std::string&, const std::string& result) {
            wait_and_replace(run, result, FAST_FOCUS_TRIES);
          },
          /*copy=*/true, /*toast=*/false);
    } else {
      run_driver(
          sentence,
          [run](const std::string&, const std::string& result) {
            if (result == run->sentence) {
              toasts::success_toast(ALREADY_GOOD);
              return;
            }
            pipeline::result_window::show_popup(
                run->sentence, result,
                [run](const std::string& final_text) { on_smart_paste(run, final_text); });
          },
          /*copy=*/false, /*toast=*/false);
    }
    return;
  }
  if (resolved_mode == "manual") {
    const WindowHandle target = foreground_handle();
    const int left = count - length_of(sentence);
    run_driver(
        sentence,
        [left, target, watch](const std::string&, const std::string& result) {
          set_clipboard(result);
          after(MANUAL_DELETE_DELAY_MS, [left, target, watch] {
            if (left > 0 && may_delete_in(target, watch)) delete_trigger(left);
            toasts::success_toast(ENHANCED_COMPLETED);
          });
        },
        /*copy=*/true, /*toast=*/false);
  }
  // Any other mode delivers nothing.
}

void _do_inline_enhance(const std::string& sentence, int count, const std::string& combo_mode,
                        const SettingsRef&, std::shared_ptr<CaretWatch> watch) {
  try {
    _invoke_enhance_for_mode(sentence, count, _resolve_mode(combo_mode), std::move(watch));
  } catch (const std::exception& e) {
    toasts::error_toast(std::string(ERROR_PREFIX) + e.what());
  } catch (...) {
    toasts::error_toast(std::string(ERROR_PREFIX) + "unknown error");
  }
}

void _grab_and_invoke_win32(const std::string& sentence, int trigger_delete,
                            const std::string& combo_mode, const SettingsRef&,
                            std::shared_ptr<CaretWatch> watch) {
  std::string mode;
  try {
    mode = _resolve_mode(combo_mode);
  } catch (const std::exception& e) {
    toasts::error_toast(std::string(ERROR_PREFIX) + e.what());
    return;
  }
  after(TRIGGER_DELETE_DELAY_MS, [sentence, trigger_delete, mode, watch] {
    if (may_delete_in(0, watch)) delete_trigger(trigger_delete);
    try {
      _invoke_enhance_for_mode(sentence, length_of(sentence), mode, watch);
    } catch (const std::exception& e) {
      toasts::error_toast(std::string(ERROR_PREFIX) + e.what());
    } catch (...) {
      toasts::error_toast(std::string(ERROR_PREFIX) + "unknown error");
    }
  });
}

void _grab_and_invoke(int trigger_delete, const std::string& combo_mode, const SettingsRef&,
                      const std::string& sequence, std::shared_ptr<CaretWatch> watch) {
  auto g = std::make_shared<Grab>();
  try {
    g->mode = _resolve_mode(combo_mode);
  } catch (...) {
    return;
  }
  if (!deliverable(g->mode)) return;
  g->trigger_delete = trigger_delete;
  g->sequence = sequence;
  g->watch = std::move(watch);
  after(TRIGGER_DELETE_DELAY_MS, [g] {
    if (may_delete_in(0, g->watch)) delete_trigger(g->trigger_delete);
    after(GRAB_SELECT_DELAY_MS, [g] {
      send_keys("shift+home");
      after(GRAB_COPY_DELAY_MS, [g] {
        g->kept = clipboard_text();
        set_clipboard(GRAB_SENTINEL());
        send_keys("ctrl+c");
        after(GRAB_READ_DELAY_MS, [g] { grab_read(g); });
      });
    });
  });
}

namespace testing {
void set_driver(Driver driver) {
  std::lock_guard lock(g_driver_mutex);
  driver_override() = std::move(driver);
}
}  // namespace testing

}  // namespace addons::inline_trigger
