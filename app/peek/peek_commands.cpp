/*
 * Registers the preview commands with the dispatcher and turns their JSON arguments into calls on
 * the shared `PeekState`. Opening and closing post a job to the main thread and block until it has
 * run or been dropped; the document command blocks in the same way on its reader. Both waits rely
 * on an object whose destructor supplies an outcome when nobody else did.
 */
#include "app/peek/peek_commands.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace tw {

namespace {

ReadError read_f64(const Json& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

// The spec holds a reference to `out`, so it must be used while that variable is alive.
FieldSpec number(std::string_view name, double& out) {
  return {name, true, [&out](const Json& v) { return read_f64(v, out); }};
}

// Runs `body` on the main thread and waits for its outcome. A job the event
// loop drops unrun (the app is closing) ends the wait too.
Status on_main_and_wait(const std::function<void(std::function<void()>)>& post, std::function<Status()> body) {
  // Shared by the waiting thread and the posted job, whichever lasts longer.
  struct Call {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<Status> result;
    void finish(std::optional<Status> r) {
      {
        std::lock_guard lock(mutex);
        // The first outcome stands. After a normal run the Finisher's destructor calls again with
        // nothing, and that call ends here.
        if (done) return;
        done = true;
        result = std::move(r);
      }
      done_cv.notify_all();
    }
  };
  // Its destruction is the signal that the job is gone, run or not, so it cannot be copied: a copy
  // would report the end too early.
  struct Finisher {
    explicit Finisher(std::shared_ptr<Call> c) : call(std::move(c)) {}
    Finisher(const Finisher&) = delete;
    ~Finisher() { call->finish(std::nullopt); }
    std::shared_ptr<Call> call;
  };
  auto call = std::make_shared<Call>();
  auto finisher = std::make_shared<Finisher>(call);
  // The job holds the Finisher by shared pointer because std::function needs a copyable callable.
  post([finisher, body = std::move(body)] { finisher->call->finish(body()); });
  // Lets go of this thread's reference. Otherwise a job dropped unrun would not destroy the
  // Finisher, and the wait below would never end.
  finisher.reset();
  // Must not be reached on the main thread, which could not run the job while it waits here.
  std::unique_lock lock(call->mutex);
  call->done_cv.wait(lock, [&] { return call->done; });
  if (call->result) return std::move(*call->result);
  return Message("error.search.preview_failed").with("detail", "the application is closing");
}

}  // namespace

ReadError read_args(const Json& args, PeekArea& area) {
  return read_record(args, "Area",
                     {number("x", area.x), number("y", area.y), number("width", area.width),
                      number("height", area.height)});
}

// The commands keep a reference to `*env.state`, so the state must outlive their last call.
void add_peek_commands(Dispatcher& d, PeekCommandsEnv env) {
  PeekState& state = *env.state;
  auto post = env.post_to_main;

  d.add("allow_preview", RunOn::in_order, [&state](const CallContext&, const Json& args) {
    std::string path;
    if (auto f = read_command_args("allow_preview", args, {field("path", path)})) return Reply::fault(*f);
    return Reply::from(state.admit(path));
  });

  d.add("peek_open", RunOn::in_order, [&state, post](const CallContext&, const Json& args) {
    std::string path, caller;
    if (auto f = read_command_args("peek_open", args, {field("path", path), field("caller", caller)})) {
      return Reply::fault(*f);
    }
    // Admission happens on the calling thread; a refused path is answered without any job for the
    // main thread.
    if (auto admitted = state.admit(path); !admitted.ok()) return Reply::from(admitted);
    return Reply::from(on_main_and_wait(post, [&state, path, caller] { return state.show_admitted(path, caller); }));
  });

  d.add("peek_close", RunOn::in_order, [&state, post](const CallContext&, const Json&) {
    (void)on_main_and_wait(post, [&state]() -> Status {
      // The outcome is discarded, so the page gets null even if the job was dropped.
      state.close();
      return {};
    });
    return Reply::value(Json(nullptr));
  });

  d.add("peek_current", RunOn::main_thread, [&state](const CallContext&, const Json&) {
    auto item = state.current();
    return item ? Reply::value(item->to_json()) : Reply::value(Json(nullptr));
  });

  d.add("peek_native", RunOn::main_thread, [](const CallContext&, const Json& args) {
    // This system draws no native preview: the area is checked and dropped.
    Json area_json;
    // The value is only captured here; its shape is checked below, where the message can name
    // `area`.
    if (auto f = read_command_args("peek_native", args, {{"area", true, [&area_json](const Json& v) -> ReadError {
                                                             area_json = v;
                                                             return std::nullopt;
                                                           }}})) {
      return Reply::fault(*f);
    }
    PeekArea area;
    if (auto e = read_args(area_json, area)) return Reply::fault("invalid arguments for peek_native: `area`: " + *e);
    return Reply::value(Json(nullptr));
  });

  // Runs on a worker because it blocks until the reader replies.
  d.add("peek_document", RunOn::worker, [&state, read = env.read_document](const CallContext&, const Json&) {
    auto path = state.current_path();
    if (!path || !read) return Reply::value(Json(nullptr));
    // A reader that drops the request unanswered still ends the wait.
    struct Answer {
      std::promise<std::string> promise;
      bool given = false;
      ~Answer() {
        if (!given) promise.set_value("null");
      }
    };
    auto answer = std::make_shared<Answer>();
    std::future<std::string> text = answer->promise.get_future();
    bool taken = read(*path, [answer](std::string json) {
      if (answer->given) return;
      answer->given = true;
      answer->promise.set_value(std::move(json));
    });
    // Leaves the callback as the holder of the promise, so that dropping it runs the destructor
    // and supplies "null".
    answer.reset();
    if (!taken) return Reply::value(Json(nullptr));
    // The reader's text is already JSON and goes out as it is.
    return Reply::raw(text.get());
  });

  d.add("peek_thumbnail", RunOn::worker, [](const CallContext&, const Json&) {
    // No thumbnails on this system.
    return Reply::value(Json(nullptr));
  });
}

}  // namespace tw
