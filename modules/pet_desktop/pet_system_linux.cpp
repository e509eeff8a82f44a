/*
 * Reads the machine's state on Linux and hands it to the pet through the PetProbes interface.
 * Thermal zones come from sysfs and inhibitor locks from logind over the system bus; both are read
 * afresh on each call and then judged by the pure functions of pet_system.h. Pointer, idle time,
 * processor and window questions are passed on to system_probes(). Nothing is cached in the
 * object.
 */
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "modules/pet_desktop/pet_system.h"
#include "platform/disk/places.h"
#include "platform/probes/probes.h"

namespace tw {

namespace {

std::optional<double> read_number(const std::filesystem::path& path) {
  std::ifstream in(path);
  double v = 0;
  // A file that cannot be opened fails here too, so missing and non-numeric content both give
  // nullopt.
  if (!(in >> v)) return std::nullopt;
  return v;
}

std::vector<ThermalZone> read_thermal_zones() {
  std::vector<ThermalZone> zones;
  std::error_code ec;
  // With the error code, a directory that cannot be opened yields no entries instead of throwing,
  // and hot() then answers false.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/thermal", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("thermal_zone")) continue;
    auto temp = read_number(entry.path() / "temp");
    if (!temp) continue;
    ThermalZone zone;
    zone.temp = *temp;
    for (int i = 0; i < 32; ++i) {
      auto base = entry.path() / ("trip_point_" + std::to_string(i));
      std::ifstream type_in(base.string() + "_type");
      std::string type;
      // Trip points are taken as numbered from 0 without gaps, so the first missing type file ends
      // the search.
      if (!(type_in >> type)) break;
      // A trip whose temperature cannot be read is left out, but the search goes on to the next
      // number.
      if (auto t = read_number(base.string() + "_temp")) zone.trips.push_back({type, *t});
    }
    zones.push_back(std::move(zone));
  }
  return zones;
}

std::vector<Inhibitor> read_inhibitors() {
  std::vector<Inhibitor> out;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return out;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "ListInhibitors", &error, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") > 0) {
    const char *what, *who, *why, *mode;
    uint32_t uid, pid;
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
      // The strings point into the reply, so they are copied into std::string here, before the
      // reply is released below.
      out.push_back({what, mode, pid});
    }
  }
  // Reached after a failed call as well; reply is then still null, which the unref accepts.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

class SystemPetProbes final : public PetProbes {
 public:
  std::optional<double> idle_seconds() override { return system_probes().idle_seconds(); }
  std::optional<CpuTicks> cpu_ticks() override { return system_probes().cpu_ticks(); }
  bool hot() override { return thermal_hot(read_thermal_zones()); }
  std::optional<Rect> fullscreen_front_window() override { return system_probes().fullscreen_front_window(); }
  bool any_display_mirrored() override { return system_probes().any_display_mirrored(); }
  bool display_kept_awake() override {
    // Our own process id is passed so that an idle lock held by this process does not count.
    return display_kept_awake_by_other(read_inhibitors(), static_cast<uint32_t>(::getpid()));
  }
  std::optional<Point> pointer_location() override { return system_probes().pointer_location(); }
  std::optional<int> local_hour() override {
    time_t now = ::time(nullptr);
    struct tm local {};
    if (!::localtime_r(&now, &local)) return std::nullopt;
    return local.tm_hour;
  }
  std::optional<double> startup_free_ratio() override {
    auto places = places_list();
    if (places.empty()) return std::nullopt;
    auto space = volume_space(places.front().space_path.empty() ? places.front().root : places.front().space_path);
    // A total of zero would make the division below meaningless, so it counts as unknown.
    if (!space || space->total == 0) return std::nullopt;
    return double(space->available_for_user) / double(space->total);
  }
};

}  // namespace

std::shared_ptr<PetProbes> system_pet_probes() { return std::make_shared<SystemPetProbes>(); }

}  // namespace tw
