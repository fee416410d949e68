/*
 * Turns the sample app's command-line words into SampleAppOptions, then those into tunnel network
 * settings. parseSampleAppOptions only collects text and numbers; makeTunnelSettings parses each
 * address and route with parsePrefix, sorts them by family, and builds IPv4 settings with dotted
 * masks and IPv6 settings with prefix lengths. Every error comes back as the string alternative of
 * the variant, the first one found.
 */
#include "SampleAppOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>

#include "foundation/NSArray.h"
#include "foundation/NSNumber.h"
#include "netext/NEDNSSettings.h"
#include "netext/NEIPv4Settings.h"
#include "netext/NEIPv6Settings.h"

const char kSampleAppUsage[] =
    "usage: sample-app [options]\n"
    "Starts a tunnel through the tunnel helper, receives its descriptor on /tmp/TarvoNE.socket\n"
    "and answers ICMP and ICMPv6 echo requests on it until stopped.\n"
    "  --address A/P      an address of the tunnel interface, IPv4 or IPv6 (repeatable)\n"
    "  --route N/P        a route through the tunnel, IPv4 or IPv6 (repeatable)\n"
    "  --dns IP           a DNS server (repeatable)\n"
    "  --mtu N            the interface's MTU\n"
    "  --pid N            claim process id N instead of this process's (for tests)\n"
    "  --pid-text TEXT    send the process id as the text TEXT (for tests)\n"
    "  --tunnel-file F    send the bytes of file F as the tunnel settings (for tests)\n"
    "  --no-bind          do not bind /tmp/TarvoNE.socket (for tests)\n"
    "  --help             this text\n";

namespace {

template <class Int>
std::optional<Int> parseInteger(const std::string& text) {
  Int value{};
  // from_chars must consume the whole text: "12x", "", " 12" and "+12" are refused, and a value
  // out of Int's range reports an error.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Prefix {
  int family;
  std::string address;
  unsigned length;
};

// The address stays as text because the settings take strings; the bytes only prove it parses.
std::optional<Prefix> parsePrefix(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Prefix prefix{AF_INET, text.substr(0, slash), 0};
  unsigned char bytes[16];
  // IPv4 is tried first, then IPv6; text that is neither is refused.
  if (inet_pton(AF_INET, prefix.address.c_str(), bytes) != 1) {
    if (inet_pton(AF_INET6, prefix.address.c_str(), bytes) != 1) return std::nullopt;
    prefix.family = AF_INET6;
  }
  auto length = parseInteger<unsigned>(text.substr(slash + 1));
  if (!length || *length > (prefix.family == AF_INET ? 32u : 128u)) return std::nullopt;
  prefix.length = *length;
  return prefix;
}

Ref<NSString> subnetMask(unsigned length) {
  const uint32_t mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
  in_addr address{htonl(mask)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof text);
  return NSString::fromUTF8Lossy(text);
}

}  // namespace

std::variant<SampleAppOptions, std::string> parseSampleAppOptions(const std::vector<std::string>& arguments) {
  SampleAppOptions options;
  // Only --help and --no-bind take no value; every other flag consumes the next word even if it
  // looks like a flag, and --help does not stop later errors.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (flag == "--help") {
      options.help = true;
      continue;
    }
    if (flag == "--no-bind") {
      options.bind = false;
      continue;
    }
    if (i + 1 >= arguments.size()) return "missing value for " + flag;
    const std::string& value = arguments[++i];
    if (flag == "--address") {
      options.addresses.push_back(value);
    } else if (flag == "--route") {
      options.routes.push_back(value);
    } else if (flag == "--dns") {
      options.dnsServers.push_back(value);
    } else if (flag == "--mtu") {
      // "1500x" is refused; 0 parses and is kept.
      options.mtu = parseInteger<uint32_t>(value);
      if (!options.mtu) return "bad MTU: " + value;
    } else if (flag == "--pid") {
      options.pid = parseInteger<int32_t>(value);
      if (!options.pid) return "bad pid: " + value;
    } else if (flag == "--pid-text") {
      options.pidText = value;
    } else if (flag == "--tunnel-file") {
      options.tunnelFile = value;
    } else {
      return "unknown option: " + flag;
    }
  }
  return options;
}

std::variant<Ref<NEPacketTunnelNetworkSettings>, std::string> makeTunnelSettings(const SampleAppOptions& options) {
  auto v4Addresses = NSMutableArray::create(), v4Masks = NSMutableArray::create();
  auto v6Addresses = NSMutableArray::create(), v6Lengths = NSMutableArray::create();
  auto v4Routes = NSMutableArray::create(), v6Routes = NSMutableArray::create();
  for (const std::string& text : options.addresses) {
    auto prefix = parsePrefix(text);
    if (!prefix) return "bad address: " + text;
    if (prefix->family == AF_INET) {
      v4Addresses->addObject(NSString::fromUTF8Lossy(prefix->address));
      v4Masks->addObject(subnetMask(prefix->length));
    } else {
      v6Addresses->addObject(NSString::fromUTF8Lossy(prefix->address));
      v6Lengths->addObject(NSNumber::numberWithInt(static_cast<int32_t>(prefix->length)));
    }
  }
  for (const std::string& text : options.routes) {
    auto prefix = parsePrefix(text);
    if (!prefix) return "bad route: " + text;
    auto destination = NSString::fromUTF8Lossy(prefix->address);
    if (prefix->family == AF_INET) {
      v4Routes->addObject(NEIPv4Route::create(destination, subnetMask(prefix->length)));
    } else {
      v6Routes->addObject(NEIPv6Route::create(destination, NSNumber::numberWithInt(static_cast<int32_t>(prefix->length))));
    }
  }

  auto settings = NEPacketTunnelNetworkSettings::create("127.0.0.1"_ns);
  // Mask and length arrays line up by index with the address arrays; routes of a family without an
  // address of that family are refused.
  if (v4Addresses->count() > 0) {
    auto ipv4 = NEIPv4Settings::create(v4Addresses, v4Masks);
    // Included routes are set even when the list is empty.
    ipv4->setIncludedRoutes(v4Routes);
    settings->setIPv4Settings(ipv4);
  } else if (v4Routes->count() > 0) {
    return std::string("an IPv4 route needs an IPv4 address");
  }
  if (v6Addresses->count() > 0) {
    auto ipv6 = NEIPv6Settings::create(v6Addresses, v6Lengths);
    ipv6->setIncludedRoutes(v6Routes);
    settings->setIPv6Settings(ipv6);
  } else if (v6Routes->count() > 0) {
    return std::string("an IPv6 route needs an IPv6 address");
  }
  if (!options.dnsServers.empty()) {
    auto servers = NSMutableArray::create();
    for (const std::string& server : options.dnsServers) servers->addObject(NSString::fromUTF8Lossy(server));
    settings->setDNSSettings(NEDNSSettings::create(servers));
  }
  // The MTU is set only when --mtu was given.
  if (options.mtu) settings->setMTU(NSNumber::numberWithLongLong(*options.mtu));
  return settings;
}
