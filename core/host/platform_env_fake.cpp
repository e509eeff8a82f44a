/*
 * Answers the host's platform questions from values held in memory: the setters store them and the
 * getters hand out copies. One mutex covers both sides, so a test may change an answer while
 * another thread asks.
 */
#include "core/host/platform_env.h"

namespace tw {

Platform FakePlatformEnv::platform() const {
  std::lock_guard lock(mutex_);
  return platform_;
}

std::filesystem::path FakePlatformEnv::data_dir() const {
  std::lock_guard lock(mutex_);
  return data_dir_;
}

PermissionStatus FakePlatformEnv::permission_status(Permission permission) const {
  std::lock_guard lock(mutex_);
  // Counted before the lookup, so a question about a permission nobody set counts too.
  ++probes_;
  auto it = permissions_.find(permission);
  return it == permissions_.end() ? PermissionStatus::Unknown : it->second;
}

void FakePlatformEnv::set_platform(Platform platform) {
  std::lock_guard lock(mutex_);
  platform_ = platform;
}

void FakePlatformEnv::set_permission(Permission permission, PermissionStatus status) {
  std::lock_guard lock(mutex_);
  permissions_[permission] = status;
}

int FakePlatformEnv::permission_probes() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

}  // namespace tw
