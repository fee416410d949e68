#include "kit/TRSockAddrObject.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "foundation/NSFormat.h"

namespace {

// Field offsets of the kit's layout (TRSockAddrUnion.h).
constexpr std::size_t kFamilyOffset = 1;
constexpr std::size_t kPortOffset = 2;
constexpr std::size_t kIPv4AddressOffset = 4;
constexpr std::size_t kIPv6AddressOffset = 8;
constexpr std::size_t kIPv6ScopeOffset = 24;

// The union read as bytes, without reading one view through another.
const unsigned char* bytesOf(const TRSockAddrUnion& addr) { return reinterpret_cast<const unsigned char*>(&addr); }

template <class Int>
Int read(const TRSockAddrUnion& addr, std::size_t offset) {
  Int value;
  std::memcpy(&value, bytesOf(addr) + offset, sizeof value);
  return value;
}

uint8_t lengthOf(const TRSockAddrUnion& addr) { return bytesOf(addr)[0]; }
uint8_t familyOf(const TRSockAddrUnion& addr) { return bytesOf(addr)[kFamilyOffset]; }
bool isIP(uint8_t family) { return family == AF_INET || family == AF_INET6; }
uint16_t hostOrderPort(const TRSockAddrUnion& addr) { return ntohs(read<uint16_t>(addr, kPortOffset)); }

int sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

Ref<TRSockAddrObject> TRSockAddrObject::create() { return objectWithAddr(TRSockAddrUnion{}); }

Ref<TRSockAddrObject> TRSockAddrObject::objectWithAddr(const TRSockAddrUnion& addr) {
  return makeRef<TRSockAddrObject>(CreateKey(), addr);
}

Ref<TRSockAddrObject> TRSockAddrObject::objectWithAddrIgnorePort(TRSockAddrUnion addr) {
  if (isIP(familyOf(addr))) {
    const uint16_t zero = 0;
    std::memcpy(reinterpret_cast<unsigned char*>(&addr) + kPortOffset, &zero, sizeof zero);
  }
  return objectWithAddr(addr);
}

Ref<TRSockAddrObject> TRSockAddrObject::copyWithZone() const { return objectWithAddr(addr_); }

bool TRSockAddrObject::isEqual(const NSObject& other) const {
  if (typeid(other) != typeid(TRSockAddrObject)) return false;
  const TRSockAddrUnion& theirs = static_cast<const TRSockAddrObject&>(other).addr_;
  const uint8_t length = lengthOf(addr_);
  if (length != lengthOf(theirs)) return false;
  if (length == 0) return true;
  // A length byte above the union's 128 bytes is not a real address; such
  // addresses compare by all 128 bytes, and nothing past them is read.
  const std::size_t compared = std::min<std::size_t>(length, sizeof(TRSockAddrUnion));
  return std::memcmp(bytesOf(addr_), bytesOf(theirs), compared) == 0;
}

std::size_t TRSockAddrObject::hash() const {
  // Equality looks only at the bytes the length byte covers, so the hash may
  // take the family and the address only when those bytes hold them all:
  // objects whose lengths stop short of the address (0 among them) are
  // equal whatever the address bytes are, and hash alike, to 0.
  const std::size_t covered = std::min<std::size_t>(lengthOf(addr_), sizeof(TRSockAddrUnion));
  switch (familyOf(addr_)) {
    case AF_INET6: {
      if (covered < kIPv6AddressOffset + 16) return 0;
      uint32_t sum = 0;  // wraps modulo 2^32
      for (std::size_t word = 0; word < 4; ++word) sum += read<uint32_t>(addr_, kIPv6AddressOffset + 4 * word);
      return sum;
    }
    case AF_INET:
      if (covered < kIPv4AddressOffset + 4) return 0;
      return read<uint32_t>(addr_, kIPv4AddressOffset);
    default:
      return 0;
  }
}

int TRSockAddrObject::compare(const TRSockAddrObject* other) const {
  if (other == this) return 0;
  if (!other) return 1;
  const TRSockAddrUnion theirs = other->addr();
  const uint8_t family = familyOf(addr_);
  if (const int byFamily = sign(family, familyOf(theirs))) return byFamily;
  if (family == AF_INET6) {
    // Byte by byte as unsigned values, which is the address as a 128-bit
    // big-endian number.
    const int byAddress = std::memcmp(bytesOf(addr_) + kIPv6AddressOffset, bytesOf(theirs) + kIPv6AddressOffset, 16);
    if (byAddress != 0) return byAddress < 0 ? -1 : 1;
    return sign(hostOrderPort(addr_), hostOrderPort(theirs));
  }
  if (family == AF_INET) {
    const uint32_t mine = ntohl(read<uint32_t>(addr_, kIPv4AddressOffset));
    if (const int byAddress = sign(mine, ntohl(read<uint32_t>(theirs, kIPv4AddressOffset)))) return byAddress;
    return sign(hostOrderPort(addr_), hostOrderPort(theirs));
  }
  return 0;
}

RefPtr<NSString> TRSockAddrObject::description() const {
  const bool includePort = isIP(familyOf(addr_)) && hostOrderPort(addr_) != 0;
  return TR_stringWithSockAddr(&addr_, includePort);
}

RefPtr<NSString> TR_stringWithSockAddr(const TRSockAddrUnion* address, bool includePort) {
  if (!address) return nullptr;
  const TRSockAddrUnion& addr = *address;
  switch (familyOf(addr)) {
    case AF_INET6: {
      char text[INET6_ADDRSTRLEN];  // 46
      if (!inet_ntop(AF_INET6, bytesOf(addr) + kIPv6AddressOffset, text, sizeof text)) return nullptr;
      Ref<NSString> withScope = NSString::fromUTF8Lossy(text);
      if (const uint32_t scope = read<uint32_t>(addr, kIPv6ScopeOffset)) {
        char name[IF_NAMESIZE];  // 16
        if (if_indextoname(scope, name)) withScope = NSStringWithFormat("%s%%%s", text, name);
      }
      if (!includePort) return withScope;
      return NSStringWithFormat("[%@]:%u", withScope, hostOrderPort(addr));
    }
    case AF_INET: {
      char text[INET_ADDRSTRLEN];  // 16
      if (!inet_ntop(AF_INET, bytesOf(addr) + kIPv4AddressOffset, text, sizeof text)) return nullptr;
      if (!includePort) return NSString::fromUTF8Lossy(text);
      return NSStringWithFormat("%s:%u", text, hostOrderPort(addr));
    }
    default:
      return nullptr;
  }
}
