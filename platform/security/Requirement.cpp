/*
 * Evaluates, inspects and prints a compiled requirement tree by recursing over its nodes. And and
 * or nodes combine their operands' results, while the leaf tests compare against the facts of a
 * verified signature. Certificate tests find their certificate through
 * CertificatePosition::resolve, which maps leaf, root or an index onto the leaf-first chain.
 * Printing inserts parentheses only where precedence needs them, so the text compiles back to the
 * same text.
 */
#include "security/Requirement.h"

#include <algorithm>

namespace {

bool evaluate(const RequirementNode& node, const CodeFacts& facts) {
  using Kind = RequirementNode::Kind;
  switch (node.kind) {
    case Kind::kAnd:
      // all_of and any_of stop at the first deciding operand; an empty list would give true for
      // and and false for or, though the parser builds these nodes only with two or more operands.
      return std::all_of(node.operands.begin(), node.operands.end(),
                         [&](const RequirementNode& operand) { return evaluate(operand, facts); });
    case Kind::kOr:
      return std::any_of(node.operands.begin(), node.operands.end(),
                         [&](const RequirementNode& operand) { return evaluate(operand, facts); });
    case Kind::kAnchorGeneric:
      return facts.endsAtTrustAnchor;
    case Kind::kIdentifier:
      return facts.identifier == node.value;
    case Kind::kCertificateField:
    case Kind::kCertificateSubjectOU: {
      long index = node.certificate.resolve(facts.chain.size());
      // A position outside the chain fails the test instead of indexing past it: index 3 in a
      // two-certificate chain resolves to -1.
      if (index < 0) return false;
      const CertificateFacts& certificate = facts.chain[static_cast<size_t>(index)];
      if (node.kind == Kind::kCertificateField) {
        const auto& oids = certificate.extensionOids;
        return std::find(oids.begin(), oids.end(), node.value) != oids.end();
      }
      // Exactly one OU is required: a subject with two OUs fails even when one of them equals the
      // value.
      return certificate.organizationalUnits.size() == 1 && certificate.organizationalUnits[0] == node.value;
    }
  }
  // Reached only for a kind value outside the enum.
  return false;
}

void collectExtensions(const RequirementNode& node, std::vector<NamedExtension>& named) {
  // Depth-first and left to right, so the list follows the order of the tests in the text;
  // duplicates are kept.
  if (node.kind == RequirementNode::Kind::kCertificateField) named.push_back({node.certificate, node.value});
  for (const auto& operand : node.operands) collectExtensions(operand, named);
}

std::string quoted(const std::string& value) {
  std::string text = "\"";
  for (char c : value) {
    // Only quote and backslash are escaped, the two escapes the lexer accepts: the value ab"c
    // becomes "ab\"c".
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text + "\"";
}

std::string positionText(const CertificatePosition& position) {
  switch (position.kind) {
    case CertificatePosition::Kind::kLeaf: return "leaf";
    case CertificatePosition::Kind::kRoot: return "root";
    // Written as plain decimal, which positionOf reads back: index 2 prints as 2.
    case CertificatePosition::Kind::kIndex: return std::to_string(position.index);
  }
  return {};
}

void write(const RequirementNode& node, std::string& text) {
  using Kind = RequirementNode::Kind;
  switch (node.kind) {
    case Kind::kAnd:
    case Kind::kOr: {
      const bool isAnd = node.kind == Kind::kAnd;
      for (size_t i = 0; i < node.operands.size(); ++i) {
        if (i > 0) text += isAnd ? " and " : " or ";
        // Only an "or" inside an "and" needs its parentheses.
        const bool parenthesise = isAnd && node.operands[i].kind == Kind::kOr;
        // An and inside an or, or a node nested in one of its own kind, is written bare; compiling
        // it again may flatten it into one node but prints the same text.
        if (parenthesise) text += "(";
        write(node.operands[i], text);
        if (parenthesise) text += ")";
      }
      return;
    }
    case Kind::kAnchorGeneric:
      text += "anchor apple generic";
      return;
    case Kind::kIdentifier:
      text += "identifier " + quoted(node.value);
      return;
    case Kind::kCertificateField:
      // The OID goes out unquoted because the parser reads field.OID as a single word.
      text += "certificate " + positionText(node.certificate) + "[field." + node.value + "]";
      return;
    case Kind::kCertificateSubjectOU:
      text += "certificate " + positionText(node.certificate) + "[subject.OU] = " + quoted(node.value);
      return;
  }
}

}  // namespace

long CertificatePosition::resolve(size_t chainLength) const {
  // An empty chain has neither leaf nor root, so every position resolves to -1.
  if (chainLength == 0) return -1;
  switch (kind) {
    case Kind::kLeaf: return 0;
    // The root is the last entry of the leaf-first chain: a chain of 3 gives index 2.
    case Kind::kRoot: return static_cast<long>(chainLength - 1);
    // Index 2 in a chain of 2 is past the root and gives -1.
    case Kind::kIndex: return index < chainLength ? static_cast<long>(index) : -1;
  }
  return -1;
}

bool Requirement::isSatisfiedBy(const CodeFacts& facts) const { return evaluate(root_, facts); }

std::vector<NamedExtension> Requirement::namedExtensions() const {
  std::vector<NamedExtension> named;
  collectExtensions(root_, named);
  return named;
}

std::string Requirement::text() const {
  std::string text;
  write(root_, text);
  return text;
}
