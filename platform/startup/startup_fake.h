// A scripted StartupSource for tests: fixed jobs, a queue of login-item
// outcomes, every prompt recorded, and an optional hold so a test can keep a
// read waiting while it acts.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/startup/startup_source.h"

namespace tw {

class FakeStartupSource : public StartupSource {
 public:
  void set_jobs(std::vector<AutostartItem> jobs);
  // The next reads answer these in turn; with none left, a read fails.
  void push_outcome(LoginItemsOutcome outcome);
  std::vector<std::string> prompts() const;
  // The language of every listing of the login items, in order.
  std::vector<std::string> languages() const;
  size_t job_listings() const;

  // While held, reads wait (after recording their prompt) until released or
  // stopped.
  void hold();
  void release();
  void wait_reads(size_t n) const;

  std::vector<AutostartItem> launchd_jobs() override;
  LoginItemsOutcome read_background_dump(const std::string& prompt, std::string_view language,
                                         const std::atomic<bool>& stop) override;
  std::optional<std::vector<BackgroundTaskRecord>> login_records(std::string_view language) override;
  int64_t current_uid() const override { return uid; }
  std::optional<std::string> home() const override { return home_folder; }

  int64_t uid = 501;
  std::optional<std::string> home_folder = "/home/user";

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<AutostartItem> jobs_;
  std::deque<LoginItemsOutcome> outcomes_;
  std::vector<std::string> prompts_;
  std::vector<std::string> languages_;
  size_t listings_ = 0;
  bool held_ = false;
};

}  // namespace tw
