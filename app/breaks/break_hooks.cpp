/*
 * Connects the shell's hooks to the pet, the break windows and the notice window. Module state is
 * read and changed through with_host, while window work is posted to the main thread. The posted
 * jobs share one slot, which is returned empty for the caller to fill; a job that finds its window
 * missing does nothing. The hooks keep references to `state` and `shortcuts`, so both must outlive
 * them.
 */
#include "app/breaks/break_hooks.h"

#include <chrono>
#include <future>
#include <thread>

#include "app/i18n/catalogues.h"
#include "app/quick/quick_key.h"
#include "app/runtime/pet_sync.h"
#include "core/log.h"
#include "modules/pet_desktop/pet_form.h"

namespace tw {

namespace {

// What a break needs from the host, copied out so that the query is built after the lock is
// released. `form` stays empty when the pet is not wanted.
struct BreakSetting {
  bool pet_wanted = false;
  std::string form;
  std::string language;
};

// Under the host lock: hides the pet when it is wanted and picks its form.
BreakSetting begin_break(ModuleHost& host) {
  BreakSetting s;
  s.pet_wanted = pet_wanted(host);
  if (s.pet_wanted) {
    (void)host.call("pet.desktop", "set_active", Json{{"active", false}});
    std::optional<std::string> stored;
    const auto& modules = host.settings().modules;
    if (auto it = modules.find("pet.desktop"); it != modules.end()) {
      if (auto c = it->second.choices.find("form"); c != it->second.choices.end()) stored = c->second;
    }
    s.form = first_form(stored);
    // An empty first piece, as in a stored ",dog", or a form whose form.json cannot be read falls
    // back to the built-in form, so a wanted pet always has a form to name.
    if (s.form.empty() || !read_form_file(s.form, "form.json")) s.form = std::string(kBuiltInForm);
  }
  s.language = std::string(resolve_language(host.settings().language));
  return s;
}

}  // namespace

std::shared_ptr<BreakWindowsSlot> install_break_hooks(ShellHooks& hooks, AppState& state,
                                                      std::function<void(Job)> post, bool tray_host) {
  auto slot = std::make_shared<BreakWindowsSlot>();
  hooks.break_window = [&state, post, slot](Json payload) {
    BreakSetting s = state.with_host([](ModuleHost& host) { return begin_break(host); });
    std::string query = break_query(payload, s.pet_wanted ? s.form : "", s.language);
    std::string intensity = "medium";
    // The same fallback as in break_query, and the two must agree: this value chooses the windows,
    // the query's tells the page. An intensity of 5 gives "medium" in both.
    if (payload.is_object() && payload.contains("intensity") && payload["intensity"].is_string()) {
      intensity = payload["intensity"].get<std::string>();
    }
    CardSize size = card_size(s.pet_wanted);
    // Captured by value, because the hook may have returned before the job runs.
    post([slot, intensity, query, size] {
      if (slot->windows) slot->windows->open(intensity, query, size);
    });
  };
  hooks.break_end = [&state, post, slot] {
    post([slot] {
      if (slot->windows) slot->windows->close_all();
    });
    // Runs on the calling thread without waiting for the posted close, so the pet may be back
    // before the windows are gone.
    state.with_host([](ModuleHost& host) { sync_pet_active(host); });
  };
  hooks.window_closed_notice = [&state, post, slot, tray_host] {
    // Marked before the window opens: a notice that cannot open is not
    // tried again.
    bool fresh = state.with_host([](ModuleHost& host) { return host.mark_seen("window_closed"); });
    if (!fresh) {
      // Said, so that whoever waits for the notice can tell it will not come.
      log_line("notice", "the closed-window notice was shown once before: not again");
      return;
    }
    post([slot, tray_host] {
      if (slot->notice) slot->notice->show(tray_host ? "kind=window_closed" : "kind=window_closed&tray=0");
    });
  };
  return slot;
}

void install_key_taken_check(ShellHooks& hooks, AppState& state, std::function<bool()> taken,
                             std::function<bool()> unavailable, std::function<bool()> answered,
                             GlobalShortcuts& shortcuts, std::function<void(Job)> post,
                             std::shared_ptr<BreakWindowsSlot> slot) {
  // Must not run on the main thread: it sleeps, and first_free then blocks until the main thread
  // has run a posted job.
  hooks.key_taken_check = [&state, taken, unavailable, answered, &shortcuts, post, slot] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    KeyTakenCheck check;
    check.taken = taken;
    check.unavailable = unavailable;
    check.answered = answered;
    // The host lock is taken for this one call and let go, as in mark_seen below, so these
    // callbacks do not hold it while first_free waits.
    check.modules = [&state] { return state.with_host([](ModuleHost& host) { return host.list(); }); };
    // The shortcuts are touched on the main thread only, where the quick
    // key binds its own; this thread waits for the answer.
    check.first_free = [&shortcuts, post](const std::vector<std::string>& candidates) -> std::optional<std::string> {
      auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
      std::future<std::optional<std::string>> future = answer->get_future();
      post([answer, &shortcuts, candidates] {
        answer->set_value(
            first_free_key(candidates, [&shortcuts](const std::string& c) { return quick_key_free(shortcuts, c); }));
      });
      try {
        return future.get();
      } catch (const std::future_error&) {
        // The event loop dropped the job: it is ending, and nothing is free.
        return std::nullopt;
      }
    };
    check.mark_seen = [&state](const std::string& mark) {
      return state.with_host([&mark](ModuleHost& host) { return host.mark_seen(mark); });
    };
    // `query` is only a reference here, so the job takes its own copy.
    check.show = [post, slot](const std::string& query) {
      post([slot, query] {
        if (slot->notice) slot->notice->show(query);
      });
    };
    check_key_taken(check);
  };
}

}  // namespace tw
