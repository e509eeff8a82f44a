// Capture probes for tests: the devices and apps the test set, counted.
#pragma once

#include <mutex>

#include "platform/media/capture_probes.h"

namespace tw {

class FakeCaptureProbes final : public CaptureProbes {
 public:
  void set(std::vector<CaptureDevice> devices, std::vector<App> apps = {}) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
    apps_ = std::move(apps);
  }
  std::vector<CaptureDevice> capture_devices() const override {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  std::vector<App> microphone_apps() const override {
    std::lock_guard lock(mutex_);
    ++app_calls_;
    return apps_;
  }
  int app_calls() const {
    std::lock_guard lock(mutex_);
    return app_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CaptureDevice> devices_;
  std::vector<App> apps_;
  mutable int app_calls_ = 0;
};

}  // namespace tw
