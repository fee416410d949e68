// The DNS side of a tunnel's network settings: the servers to ask, the
// domains to append to short names, and the domains whose queries go to
// these servers ("" stands for every domain). Objects are configured by one
// thread and then handed over; they take no lock.
#pragma once

#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSObject.h"
#include "tun/TunConfig.h"

class NEDNSSettings final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(NEDNSSettings, NSObject)

 public:
  NEDNSSettings(CreateKey key, Ref<NSArray> servers) : NSObject(key), servers_(std::move(servers)) {}

  // Server address texts, IPv4 or IPv6.
  static Ref<NEDNSSettings> create(Ref<NSArray> servers);

  const Ref<NSArray>& servers() const { return servers_; }
  // Lists of domain-name texts; null for none.
  const RefPtr<NSArray>& searchDomains() const { return searchDomains_; }
  void setSearchDomains(RefPtr<NSArray> domains) { searchDomains_ = std::move(domains); }
  const RefPtr<NSArray>& matchDomains() const { return matchDomains_; }
  void setMatchDomains(RefPtr<NSArray> domains) { matchDomains_ = std::move(domains); }

  // Adds servers and domains to the configuration; false, with the reason,
  // when there is no server or a value is not valid.
  bool appendTo(TunConfig& config, std::string* problem = nullptr) const;

  void encodeWithCoder(NSCoder& coder) const override;
  static RefPtr<NEDNSSettings> initWithCoder(NSCoder& coder);

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return servers_->hash(); }

 private:
  Ref<NSArray> servers_;
  RefPtr<NSArray> searchDomains_;
  RefPtr<NSArray> matchDomains_;
};
