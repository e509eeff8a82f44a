/*
 * Turns the text of a page's call into one handler run and one reply envelope. dispatch parses the
 * call, finds its handler and either runs it on the spot or queues a task; pool workers pick tasks
 * with take_runnable, run them and post the envelope to the main thread. The command table has no
 * lock, so add, knows and dispatch belong on one thread, while workers use a copy of the handler.
 */
#include "app/ipc/dispatcher.h"

#include <algorithm>

#include "core/panic.h"
#include "core/thread.h"

namespace tw {

Reply Reply::value(const Json& v) { return raw(to_json_text(v)); }

Reply Reply::value(const OrderedJson& v) { return raw(to_json_text(v)); }

// The text goes into the envelope unchecked, so the caller must supply valid JSON.
Reply Reply::raw(std::string json_text) {
  Reply r;
  r.kind_ = Kind::value;
  r.value_ = std::move(json_text);
  return r;
}

Reply Reply::error(Message m) {
  Reply r;
  r.kind_ = Kind::error;
  r.error_ = std::move(m);
  return r;
}

Reply Reply::fault(std::string text) {
  Reply r;
  r.kind_ = Kind::fault;
  r.fault_ = std::move(text);
  return r;
}

Reply Reply::from(Result<Json> r) {
  if (!r.ok()) return error(std::move(r).error());
  // The text is written before the value is moved into source_; the other order would serialize a
  // moved-from value.
  Reply out = value(r.value());
  out.source_ = std::make_shared<const Json>(std::move(r).value());
  return out;
}

Reply Reply::from(const Status& s) { return s.ok() ? raw("null") : error(s.error()); }

std::string Reply::envelope() const {
  switch (kind_) {
    case Kind::value:
      return "{\"ok\":" + value_ + "}";
    case Kind::error:
      return "{\"err\":" + to_json_text(error_.to_json()) + "}";
    case Kind::fault:
      break;
  }
  return "{\"fault\":" + to_json_text(Json(fault_)) + "}";
}

std::optional<std::string> read_command_args(std::string_view command, const Json& args,
                                             const std::vector<FieldSpec>& fields) {
  auto fail = [&](std::string_view detail) {
    return "invalid arguments for " + std::string(command) + ": " + std::string(detail);
  };
  if (!args.is_object()) return fail(invalid_type(args, "a map of named arguments"));
  // Reading stops at the first failure, and fields before it have already been stored in their
  // targets.
  for (const FieldSpec& f : fields) {
    auto it = args.find(std::string(f.name));
    if (it == args.end()) {
      if (f.required) return fail(missing_field(f.name));
      continue;
    }
    if (auto e = f.read(*it)) return fail("`" + std::string(f.name) + "`: " + *e);
  }
  return std::nullopt;
}

// The spec keeps a reference to `out`, which must outlive it. When the member is absent the reader
// is not called, so `out` keeps what the caller put there.
FieldSpec any_json(std::string_view name, Json& out) {
  return {name, false, [&out](const Json& v) -> ReadError {
            out = v;
            return std::nullopt;
          }};
}

FieldSpec one_of(std::string_view name, std::string& out, std::vector<std::string_view> names) {
  // The list is copied but its views are not, so the characters behind `names` must outlive the
  // spec. `out` changes only on a match.
  return {name, true, [&out, names](const Json& v) -> ReadError {
            if (!v.is_string()) return invalid_type(v, "a string");
            std::string s = v.get<std::string>();
            for (std::string_view n : names) {
              if (s == n) {
                out = s;
                return std::nullopt;
              }
            }
            std::string expected;
            for (size_t i = 0; i < names.size(); ++i) {
              // For names a and b this builds "`a`, `b`".
              expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
            }
            return "unknown variant `" + s + "`, expected one of " + expected;
          }};
}

Dispatcher::Dispatcher(std::function<void(Job)> post_to_main, size_t workers)
    : post_to_main_(std::move(post_to_main)) {
  // With no worker at all, queued calls would never be answered, so a count of zero becomes one.
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) {
    std::string name = "ipc-" + std::to_string(i);
    auto worker = std::make_unique<Worker>();
    // The body watches the pool's queue, which stop() closes for all workers
    // at once.
    if (auto started = worker->start(name, [this](const StopSignal&) { worker_body(); }); !started.ok()) {
      panic("failed to spawn thread " + name + ": " + started.error());
    }
    workers_.push_back(std::move(worker));
  }
}

Dispatcher::~Dispatcher() { stop(); }

void Dispatcher::add(std::string name, RunOn where, CommandHandler handler) {
  // Adding a name again replaces its earlier handler.
  commands_[std::move(name)] = Entry{where, std::move(handler)};
}

bool Dispatcher::knows(std::string_view name) const { return commands_.find(name) != commands_.end(); }

void Dispatcher::dispatch(const CallContext& context, std::string_view message,
                          std::function<void(std::string)> reply) {
  auto doc = parse_json(message);
  if (!doc.ok() || !doc->is_object() || !doc->contains("cmd") || !(*doc)["cmd"].is_string()) {
    reply(Reply::fault("malformed call").envelope());
    return;
  }
  std::string name = (*doc)["cmd"].get<std::string>();
  Json args = doc->contains("args") ? (*doc)["args"] : Json::object();
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(Reply::fault("unknown command " + name).envelope());
    return;
  }
  const Entry& entry = it->second;
  if (entry.where == RunOn::main_thread) {
    reply(entry.handler(context, args).envelope());
    return;
  }
  // The refusal is only noted under the queue's lock and answered afterwards, so the reply
  // callback does not run while the lock is held.
  bool refused = false;
  queue_signal_.update([&] {
    if (closing_) {
      refused = true;
      return;
    }
    // `args` and `reply` are moved only on this path; a refused call returns earlier and still has
    // its `reply` to use. Handler and context are copied because the task outlives this call.
    queue_.push_back(Task{[this, handler = entry.handler, context, args = std::move(args), reply = std::move(reply)]() {
                            const Reply answer = handler(context, args);
                            post_to_main_([reply, text = answer.envelope()] { reply(text); });
                            // `answer` (and the value it may hold) is freed here,
                            // once the page's answer is on its way.
                          },
                          entry.where == RunOn::in_order});
  });
  if (refused) reply(Reply::fault("the application is closing").envelope());
}

void Dispatcher::stop() {
  // Set before the stop request, so no new task can enter the queue once workers begin to drain it
  // and leave.
  queue_signal_.update([this] { closing_ = true; });
  queue_signal_.request_stop();
  // Each worker finishes what is queued before it returns.
  for (auto& worker : workers_) worker->stop();
  workers_.clear();
}

// Blocked in_order tasks are passed over, not removed, so they keep their order among themselves
// while worker tasks may overtake them. With one in_order task running and the queue holding
// in_order B then worker C, C is taken and B waits.
bool Dispatcher::take_runnable(Task& task) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->in_order && in_order_running_) continue;
    task = std::move(*it);
    queue_.erase(it);
    if (task.in_order) in_order_running_ = true;
    return true;
  }
  return false;
}

void Dispatcher::worker_body() {
  for (;;) {
    Task task;
    bool got = queue_signal_.wait_until([&] { return take_runnable(task); });
    if (!got) {
      // Closing: run what is still queued. An in_order task that must wait
      // is taken by the worker that runs the one before it.
      queue_signal_.update([&] { got = take_runnable(task); });
      if (!got) return;
    }
    task.job();
    // Cleared only once the job has returned, so the next in_order task sees all its effects.
    // Going through update lets a waiting worker look at the queue again.
    if (task.in_order) queue_signal_.update([this] { in_order_running_ = false; });
  }
}

}  // namespace tw
