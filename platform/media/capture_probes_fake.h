// Capture probes for tests: the devices and apps the test set, counted.
#pragma once

#include <mutex>

#include "platform/media/capture_probes.h"

namespace tw {

// One mutex guards all the state, so a test can change the answers while the code under test asks
// from another thread.
class FakeCaptureProbes final : public CaptureProbes {
 public:
  // Replaces both lists; leaving out apps empties the earlier ones. The reasons given to
  // set_unseen() stay as they were.
  void set(std::vector<CaptureDevice> devices, std::vector<App> apps = {}) {
    std::lock_guard lock(mutex_);
    look_.devices = std::move(devices);
    apps_ = std::move(apps);
  }
  // What could not be looked at, by reason (none: it could).
  void set_unseen(std::optional<std::string> camera, std::optional<std::string> microphone) {
    std::lock_guard lock(mutex_);
    look_.camera_unseen = std::move(camera);
    look_.microphone_unseen = std::move(microphone);
  }
  CaptureLook look() const override {
    std::lock_guard lock(mutex_);
    return look_;
  }
  // Counts each call, so a test can tell how often the apps were asked for; look() is not counted.
  std::vector<App> microphone_apps() const override {
    std::lock_guard lock(mutex_);
    ++app_calls_;
    return apps_;
  }
  int app_calls() const {
    std::lock_guard lock(mutex_);
    return app_calls_;
  }
  // Watches held now.
  int watches() const {
    std::lock_guard lock(mutex_);
    return watches_;
  }
  std::unique_ptr<CaptureWatch> watch() const override {
    struct Held final : CaptureWatch {
      // Two live handles make watches() return 2, and dropping one brings it back to 1. A handle
      // refers to the probes, so it must not outlive them.
      explicit Held(const FakeCaptureProbes& p) : probes(p) { probes.count_watch(1); }
      ~Held() override { probes.count_watch(-1); }
      const FakeCaptureProbes& probes;
    };
    return std::make_unique<Held>(*this);
  }

 private:
  void count_watch(int delta) const {
    std::lock_guard lock(mutex_);
    watches_ += delta;
  }

  mutable std::mutex mutex_;
  CaptureLook look_;
  std::vector<App> apps_;
  // Mutable because the const methods update the counts.
  mutable int app_calls_ = 0;
  mutable int watches_ = 0;
};

}  // namespace tw
