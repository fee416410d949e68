// The DNS side of a tunnel's network settings: the servers to ask, the
// domains to append to short names, and the domains whose queries go to
// these servers ("" stands for every domain). Objects are configured by one
// thread and then handed over; they take no lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSObject.h"
#include "netext/NESettingsValues.h"
#include "tun/TunConfig.h"

// The servers and domains the settings give the interface, checked.
struct NEDNSInterfacePart {
  std::vector<TunPrefix> servers;  // full-length prefixes
  std::vector<std::string> searchDomains;
  std::vector<std::string> matchDomains;
};

class NEDNSSettings final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(NEDNSSettings, NSObject)

 public:
  NEDNSSettings(CreateKey key, Ref<NSArray> servers) : NSObject(key), servers_(std::move(servers)) {}

  // Server address texts, IPv4 or IPv6.
  static Ref<NEDNSSettings> create(Ref<NSArray> servers);

  const Ref<NSArray>& servers() const { return servers_; }
  // Lists of domain-name texts; null for none.
  const RefPtr<NSArray>& searchDomains() const { return searchDomains_; }
  void setSearchDomains(RefPtr<NSArray> domains) {
    searchDomains_ = std::move(domains);
    decoded_.reset();
  }
  const RefPtr<NSArray>& matchDomains() const { return matchDomains_; }
  void setMatchDomains(RefPtr<NSArray> domains) {
    matchDomains_ = std::move(domains);
    decoded_.reset();
  }

  // The servers and domains, checked; or why there is no server or a value
  // is not valid. Decoded settings were checked when they were decoded.
  NESettingsResult<NEDNSInterfacePart> interfacePart() const;

  void encodeWithCoder(NSCoder& coder) const override;
  static RefPtr<NEDNSSettings> initWithCoder(NSCoder& coder);

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return servers_->hash(); }

 private:
  NESettingsResult<NEDNSInterfacePart> check() const;

  Ref<NSArray> servers_;
  RefPtr<NSArray> searchDomains_;
  RefPtr<NSArray> matchDomains_;
  std::optional<NEDNSInterfacePart> decoded_;  // the checked values of decoded settings
};
