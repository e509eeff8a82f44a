// A preview panel and a main-loop timer for tests: the test decides when
// the panel closes and when the timer's half second has passed.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/quicklook/quick_look.h"

namespace tw {

class FakePreviewPanel : public PreviewPanel {
 public:
  void show(const std::string& path, std::function<void(Status)> done) override {
    if (!refuse_.empty()) {
      done(Message("error.search.preview_failed").with("detail", refuse_));
      return;
    }
    shown.push_back(path);
    visible = true;
    done({});
  }
  void query_visible(std::function<void(bool)> done) override {
    ++visibility_queries;
    done(visible);
  }
  void release() override { ++releases; }

  // Every later show fails with this detail (empty: shows succeed).
  void refuse(std::string detail) { refuse_ = std::move(detail); }

  std::vector<std::string> shown;
  bool visible = false;
  int visibility_queries = 0;
  int releases = 0;

 private:
  std::string refuse_;
};

// Collects the timer's jobs; tick() runs those due now, as half a second
// passing would.
class ManualTimer {
 public:
  MainTimer timer() {
    return [this](std::chrono::milliseconds, std::function<void()> job) { jobs_.push_back(std::move(job)); };
  }
  void tick() {
    auto due = std::move(jobs_);
    jobs_.clear();
    for (auto& job : due) job();
  }
  size_t pending() const { return jobs_.size(); }

 private:
  std::deque<std::function<void()>> jobs_;
};

}  // namespace tw
