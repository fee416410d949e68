// Where and for whom the framework serves its control socket, and which
// provider class it runs. A service reads it from the environment; clients
// read the socket path the same way, so both sides agree.
//
//   TARVO_NE_CONTROL_SOCKET  the socket's path   (default "/run/tarvo/ne-control.sock")
//   TARVO_NE_CONTROL_GROUP   a group name or id whose members may connect
//                            besides root       (default "tarvo"; when no such
//                            group exists, only root may connect)
//   TARVO_NE_PROVIDER_CLASS  the provider class to run (default: the only
//                            registered one)
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kNEDefaultControlSocketPath = "/run/tarvo/ne-control.sock";
inline constexpr std::string_view kNEDefaultControlGroup = "tarvo";

struct NEServiceConfig {
  std::string socketPath{kNEDefaultControlSocketPath};
  // The group that owns the socket (mode 0660) and whose members, besides
  // root, may use it; none: root only.
  std::optional<gid_t> group;
  // Empty: the only registered provider class.
  std::string providerClassName;
  // How long a client may take to send a whole request, after connecting
  // or once a request has begun; it is disconnected after that.
  std::chrono::milliseconds requestTimeLimit = std::chrono::seconds(10);

  static NEServiceConfig fromEnvironment();
};

// The control socket's path as the environment sets it, or the default.
std::string NEControlSocketPath();
// A group by name or by decimal id; nothing when there is no such group.
std::optional<gid_t> NEGroupNamed(std::string_view nameOrId);
