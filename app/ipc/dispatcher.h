// The IPC dispatcher: one table from command name to handler. A page's call
// arrives as the text {"cmd": name, "args": {...}}; the reply goes back as
// {"ok": value}, {"err": Message} for a command's own failure, or
// {"fault": text} for a failure of the bridge itself (unknown command, bad
// arguments), which the page turns into "error.unknown".
//
// Calls arrive on the main thread. Commands that touch windows run there;
// commands that need only the module host run on a small worker pool, so a
// slow module call never freezes the windows. Commands that change state take
// effect one at a time in the order they arrived (a page may fire several
// without waiting for the replies); only their replies may come back in any
// order. Replies are always delivered on the main thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.h"
#include "core/json.h"
#include "core/message.h"
#include "core/module.h"
#include "core/thread.h"

namespace tw {

class Reply {
 public:
  static Reply value(const Json& v);
  static Reply value(const OrderedJson& v);
  // A value already written as JSON text.
  static Reply raw(std::string json_text);
  static Reply error(Message m);
  static Reply fault(std::string text);
  // Status and Result<Json> map to null/value or the error. The value itself
  // is kept until the reply is dropped, so a large one (a treemap: hundreds
  // of thousands of nodes) is freed after its text has gone to the page.
  static Reply from(Result<Json> r);
  static Reply from(const Status& s);

  bool is_value() const { return kind_ == Kind::value; }
  bool is_error() const { return kind_ == Kind::error; }
  bool is_fault() const { return kind_ == Kind::fault; }
  const std::string& value_text() const { return value_; }
  const Message& message() const { return error_; }
  const std::string& fault_text() const { return fault_; }

  // The text the page's bridge reads.
  std::string envelope() const;

 private:
  enum class Kind { value, error, fault } kind_ = Kind::value;
  std::string value_ = "null";
  Message error_;
  std::string fault_;
  std::shared_ptr<const Json> source_;
};

// Who is calling: the label of the window that holds the calling page.
struct CallContext {
  std::string window_label;
};

// main_thread: at once, on the main thread. worker: on the pool, beside
// other calls. in_order: on the pool, after every in_order call that arrived
// before it has finished.
enum class RunOn { main_thread, worker, in_order };

using CommandHandler = std::function<Reply(const CallContext&, const Json& args)>;

// Reads a command's arguments in the order given; absent members fall back
// as each spec says. The result is the bridge's fault text, or nothing.
std::optional<std::string> read_command_args(std::string_view command, const Json& args,
                                             const std::vector<FieldSpec>& fields);
// A member taken as any JSON; absent and null both give null.
FieldSpec any_json(std::string_view name, Json& out);
// A string that must be one of the given names.
FieldSpec one_of(std::string_view name, std::string& out, std::vector<std::string_view> names);

class Dispatcher {
 public:
  // post_to_main hands a job to the main thread (queued, never inline).
  Dispatcher(std::function<void(Job)> post_to_main, size_t workers);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void add(std::string name, RunOn where, CommandHandler handler);
  bool knows(std::string_view name) const;

  // Runs one call. `reply` gets the envelope exactly once, on the main thread
  // (for main-thread commands before dispatch returns).
  void dispatch(const CallContext& context, std::string_view message, std::function<void(std::string)> reply);

  // Finishes queued worker calls and joins the pool; later worker calls are
  // answered with a fault.
  void stop();

 private:
  struct Entry {
    RunOn where;
    CommandHandler handler;
  };
  struct Task {
    Job job;
    bool in_order = false;
  };
  void worker_body();
  // Under the queue's lock: moves the first task that may start now into
  // `task` (an in_order task only while no other one runs).
  bool take_runnable(Task& task);

  std::map<std::string, Entry, std::less<>> commands_;
  std::function<void(Job)> post_to_main_;
  // The pool's shared queue: its lock and wake-up guard `queue_`,
  // `in_order_running_` and `closing_`.
  StopSignal queue_signal_;
  std::deque<Task> queue_;
  bool in_order_running_ = false;
  bool closing_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace tw
