// PlatformEnv: what the module host asks of the platform: which platform this
// is, where the data folder is and whether a permission is granted. The host
// owns the question; the application hands it the system's answers
// (platform/basics/platform_env.h), tests a fake with the answers they need.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/manifest.h"

namespace tw {

// Only Granted counts as granted; the host treats the two others alike.
enum class PermissionStatus { Granted, Denied, Unknown };

class PlatformEnv {
 public:
  virtual ~PlatformEnv() = default;
  // The platform id the manifests list; this edition is always macos.
  virtual Platform platform() const = 0;
  virtual std::filesystem::path data_dir() const = 0;
  virtual PermissionStatus permission_status(Permission permission) const = 0;
};

// Answers set by the test; every permission is Unknown until set.
class FakePlatformEnv : public PlatformEnv {
 public:
  explicit FakePlatformEnv(std::filesystem::path data_dir, Platform platform = Platform::macos)
      : data_dir_(std::move(data_dir)), platform_(platform) {}

  Platform platform() const override;
  std::filesystem::path data_dir() const override;
  PermissionStatus permission_status(Permission permission) const override;

  void set_platform(Platform platform);
  void set_permission(Permission permission, PermissionStatus status);
  // How often permission_status was asked.
  int permission_probes() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path data_dir_;
  Platform platform_;
  std::map<Permission, PermissionStatus> permissions_;
  mutable int probes_ = 0;
};

}  // namespace tw
