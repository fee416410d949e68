// The requirement compiler on any text: it compiles or refuses with a
// reason, never half; what compiles prints a canonical text that compiles
// to itself, and is evaluated without trouble against facts that name every
// extension it asks for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "security/RequirementParser.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto compiled = compileRequirement(text);
  if (!compiled) {
    require(compiled.error().status == errSecRequirementSyntax);
    require(!compiled.error().reason.empty());
    return 0;
  }
  const std::string canonical = compiled->text();
  auto again = compileRequirement(canonical);
  require(again.ok());
  require(again->text() == canonical);

  CodeFacts facts;
  facts.identifier = "com.example.app";
  facts.endsAtTrustAnchor = true;
  facts.chain.resize(3);
  for (const auto& named : compiled->namedExtensions()) {
    long index = named.certificate.resolve(facts.chain.size());
    require(index >= -1 && index < static_cast<long>(facts.chain.size()));
    if (index >= 0) facts.chain[static_cast<size_t>(index)].extensionOids.push_back(named.oid);
  }
  // The same facts give the same answer through the canonical text.
  require(compiled->isSatisfiedBy(facts) == again->isSatisfiedBy(facts));
  return 0;
}
