// TRSockAddrObject: one socket address as a value for the Foundation
// layer's collections. It is equal by its bytes (as many as the length byte
// says), hashes by its IP address, orders by family, address and port, copies
// itself, and describes itself as "192.168.1.10:8080", "[fe80::1%lo]:53" or,
// without a port, the address alone. IPv4 and IPv6 get all of this; another
// family is carried and compared by its bytes but has no text and no order.
#pragma once

#include <cstddef>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "kit/TRSockAddrUnion.h"

class TRSockAddrObject : public NSObject {
  NS_OBJECT_CLASS(TRSockAddrObject, NSObject)

 public:
  TRSockAddrObject(CreateKey key, const TRSockAddrUnion& addr) : NSObject(key), addr_(addr) {}

  // An object of 128 zero bytes: length 0, family 0.
  static Ref<TRSockAddrObject> create();
  // All 128 bytes of `addr`, unchanged.
  static Ref<TRSockAddrObject> objectWithAddr(const TRSockAddrUnion& addr);
  // The bytes of `addr` with the port set to 0 for IPv4 and IPv6; another
  // family keeps its bytes 2 and 3. The caller's union is not changed.
  static Ref<TRSockAddrObject> objectWithAddrIgnorePort(TRSockAddrUnion addr);

  // The platform's copying: a new, independent object with the same bytes
  // (the zone of the platform's signature is ignored, so it is left out).
  Ref<TRSockAddrObject> copyWithZone() const;

  TRSockAddrUnion addr() const { return addr_; }
  // Replaces all 128 bytes. Not to be called while another thread uses the
  // object.
  void setAddr(const TRSockAddrUnion& addr) { addr_ = addr; }

  // False unless `other` is exactly a TRSockAddrObject (not a subclass) with
  // the same length byte and the same first `length` bytes; two lengths of
  // 0 are equal whatever the rest holds.
  bool isEqual(const NSObject& other) const override;
  // The IP address only: IPv4's address word, IPv6's four address words
  // summed; 0 for another family and for a length byte that does not cover
  // the whole address (below 8 for IPv4, 24 for IPv6), since equality does
  // not look past it. Equal objects hash alike.
  std::size_t hash() const override;
  // -1, 0 or 1 as the receiver sorts before, with or after `other`: null
  // first, IPv4 before IPv6, then by address and port as numbers; scope,
  // flow information and length do not count, another family ranks alike.
  //
  //   10.0.0.2:1 < 10.0.0.10:1 < 10.0.0.10:80 < [::1]:0
  int compare(const TRSockAddrObject* other) const;
  // TR_stringWithSockAddr, with the port when it is not 0. An address of
  // another family has no text: null, which "%@" writes as "(null)".
  RefPtr<NSString> description() const override;

 private:
  TRSockAddrUnion addr_;
};

// The text of an IPv4 or IPv6 address: "192.168.1.10", "fe80::1%lo" (the
// scope's interface name when an interface has that index), with
// includePort "192.168.1.10:8080" or "[fe80::1%lo]:53". Null for another
// family or a null pointer. Reads only the family's structure (16 or 28
// bytes); the length byte is not read.
[[nodiscard]] RefPtr<NSString> TR_stringWithSockAddr(const TRSockAddrUnion* address, bool includePort);
