// Dialogs for tests: records what was asked and answers from a script. An
// answer given beforehand is delivered at once; otherwise the request waits
// until the test answers it, as a user would.
#pragma once

#include <deque>
#include <mutex>

#include "platform/dialogs/dialogs.h"

namespace tw {

class ScriptedDialogs final : public Dialogs {
 public:
  struct Asked {
    bool folder = true;
    FolderDialogOptions folder_options;
    FileDialogOptions file_options;
  };

  // The answer for the next request (none: the user cancels).
  void script(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
  }
  // Answers the oldest request still open; false when none is.
  bool answer(std::optional<std::string> answer) {
    Done done;
    {
      std::lock_guard lock(mutex_);
      if (open_.empty()) return false;
      done = std::move(open_.front());
      open_.pop_front();
    }
    done(std::move(answer));
    return true;
  }
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  void pick_folder(const FolderDialogOptions& options, Done done) override {
    request(Asked{true, options, {}}, std::move(done));
  }
  void pick_file(const FileDialogOptions& options, Done done) override {
    request(Asked{false, {}, options}, std::move(done));
  }

 private:
  void request(Asked asked, Done done) {
    std::optional<std::optional<std::string>> scripted;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(std::move(asked));
      if (!script_.empty()) {
        scripted = std::move(script_.front());
        script_.pop_front();
      } else {
        open_.push_back(std::move(done));
        return;
      }
    }
    done(std::move(*scripted));
  }

  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> script_;
  std::deque<Done> open_;
  std::vector<Asked> asked_;
};

}  // namespace tw
