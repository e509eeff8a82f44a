#include "platform/basics/basics.h"
#include "platform/basics/platform_env.h"

namespace tw {

namespace {

class LinuxPlatformEnv : public PlatformEnv {
 public:
  Platform platform() const override { return Platform::macos; }
  std::filesystem::path data_dir() const override { return tw::data_dir(); }
  // The permissions the manifests can name (elevated helpers, full disk
  // access) have no counterpart here, so none can be probed.
  PermissionStatus permission_status(Permission) const override { return PermissionStatus::Unknown; }
};

}  // namespace

std::shared_ptr<PlatformEnv> make_platform_env() { return std::make_shared<LinuxPlatformEnv>(); }

}  // namespace tw
