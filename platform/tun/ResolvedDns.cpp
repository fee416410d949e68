/*
 * Applies a tunnel link's DNS servers and domains through systemd-resolved over the system D-Bus.
 * applyLinkDns opens the bus and checks that resolved owns its name. It then sends SetLinkDNS and
 * SetLinkDomains through callManager, which puts the link index first and lets a callback append
 * the remaining arguments. Each call is sent only when the config has something for it, and the
 * first failure stops the rest.
 */
#include "tun/ResolvedDns.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace {

struct BusUnref {
  // Queued messages are flushed before the connection closes when the bus goes out of scope.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";

// The failure of a bus call: resolved's own message when it gave one.
ErrnoError failure(int error, const sd_bus_error& busError, const char* what) {
  std::string text = what;
  if (sd_bus_error_is_set(&busError)) text += std::string(" (") + busError.message + ")";
  // sd-bus reports negative errno values; the sign is flipped so that ErrnoError holds a positive
  // errno.
  return ErrnoError{-error, text};
}

// Builds and sends one call to resolved's manager; `fill` appends the
// arguments after the link index.
template <class Fill>
Status callManager(sd_bus* bus, const char* method, int ifindex, Fill fill) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kManager, method);
  // The message is wrapped before r is checked, so it is released on every path.
  Message call(raw);
  if (r >= 0) r = sd_bus_message_append(call.get(), "i", ifindex);
  if (r >= 0) r = fill(call.get());
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // Each step runs only if every step before it succeeded, so the first negative r is the one
  // reported. A timeout of 0 leaves the sd-bus default.
  if (r >= 0) r = sd_bus_call(bus, call.get(), 0, &error, nullptr);
  Status outcome = r >= 0 ? Status(Ok{}) : Status(failure(r, error, method));
  // The error is freed only after failure() has copied its message into the text.
  sd_bus_error_free(&error);
  return outcome;
}

int appendServers(sd_bus_message* call, const std::vector<TunPrefix>& servers) {
  // The signature is a(iay): one struct per server, holding its address family and its raw address
  // bytes (for example AF_INET and 4 bytes).
  int r = sd_bus_message_open_container(call, 'a', "(iay)");
  for (const TunPrefix& server : servers) {
    // After a failure no more servers are appended, and the closing of the array below is skipped
    // so the error is returned.
    if (r < 0) break;
    r = sd_bus_message_open_container(call, 'r', "iay");
    if (r >= 0) r = sd_bus_message_append(call, "i", server.family());
    if (r >= 0) r = sd_bus_message_append_array(call, 'y', server.address().data(), server.addressLength());
    if (r >= 0) r = sd_bus_message_close_container(call);
  }
  return r < 0 ? r : sd_bus_message_close_container(call);
}

int appendDomains(sd_bus_message* call, const TunConfig& config) {
  int r = sd_bus_message_open_container(call, 'a', "(sb)");
  for (const std::string& domain : config.searchDomains) {
    // The boolean marks a routing-only domain. Search domains are sent with 0 and match domains
    // with 1, all in the one array.
    if (r >= 0) r = sd_bus_message_append(call, "(sb)", domain.c_str(), 0);
  }
  for (const std::string& domain : config.matchDomains) {
    if (r >= 0) r = sd_bus_message_append(call, "(sb)", domain.c_str(), 1);
  }
  return r < 0 ? r : sd_bus_message_close_container(call);
}

// Whether resolved owns its name on the bus now; asking this way does not
// start it.
bool resolvedRuns(sd_bus* bus) {
  sd_bus_message* raw = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // NameHasOwner is asked of the bus daemon itself, so the query does not start resolved. Any
  // failure of the call or of reading its reply counts as not running.
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &error, &raw, "s", kService);
  Message reply(raw);
  sd_bus_error_free(&error);
  int owned = 0;
  if (r >= 0) r = sd_bus_message_read(reply.get(), "b", &owned);
  return r >= 0 && owned != 0;
}

}  // namespace

Status applyLinkDns(int ifindex, const TunConfig& config) {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  Bus bus(raw);
  if (r < 0) return ErrnoError{-r, "no system bus"};
  if (!resolvedRuns(bus.get())) return ErrnoError{ESRCH, "systemd-resolved is not running"};

  // Servers are sent first. If SetLinkDNS fails, the domains are not sent.
  if (!config.dnsServers.empty()) {
    Status servers = callManager(bus.get(), "SetLinkDNS", ifindex,
                                 [&](sd_bus_message* call) { return appendServers(call, config.dnsServers); });
    if (!servers) return servers;
  }
  if (!config.searchDomains.empty() || !config.matchDomains.empty()) {
    return callManager(bus.get(), "SetLinkDomains", ifindex,
                       [&](sd_bus_message* call) { return appendDomains(call, config); });
  }
  return Ok{};
}
