// A compiled code requirement, and what it is evaluated against.
//
// The language is this subset of the platform's requirement language:
//
//   requirement := clause { "or" clause }        "and" binds tighter than "or"
//   clause      := test { "and" test }
//   test        := "(" requirement ")"
//                | "anchor" "apple" "generic"    the chain ends at the trust anchor
//                | "identifier" STRING           the signing identifier is STRING
//                | "certificate" POSITION "[" "field." OID "]"
//                                                that certificate has the extension
//                | "certificate" POSITION "[" "subject.OU" "]" "=" STRING
//                                                its subject's one OU is STRING
//   POSITION    := "leaf" | "root" | N           N counts from the leaf (0) up
//   STRING      := '"' characters, with \" and \\ '"'
//
// Words are case-sensitive; blanks and /* comments */ separate tokens.
// Naming an extension in a requirement is also what lets a signature carry
// it marked critical at that position (see CodeFacts).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Which certificate of the chain a test looks at.
struct CertificatePosition {
  enum class Kind { kLeaf, kRoot, kIndex };
  Kind kind = Kind::kLeaf;
  uint32_t index = 0;  // for kIndex; the leaf is 0

  // The index in a chain of `chainLength` certificates, or -1 when the chain
  // has no certificate there.
  [[nodiscard]] long resolve(size_t chainLength) const;
};

struct RequirementNode {
  enum class Kind { kAnd, kOr, kAnchorGeneric, kIdentifier, kCertificateField, kCertificateSubjectOU };
  Kind kind = Kind::kAnchorGeneric;
  std::vector<RequirementNode> operands;  // kAnd, kOr: two or more
  CertificatePosition certificate;        // the certificate tests
  std::string value;                      // the identifier, the OID ("1.2.3") or the OU
};

// What is known of one certificate of a verified chain.
struct CertificateFacts {
  std::vector<std::string> extensionOids;          // dotted, every extension
  std::vector<std::string> unhandledCriticalOids;  // critical ones the verifier does not know
  std::vector<std::string> organizationalUnits;    // of the subject, in order
};

// What is known of a signature whose chain verified.
struct CodeFacts {
  std::string identifier;
  std::vector<CertificateFacts> chain;  // leaf first
  bool endsAtTrustAnchor = false;
};

// An extension that a requirement names, at one position.
struct NamedExtension {
  CertificatePosition certificate;
  std::string oid;
};

class Requirement {
 public:
  explicit Requirement(RequirementNode root) : root_(std::move(root)) {}

  const RequirementNode& root() const { return root_; }

  [[nodiscard]] bool isSatisfiedBy(const CodeFacts& facts) const;

  // Every extension a field test names, whatever branch it is in.
  std::vector<NamedExtension> namedExtensions() const;

  // The requirement in the language, with the fewest parentheses:
  // compiling it again gives the same text.
  std::string text() const;

 private:
  RequirementNode root_;
};
