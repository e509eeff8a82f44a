/*
 * Stands in for the real source and answers from what a test has set, under one mutex, since the
 * test and the code it drives may be on different threads. A test can call hold, start a read,
 * call wait_reads until the prompt has arrived, act, and then release.
 */
#include "platform/startup/startup_fake.h"

namespace tw {

void FakeStartupSource::set_jobs(std::vector<AutostartItem> jobs) {
  std::lock_guard lock(mu_);
  jobs_ = std::move(jobs);
}

void FakeStartupSource::push_outcome(LoginItemsOutcome outcome) {
  std::lock_guard lock(mu_);
  outcomes_.push_back(std::move(outcome));
}

std::vector<std::string> FakeStartupSource::prompts() const {
  std::lock_guard lock(mu_);
  return prompts_;
}

std::vector<std::string> FakeStartupSource::languages() const {
  std::lock_guard lock(mu_);
  return languages_;
}

// Notes the language but offers no records.
std::optional<std::vector<BackgroundTaskRecord>> FakeStartupSource::login_records(std::string_view language) {
  std::lock_guard lock(mu_);
  languages_.emplace_back(language);
  return std::nullopt;
}

size_t FakeStartupSource::job_listings() const {
  std::lock_guard lock(mu_);
  return listings_;
}

void FakeStartupSource::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void FakeStartupSource::release() {
  std::lock_guard lock(mu_);
  held_ = false;
  cv_.notify_all();
}

void FakeStartupSource::wait_reads(size_t n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return prompts_.size() >= n; });
}

std::vector<AutostartItem> FakeStartupSource::launchd_jobs() {
  std::lock_guard lock(mu_);
  ++listings_;
  return jobs_;
}

LoginItemsOutcome FakeStartupSource::read_background_dump(const std::string& prompt, std::string_view,
                                                          const std::atomic<bool>& stop) {
  std::unique_lock lock(mu_);
  prompts_.push_back(prompt);
  // Wakes wait_reads, which counts prompts, before this read starts to wait itself. Nothing
  // signals the condition when stop is set, so the held loop looks again each 10 ms.
  cv_.notify_all();
  while (held_ && !stop) cv_.wait_for(lock, std::chrono::milliseconds(10));
  // A stopped read takes no outcome from the queue; the next read gets it.
  if (stop) return login_items_error("stopped");
  if (outcomes_.empty()) return login_items_error("no scripted outcome");
  LoginItemsOutcome out = std::move(outcomes_.front());
  outcomes_.pop_front();
  return out;
}

}  // namespace tw
