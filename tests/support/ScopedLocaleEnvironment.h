// Sets the locale variables that decide the user's preferred languages
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) for the life of a scope, and puts
// back what the process had before.
#pragma once

#include <initializer_list>
#include <vector>

#include "support/ScopedEnvironment.h"

class ScopedLocaleEnvironment {
 public:
  using Setting = ScopedEnvironment::Setting;

  // Every locale variable not named is unset.
  explicit ScopedLocaleEnvironment(std::initializer_list<Setting> settings)
      : environment_(everyLocaleVariableUnsetThen(settings)) {}

 private:
  static std::vector<Setting> everyLocaleVariableUnsetThen(std::initializer_list<Setting> settings) {
    std::vector<Setting> all = {{"LANGUAGE", nullptr}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr}};
    all.insert(all.end(), settings.begin(), settings.end());
    return all;
  }

  ScopedEnvironment environment_;
};
