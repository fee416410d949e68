#include "netext/NEDNSSettings.h"

#include "foundation/NSFormat.h"
#include "foundation/NSString.h"
#include "netext/NESettingsValues.h"

namespace {

constexpr std::string_view kServersKey = "servers";
constexpr std::string_view kSearchDomainsKey = "searchDomains";
constexpr std::string_view kMatchDomainsKey = "matchDomains";

bool appendDomains(const NSArray* list, bool emptyMeansAll, std::vector<std::string>& out, std::string* problem) {
  auto domains = NEMembersOfClass<NSString>(list);
  if (!domains) return NERefuse(problem, "DNS domains must be a list of at most 1024 texts");
  for (const NSString* domain : *domains) {
    const bool valid = NEIsValidDomainName(domain->view()) || (emptyMeansAll && domain->length() == 0);
    if (!valid) return NERefuse(problem, "DNS domain " + NEQuoted(domain->view()) + " is not a domain name");
    out.push_back(domain->UTF8String());
  }
  return true;
}

}  // namespace

Ref<NEDNSSettings> NEDNSSettings::create(Ref<NSArray> servers) {
  return makeRef<NEDNSSettings>(CreateKey(), std::move(servers));
}

bool NEDNSSettings::appendTo(TunConfig& config, std::string* problem) const {
  auto servers = NEMembersOfClass<NSString>(servers_.get());
  if (!servers) return NERefuse(problem, "DNS servers must be a list of at most 1024 texts");
  if (servers->empty()) return NERefuse(problem, "DNS settings name no server");
  for (const NSString* server : *servers) {
    TunPrefix address;
    if (auto v4 = NEParseIPv4Address(server->view())) {
      address.family = AF_INET;
      std::copy(v4->begin(), v4->end(), address.address.begin());
      address.prefixLength = 32;
    } else if (auto v6 = NEParseIPv6Address(server->view())) {
      address.family = AF_INET6;
      address.address = *v6;
      address.prefixLength = 128;
    } else {
      return NERefuse(problem, "DNS server " + NEQuoted(server->view()) + " is not an IP address");
    }
    config.dnsServers.push_back(address);
  }
  return appendDomains(searchDomains_.get(), false, config.searchDomains, problem) &&
         appendDomains(matchDomains_.get(), true, config.matchDomains, problem);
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
  if (coder.hasFailed() || !servers) {
    coder.failWithError();
    return nullptr;
  }
  auto settings = create(Ref<NSArray>::adopt(servers));
  settings->setSearchDomains(std::move(search));
  settings->setMatchDomains(std::move(match));
  TunConfig scratch;
  if (!settings->appendTo(scratch)) {
    coder.failWithError();
    return nullptr;
  }
  return settings;
}

RefPtr<NSString> NEDNSSettings::description() const {
  return NSStringWithFormat("{servers = %@, searchDomains = %@, matchDomains = %@}", servers_, searchDomains_,
                            matchDomains_);
}

bool NEDNSSettings::isEqual(const NSObject& other) const {
  const auto* settings = dynamic_cast<const NEDNSSettings*>(&other);
  const NSObjectEqual equal;
  return settings && equal(settings->servers_.get(), servers_.get()) &&
         equal(settings->searchDomains_.get(), searchDomains_.get()) &&
         equal(settings->matchDomains_.get(), matchDomains_.get());
}
