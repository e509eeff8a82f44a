// The preview window's commands for the pages: allow_preview, peek_open,
// peek_close, peek_current, peek_native, peek_document and peek_thumbnail.
// The shown check takes the host's lock, so it runs on the dispatcher's pool;
// the window work of an opening or a close is handed to the main thread and
// waited for, so openings and closes take effect in the order they arrived.
#pragma once

#include <functional>
#include <string>

#include "app/ipc/dispatcher.h"
#include "app/peek/peek_state.h"

namespace tw {

// The rectangle the preview page keeps for a native preview: an object with
// the four members (others ignored) or an array of exactly four numbers.
struct PeekArea {
  double x = 0, y = 0, width = 0, height = 0;
};
ReadError read_args(const Json& args, PeekArea& area);

struct PeekCommandsEnv {
  PeekState* state = nullptr;
  // Queues a job to the main thread, never running it inline.
  std::function<void(std::function<void()>)> post_to_main;
  // Reads the Office text of a file off the calling thread and replies once,
  // on any thread, with the JSON text or "null". False when it takes no more
  // work now (the caller then answers null).
  std::function<bool(const std::string& path, std::function<void(std::string)> reply)> read_document;
};

void add_peek_commands(Dispatcher& d, PeekCommandsEnv env);

}  // namespace tw
