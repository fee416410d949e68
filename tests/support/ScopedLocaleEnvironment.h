// Sets the locale variables that decide the user's preferred languages
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) for the life of a scope, and puts
// back what the process had before.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedLocaleEnvironment {
 public:
  struct Setting {
    const char* name;
    const char* value;  // null unsets the variable
  };

  // Every locale variable not named is unset.
  explicit ScopedLocaleEnvironment(std::initializer_list<Setting> settings) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& setting : settings) {
      if (setting.value) setenv(setting.name, setting.value, 1);
    }
  }
  ScopedLocaleEnvironment(const ScopedLocaleEnvironment&) = delete;
  ScopedLocaleEnvironment& operator=(const ScopedLocaleEnvironment&) = delete;

  ~ScopedLocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};
