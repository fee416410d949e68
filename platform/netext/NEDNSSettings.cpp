/*
 * Holds a tunnel's DNS settings as arrays of texts (servers, search domains, match domains) and
 * turns them into an NEDNSInterfacePart. check parses each server as an IPv4 or IPv6 address and
 * checks each domain, stopping at the first bad entry. Decoding from a coder runs check and keeps
 * its result in decoded_, which interfacePart returns from then on; settings made with create are
 * checked again on each interfacePart call. Encoding, description and equality use the raw arrays
 * only.
 */
#include "netext/NEDNSSettings.h"

#include "foundation/NSFormat.h"
#include "foundation/NSString.h"
#include "netext/NESettingsValues.h"

namespace {

constexpr std::string_view kServersKey = "servers";
constexpr std::string_view kSearchDomainsKey = "searchDomains";
constexpr std::string_view kMatchDomainsKey = "matchDomains";

NESettingsResult<std::vector<std::string>> checkedDomains(const NSArray* list, bool emptyMeansAll) {
  auto domains = NEMembersOfClass<NSString>(list, "DNS domains must be a list of at most 1024 texts");
  if (!domains) return domains.error();
  std::vector<std::string> checked;
  for (const NSString* domain : *domains) {
    // Only match domains may hold an empty text, kept as an empty string; every search domain must
    // be a domain name.
    const bool valid = NEIsValidDomainName(domain->view()) || (emptyMeansAll && domain->length() == 0);
    if (!valid) return NERefusal("DNS domain " + NEQuoted(domain->view()) + " is not a domain name");
    checked.push_back(domain->UTF8String());
  }
  return checked;
}

// A server's address as a full-length prefix.
NESettingsResult<TunPrefix> serverAddress(const NSString& server) {
  Result<TunPrefix> address = ErrnoError{EINVAL, "not an IP address"};
  if (auto v4 = NEParseIPv4Address(server.view())) {
    address = TunPrefix::make(AF_INET, *v4, 32);
  } else if (auto v6 = NEParseIPv6Address(server.view())) {
    address = TunPrefix::make(AF_INET6, *v6, 128);
  }
  if (!address) return NERefusal("DNS server " + NEQuoted(server.view()) + " is not an IP address");
  return address.value();
}

}  // namespace

Ref<NEDNSSettings> NEDNSSettings::create(Ref<NSArray> servers) {
  return makeRef<NEDNSSettings>(CreateKey(), std::move(servers));
}

NESettingsResult<NEDNSInterfacePart> NEDNSSettings::interfacePart() const {
  if (decoded_) return *decoded_;
  return check();
}

NESettingsResult<NEDNSInterfacePart> NEDNSSettings::check() const {
  auto servers = NEMembersOfClass<NSString>(servers_.get(), "DNS servers must be a list of at most 1024 texts");
  if (!servers) return servers.error();
  // At least one server is required.
  if (servers->empty()) return NERefusal("DNS settings name no server");
  NEDNSInterfacePart part;
  for (const NSString* server : *servers) {
    auto address = serverAddress(*server);
    if (!address) return address.error();
    part.servers.push_back(address.value());
  }
  auto search = checkedDomains(searchDomains_.get(), false);
  if (!search) return search.error();
  part.searchDomains = std::move(search).value();
  auto match = checkedDomains(matchDomains_.get(), true);
  if (!match) return match.error();
  part.matchDomains = std::move(match).value();
  return part;
}

void NEDNSSettings::encodeWithCoder(NSCoder& coder) const {
  coder.encodeObject(servers_.get(), kServersKey);
  coder.encodeObject(searchDomains_.get(), kSearchDomainsKey);
  coder.encodeObject(matchDomains_.get(), kMatchDomainsKey);
}

RefPtr<NEDNSSettings> NEDNSSettings::initWithCoder(NSCoder& coder) {
  auto servers = coder.decodeArrayOfObjectsOfClass<NSString>(kServersKey);
  auto search = coder.decodeArrayOfObjectsOfClass<NSString>(kSearchDomainsKey);
  auto match = coder.decodeArrayOfObjectsOfClass<NSString>(kMatchDomainsKey);
  // A missing server list fails the decoding, while the search and match lists go to their setters
  // as decoded.
  if (coder.hasFailed() || !servers) {
    coder.failWithError();
    return nullptr;
  }
  auto settings = create(Ref<NSArray>::adopt(servers));
  settings->setSearchDomains(std::move(search));
  settings->setMatchDomains(std::move(match));
  // Decoded settings are checked at once, so a coder holding bad addresses or domains fails
  // instead of yielding settings that interfacePart would refuse later.
  auto checked = settings->check();
  if (!checked) {
    coder.failWithError();
    return nullptr;
  }
  // Caches the parsed part so interfacePart need not check again; only decoded settings get this
  // cache.
  settings->decoded_ = std::move(checked).value();
  return settings;
}

RefPtr<NSString> NEDNSSettings::description() const {
  return NSStringWithFormat("{servers = %@, searchDomains = %@, matchDomains = %@}", servers_, searchDomains_,
                            matchDomains_);
}

bool NEDNSSettings::isEqual(const NSObject& other) const {
  const auto* settings = dynamic_cast<const NEDNSSettings*>(&other);
  const NSObjectEqual equal;
  // Compares the three arrays, not the cached part, so settings made with create and decoded ones
  // are equal when their texts match.
  return settings && equal(settings->servers_.get(), servers_.get()) &&
         equal(settings->searchDomains_.get(), searchDomains_.get()) &&
         equal(settings->matchDomains_.get(), matchDomains_.get());
}
