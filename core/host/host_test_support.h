// Helpers for host tests: a temporary data folder and a scriptable module.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/module.h"

namespace tw::testing {

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() / ("tw-host-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  auto text = read_file(p);
  return text.ok() ? *text : "<missing>";
}
inline void put(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// A manifest with the given id, on both platforms, enabled by default.
inline ModuleManifest manifest_for(std::string id) {
  ModuleManifest m;
  m.id = std::move(id);
  m.name_key = "n";
  m.description_key = "d";
  m.platforms = {Platform::windows, Platform::macos};
  m.default_enabled = true;
  return m;
}

// A module that records what the host does to it.
class FakeModule : public Module {
 public:
  FakeModule(ModuleManifest manifest, std::shared_ptr<std::vector<std::string>> log)
      : manifest_(std::move(manifest)), log_(std::move(log)) {}

  const ModuleManifest& manifest() const override { return manifest_; }
  Status start(const ModuleContext& context) override {
    std::string line = manifest_.id + " start";
    for (const auto& [k, v] : context.toggles) line += " " + k + "=" + (v ? "1" : "0");
    for (const auto& [k, v] : context.choices) line += " " + k + "=" + v;
    log_->push_back(line);
    context_ = context;
    if (fail_with) return *fail_with;
    return {};
  }
  void stop() override { log_->push_back(manifest_.id + " stop"); }
  void on_toggle(const std::string& id, bool value) override {
    log_->push_back(manifest_.id + " toggle " + id + "=" + (value ? "1" : "0"));
    if (on_tell) on_tell();
  }
  void on_choice(const std::string& id, const std::string& value) override {
    log_->push_back(manifest_.id + " choice " + id + "=" + value);
    if (on_tell) on_tell();
  }
  // Accepts "custom:..." for every choice.
  bool accepts_choice(const std::string& id, const std::string& value) const override {
    return value.rfind("custom:", 0) == 0;
  }
  Result<Json> call(const std::string& method, Json args) override {
    log_->push_back(manifest_.id + " call " + method);
    if (method == "unknown") return unknown_method(manifest_.id, method);
    return Json{{"method", method}, {"args", std::move(args)}};
  }

  std::optional<Message> fail_with;  // what start returns
  std::function<void()> on_tell;     // runs inside on_toggle / on_choice
  ModuleContext context_;            // of the last start

 private:
  ModuleManifest manifest_;
  std::shared_ptr<std::vector<std::string>> log_;
};

}  // namespace tw::testing
