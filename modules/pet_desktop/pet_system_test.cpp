/*
 * Checks the two pure decisions with hand-made zones and locks, so no sysfs or system bus is
 * needed.
 */
#include "modules/pet_desktop/pet_system.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(PetSystem, HotWhenAZoneReachesAThrottlingTrip) {
  // At 45000 this zone is past its "active" trip of 40000 but below "passive" at 90000, so it must
  // not count as hot.
  ThermalZone cool{45000, {{"active", 40000}, {"passive", 90000}, {"critical", 105000}}};
  ThermalZone throttling{91000, {{"passive", 90000}, {"critical", 105000}}};
  ThermalZone fan_only{70000, {{"active", 60000}}};
  EXPECT_FALSE(thermal_hot({}));
  EXPECT_FALSE(thermal_hot({cool, fan_only}));
  // One hot zone is enough, even when a cool one comes first.
  EXPECT_TRUE(thermal_hot({cool, throttling}));
  EXPECT_TRUE(thermal_hot({{106000, {{"critical", 105000}}}}));
  EXPECT_FALSE(thermal_hot({{50000, {{"hot", 0}}}}));  // an unset trip point
}

TEST(PetSystem, DisplayKeptAwakeByAnotherProgramsIdleLock) {
  const uint32_t self = 100;
  EXPECT_FALSE(display_kept_awake_by_other({}, self));
  EXPECT_TRUE(display_kept_awake_by_other({{"idle", "block", 200}}, self));
  EXPECT_TRUE(display_kept_awake_by_other({{"sleep:idle", "block", 200}}, self));
  EXPECT_FALSE(display_kept_awake_by_other({{"idle", "block", self}}, self));  // our own keep-awake
  EXPECT_FALSE(display_kept_awake_by_other({{"sleep", "block", 200}}, self));
  EXPECT_FALSE(display_kept_awake_by_other({{"idle", "delay", 200}}, self));
  // "idler" only begins with "idle", so this fails if entries are matched by prefix or substring.
  EXPECT_FALSE(display_kept_awake_by_other({{"handle-lid-switch:idler", "block", 200}}, self));
}

}  // namespace
}  // namespace tw
