// Sets or unsets environment variables for the life of a scope, and puts
// back what the process had before.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class ScopedEnvironment {
 public:
  struct Setting {
    const char* name;
    const char* value;  // null unsets the variable
  };

  // Applied in order, so a later setting of the same name wins.
  explicit ScopedEnvironment(std::span<const Setting> settings) {
    for (const auto& setting : settings) {
      const char* old = std::getenv(setting.name);
      saved_.emplace_back(setting.name, old ? std::optional<std::string>(old) : std::nullopt);
      if (setting.value) {
        setenv(setting.name, setting.value, 1);
      } else {
        unsetenv(setting.name);
      }
    }
  }
  explicit ScopedEnvironment(std::initializer_list<Setting> settings)
      : ScopedEnvironment(std::span<const Setting>(settings.begin(), settings.size())) {}
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
