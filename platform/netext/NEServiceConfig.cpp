/*
 * Builds the service's settings from the environment, where an unset or empty variable gives its
 * default. NEGroupNamed turns the group text into an id, trying a decimal number first and the
 * group database second.
 */
#include "netext/NEServiceConfig.h"

#include <grp.h>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace {

std::string environment(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

NEServiceConfig NEServiceConfig::fromEnvironment() {
  NEServiceConfig config;
  config.socketPath = NEControlSocketPath();
  config.group = NEGroupNamed(environment("TARVO_NE_CONTROL_GROUP", kNEDefaultControlGroup));
  config.providerClassName = environment("TARVO_NE_PROVIDER_CLASS", "");
  return config;
}

std::string NEControlSocketPath() { return environment("TARVO_NE_CONTROL_SOCKET", kNEDefaultControlSocketPath); }

std::optional<gid_t> NEGroupNamed(std::string_view nameOrId) {
  if (nameOrId.empty()) return std::nullopt;
  gid_t id = 0;
  auto [end, error] = std::from_chars(nameOrId.data(), nameOrId.data() + nameOrId.size(), id);
  // Only a parse that consumes the whole text counts: "100" is an id, while "100x" goes on to the
  // name lookup.
  if (error == std::errc() && end == nameOrId.data() + nameOrId.size()) return id;

  const std::string name(nameOrId);
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  // getgrnam_r reports ERANGE when the buffer is too small; the buffer doubles up to 1 MiB, after
  // which the lookup yields nothing.
  while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return std::nullopt;
  return found->gr_gid;
}
