#include "modules/autostart_items/autostart_items_module.h"

#include <cstdio>

#include "core/log.h"
#include "core/thread.h"
#include "modules/autostart_items/autostart_items_manifest.h"

namespace tw {

// Threads the module starts, kept so that the module value can wait for
// them when it is dropped; finished ones are joined as new ones start.
class TaskThreads {
 public:
  template <class F>
  Result<void, std::string> spawn(std::string name, F&& body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = TW_TRY(spawn_named(std::move(name), [body = std::forward<F>(body), done]() mutable {
      body();
      *done = true;
    }));
    std::lock_guard lock(mu_);
    reap_locked();
    tasks_.push_back({std::move(thread), std::move(done)});
    return {};
  }

  // Joins every thread, including any that those threads start meanwhile.
  void join_all() {
    for (;;) {
      std::vector<Task> taken;
      {
        std::lock_guard lock(mu_);
        taken.swap(tasks_);
      }
      if (taken.empty()) return;
      for (auto& t : taken) t.thread.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (*it->done) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::vector<Task> tasks_;
};

struct AutostartModule::Shared {
  explicit Shared(AutostartDeps d) : deps(std::move(d)) {}

  const AutostartDeps deps;
  // The list last sent to the page; "reveal" looks items up in it.
  std::mutex items_mu;
  std::vector<AutostartItem> items;
  // Rises at every list and every stop; a signature check reports only while
  // its list is still the latest.
  std::atomic<uint64_t> generation{0};
  // The last login-item dump read in this process; kept across stop/start.
  std::mutex dump_mu;
  std::optional<std::vector<BackgroundTaskRecord>> dump;
  // Set when the module value goes away.
  std::atomic<bool> closing{false};
  TaskThreads threads;
};

namespace {

using Shared = AutostartModule::Shared;

constexpr size_t kMaxPromptChars = 200;

// The first `n` Unicode scalar values of UTF-8 text.
std::string first_chars(const std::string& text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::vector<AutostartItem> collect(Shared& shared, const std::string& language) {
  std::lock_guard lock(shared.dump_mu);
  return collect_autostart_items(*shared.deps.source, shared.dump, language);
}

// Sends a list to the page: records it for "reveal" and, with a context,
// starts the signature check whose verdicts follow as "signatures".
Json publish(const std::shared_ptr<Shared>& shared, std::vector<AutostartItem> items,
             const std::optional<ModuleContext>& context) {
  Json payload = items_to_json(items);
  const uint64_t g = ++shared->generation;
  {
    std::lock_guard lock(shared->items_mu);
    shared->items.clear();
    for (const auto& item : items) shared->items.push_back(item.clone());
  }
  if (context) {
    auto started = shared->threads.spawn(
        "signatures", [shared, ctx = *context, items = std::move(items), g] {
          std::vector<std::optional<Signature>> verdicts = check_signatures(items, *shared->deps.checker);
          if (shared->deps.own_program) clear_own_unsigned(items, verdicts, shared->deps.own_program());
          if (shared->generation.load() != g) return;  // a newer list, or a stop, came in between
          Json out = Json::array();
          for (const auto& v : verdicts) out.push_back(Json(serialize_signature(v)));
          ctx.emit_json("signatures", std::move(out));
        });
    if (!started.ok()) {
      // The list still stands; the page just gets no verdicts for it.
      log_line("autostart", "could not start the signature check: " + started.error());
    }
  }
  return payload;
}

}  // namespace

AutostartModule::AutostartModule() : AutostartModule(system_autostart_deps()) {}

AutostartModule::AutostartModule(AutostartDeps deps)
    : ManifestModule(builtin_manifest(kAutostartManifest, "autostart manifest is valid")),
      shared_(std::make_shared<Shared>(std::move(deps))) {}

AutostartModule::~AutostartModule() {
  shared_->closing = true;
  shared_->threads.join_all();
}

Status AutostartModule::start(const ModuleContext& context) {
  ModuleContext kept;
  kept.id = context.id;
  kept.events = context.events;
  kept.language = context.language;
  context_ = std::move(kept);
  return {};
}

void AutostartModule::stop() {
  context_.reset();
  ++shared_->generation;
  std::lock_guard lock(shared_->items_mu);
  shared_->items.clear();
}

// Only the login-items read needs the running module (its answer comes as
// an event); the page has always been told about its bad arguments first.
const MethodTable<AutostartModule> AutostartModule::kMethods{
    {"list", &AutostartModule::list, Needs::nothing},
    {"login_items", &AutostartModule::login_items, Needs::running_after_args},
    {"reveal", &AutostartModule::reveal, Needs::nothing},
    {"open_settings", &AutostartModule::open_settings, Needs::nothing},
};

Result<Json> AutostartModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

Result<Json> AutostartModule::list() {
  std::string language = context_ ? context_->current_language() : "en";
  return publish(shared_, collect(*shared_, language), context_);
}

Result<Json> AutostartModule::login_items(const LoginItemsArgs& args) {
  std::string prompt = first_chars(args.prompt, kMaxPromptChars);
  auto started = shared_->threads.spawn(
      "login-items", [shared = shared_, ctx = *context_, prompt = std::move(prompt)] {
        const std::string language = ctx.current_language();
        LoginItemsOutcome outcome = shared->deps.source->read_background_dump(prompt, language, shared->closing);
        if (auto* records = std::get_if<std::vector<BackgroundTaskRecord>>(&outcome)) {
          {
            std::lock_guard lock(shared->dump_mu);
            shared->dump = std::move(*records);
          }
          Json payload = publish(shared, collect(*shared, language), ctx);
          ctx.emit_json("items", std::move(payload));
        } else if (std::holds_alternative<LoginItemsCancelled>(outcome)) {
          ctx.emit_json("login_items", Json{{"cancelled", true}});
        } else {
          ctx.emit_json("login_items", Json{{"error", std::get<Message>(outcome).to_json()}});
        }
      });
  if (!started.ok()) return login_items_error(started.error());
  return Json::object();
}

Result<Json> AutostartModule::reveal(const IndexArgs& args) {
  std::string path;
  {
    std::lock_guard lock(shared_->items_mu);
    if (args.index >= shared_->items.size() || !shared_->items[args.index].reveal)
      return Message("error.autostart.unknown_item");
    path = *shared_->items[args.index].reveal;
  }
  TW_TRY(shared_->deps.reveal(path));
  return Json::object();
}

Result<Json> AutostartModule::open_settings() {
  if (Status s = shared_->deps.open_settings(); !s.ok()) {
    const std::string* detail = s.error().param("detail");
    return Message("error.autostart.open_settings").with("detail", detail ? *detail : s.error().text());
  }
  return Json::object();
}

}  // namespace tw
