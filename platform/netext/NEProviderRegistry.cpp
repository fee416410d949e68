#include "netext/NEProviderRegistry.h"

#include <map>
#include <mutex>

#include "base/NoDestructor.h"

namespace {

struct Registry {
  std::mutex lock;  // registrars run before main, lookups later on any thread
  std::map<std::string, NEProviderFactory, std::less<>> factories;
};

// Made on first use, so registrars in any file may run before it would
// otherwise have been constructed; never destroyed, as it serves the whole
// process.
Registry& registry() {
  static NoDestructor<Registry> instance;
  return *instance;
}

}  // namespace

NEProviderRegistrar::NEProviderRegistrar(std::string_view className, NEProviderFactory factory, void (*loadHook)()) {
  {
    Registry& known = registry();
    std::lock_guard lock(known.lock);
    known.factories.insert_or_assign(std::string(className), std::move(factory));
  }
  if (loadHook) loadHook();
}

std::optional<NEProviderFactory> NEProviderFactoryNamed(std::string_view className) {
  Registry& known = registry();
  std::lock_guard lock(known.lock);
  auto found = known.factories.find(className);
  if (found == known.factories.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> NERegisteredProviderClassNames() {
  Registry& known = registry();
  std::lock_guard lock(known.lock);
  std::vector<std::string> names;
  for (const auto& [name, factory] : known.factories) names.push_back(name);
  return names;
}
