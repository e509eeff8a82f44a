// Building blocks for modules: every module holds its parsed manifest and
// lends it out; the simplest ones hold nothing else but a running flag.
#pragma once

#include <atomic>

#include "core/module.h"

namespace tw {

// A module whose record begins with its manifest.
class ManifestModule : public Module {
 public:
  explicit ManifestModule(ModuleManifest manifest) : manifest_(std::move(manifest)) {}
  const ModuleManifest& manifest() const override { return manifest_; }

 protected:
  const ModuleManifest manifest_;
};

// The record of modules that keep only their manifest and a running flag:
// start sets the flag and succeeds, stop clears it.
class RunningFlagModule : public ManifestModule {
 public:
  using ManifestModule::ManifestModule;
  Status start(const ModuleContext& context) override {
    running_ = true;
    return {};
  }
  void stop() override { running_ = false; }
  bool running() const { return running_; }

 protected:
  std::atomic<bool> running_{false};
};

}  // namespace tw
