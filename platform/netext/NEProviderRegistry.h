// How provider classes make themselves known to the framework before main.
//
// A provider's source file defines one registrar object at namespace scope;
// its constructor runs while the program loads (the analogue of a class
// load hook), records the class's name and factory, and then runs the
// class's optional load-time hook, on the main thread, before main:
//
//   const NEProviderRegistrar kRegistrar =
//       NEProviderRegistrar::forClass<PacketTunnelProvider>(&PacketTunnelProvider::load);
//
// The registrar must live in a file that the program links (an object file
// of the executable, not an unreferenced member of a static library, which
// the linker would leave out).
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netext/NEPacketTunnelProvider.h"

using NEProviderFactory = std::function<Ref<NEPacketTunnelProvider>()>;

class NEProviderRegistrar {
 public:
  // Registers the class (a later registration of the same name replaces the
  // earlier one), then runs loadHook when there is one.
  NEProviderRegistrar(std::string_view className, NEProviderFactory factory, void (*loadHook)() = nullptr);

  // For a class T with a `static Ref<T> create()` factory.
  template <class T>
    requires std::derived_from<T, NEPacketTunnelProvider>
  static NEProviderRegistrar forClass(void (*loadHook)() = nullptr) {
    return NEProviderRegistrar(T::kClassName, [] { return Ref<NEPacketTunnelProvider>(T::create()); }, loadHook);
  }

  NEProviderRegistrar(const NEProviderRegistrar&) = delete;
  NEProviderRegistrar& operator=(const NEProviderRegistrar&) = delete;
};

// The factory of a registered class; nothing when no class has that name.
std::optional<NEProviderFactory> NEProviderFactoryNamed(std::string_view className);
// The names of every registered class, sorted.
std::vector<std::string> NERegisteredProviderClassNames();
