/*
 * Tests the compiler and evaluator of code requirements. Texts in the language compile to a
 * requirement whose text() is one canonical form. Texts outside the language fail with
 * errSecRequirementSyntax and a reason that names the offset where they leave it, and nesting past
 * kMaxRequirementNesting fails the same way. Compiled requirements are evaluated with
 * isSatisfiedBy against hand-built CodeFacts, whose chain lists certificates leaf first, and
 * namedExtensions reports which chain position each extension clause names.
 */
#include <gtest/gtest.h>

#include <string>

#include "security/RequirementParser.h"
#include "security/SecRequirement.h"

namespace {

// The tunnel's requirement shape.
constexpr char kRequirement[] =
    "anchor apple generic and identifier \"com.example.app\" and (certificate "
    "leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ "
    "and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate leaf[subject.OU] = "
    "\"TEAMA00001\")";

// The canonical form drops comments, collapses whitespace and removes spaces around a certificate
// index and parentheses that change nothing, e.g. "((identifier "a"))" becomes "identifier "a"",
// but it keeps "(a or b) and c" because "and" binds tighter.
TEST(RequirementCompile, TextsOfTheLanguageCompileToTheirCanonicalForm) {
  struct Case {
    const char* text;
    const char* canonical;
  } cases[] = {
      {kRequirement,
       "anchor apple generic and identifier \"com.example.app\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] "
       "or certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and "
       "certificate leaf[subject.OU] = \"TEAMA00001\")"},
      {"  anchor\tapple\ngeneric  ", "anchor apple generic"},
      {"identifier \"a\\\"b\\\\c\"", "identifier \"a\\\"b\\\\c\""},
      {"identifier \"\"", "identifier \"\""},
      {"certificate root[field.2.5]", "certificate root[field.2.5]"},
      {"certificate 0 [ subject.OU ] = \"T\"", "certificate 0[subject.OU] = \"T\""},
      {"((identifier \"a\"))", "identifier \"a\""},
      {"identifier \"a\" or identifier \"b\" and identifier \"c\"",
       "identifier \"a\" or identifier \"b\" and identifier \"c\""},
      {"(identifier \"a\" or identifier \"b\") and identifier \"c\"",
       "(identifier \"a\" or identifier \"b\") and identifier \"c\""},
      {"identifier/**/\"a\"/* or identifier \"b\" */", "identifier \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto compiled = compileRequirement(c.text);
    ASSERT_TRUE(compiled) << compiled.error().reason;
    EXPECT_EQ(compiled->text(), c.canonical);
    // The canonical text compiles back to itself, so printing is a fixed point.
    EXPECT_EQ(compileRequirement(compiled->text())->text(), c.canonical);
  }
}

TEST(RequirementCompile, TextsOutsideTheLanguageDoNotCompile) {
  const std::string deep = std::string(kMaxRequirementNesting + 1, '(') + "anchor apple generic" +
                           std::string(kMaxRequirementNesting + 1, ')');
  const std::string deepest = std::string(kMaxRequirementNesting, '(') + "anchor apple generic" +
                              std::string(kMaxRequirementNesting, ')');
  // Exactly kMaxRequirementNesting parentheses still compile, so `deep` fails only for its one
  // extra level.
  ASSERT_TRUE(compileRequirement(deepest));
  const std::string texts[] = {
      "",
      "   /* nothing */ ",
      "anchor apple",
      "anchor apple generic extra",
      "Anchor apple generic",
      "anchor trusted",
      "identifier com.example.app",
      "identifier = \"com.example.app\"",
      "identifier \"unterminated",
      "identifier \"bad \\n escape\"",
      "identifier \"a\" and",
      "and identifier \"a\"",
      "identifier \"a\" or or identifier \"b\"",
      "identifier \"a\" & identifier \"b\"",
      "!identifier \"a\"",
      "not identifier \"a\"",
      "(identifier \"a\"",
      "identifier \"a\")",
      "()",
      "certificate leaf[field.1.2.3] = \"x\"",
      "certificate leaf[subject.OU]",
      "certificate leaf[subject.CN] = \"x\"",
      "certificate leaf[field.1]",
      "certificate leaf[field.3.1]",
      "certificate leaf[field.1.02]",
      "certificate leaf[field.1..2]",
      "certificate leaf[field.1.2.]",
      "certificate leaf[field.1.2.840.113635.100.6.1.9",
      "certificate -1[field.1.2]",
      "certificate 01[field.1.2]",
      "certificate 1234567890[field.1.2]",
      "certificate intermediate[field.1.2]",
      "certificate leaf field.1.2",
      "anchor apple generic /* unterminated",
      deep,
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    SecRequirementRef requirement;
    std::string reason;
    // Every refusal gives errSecRequirementSyntax, leaves the output null and fills `reason`.
    EXPECT_EQ(SecRequirementCreateWithString(text, kSecCSDefaultFlags, &requirement, &reason), errSecRequirementSyntax);
    EXPECT_EQ(requirement, nullptr);
    EXPECT_FALSE(reason.empty());
  }
  SecRequirementRef requirement;
  // The flag value 1 is refused with errSecCodeBadFlags even though the text itself is valid.
  EXPECT_EQ(SecRequirementCreateWithString("anchor apple generic", 1, &requirement), errSecCodeBadFlags);
  EXPECT_EQ(requirement, nullptr);
}

// A refusal says where the text leaves the language: lexer, parser and
// field errors each at the offset of what is wrong.
TEST(RequirementCompile, ARefusalNamesTheOffsetAndTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"anchor apple", "offset 12: expected \"generic\""},
      {"identifier \"bad \\n escape\"", "offset 16: unknown escape in string"},
      {"(identifier \"a\"", "offset 15: expected \")\""},
      {"certificate leaf[subject.CN] = \"x\"", "offset 17: unsupported certificate field \"subject.CN\""},
      {"anchor apple generic /* unterminated", "offset 21: unterminated comment"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto compiled = compileRequirement(text);
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().status, errSecRequirementSyntax);
    EXPECT_EQ(compiled.error().reason, reason);
  }
}

// Facts of a signature as the chain check would find them.
CodeFacts developerIdFacts() {
  // The chain runs leaf first: the leaf holds extension ...6.1.13 and unit TEAMA00001, index 1
  // holds ...6.2.6, and the root holds neither; the leaf lacks ...6.1.9, so kRequirement holds
  // through its second alternative.
  CodeFacts facts;
  facts.identifier = "com.example.app";
  facts.endsAtTrustAnchor = true;
  facts.chain = {
      {{"2.5.29.19", "1.2.840.113635.100.6.1.13"}, {"1.2.840.113635.100.6.1.13"}, {"TEAMA00001"}},
      {{"2.5.29.19", "1.2.840.113635.100.6.2.6"}, {"1.2.840.113635.100.6.2.6"}, {}},
      {{"2.5.29.19"}, {}, {}},
  };
  return facts;
}

// Comparisons are exact and case-sensitive; a leaf with a second unit fails the OU clause although
// one unit matches; index 3 of a three-certificate chain is not satisfied, and neither is an empty
// value against a certificate without units.
TEST(RequirementEvaluation, ClausesPrecedenceAndPositions) {
  const CodeFacts facts = developerIdFacts();
  CodeFacts unanchored = facts;
  unanchored.endsAtTrustAnchor = false;
  CodeFacts twoUnits = facts;
  twoUnits.chain[0].organizationalUnits.push_back("TEAMB00002");

  struct Case {
    const char* text;
    const CodeFacts& facts;
    bool satisfied;
  } cases[] = {
      {kRequirement, facts, true},
      {kRequirement, unanchored, false},
      {kRequirement, twoUnits, false},
      {"identifier \"com.example.ap\"", facts, false},
      {"identifier \"com.example.app \"", facts, false},
      {"certificate leaf[subject.OU] = \"teama00001\"", facts, false},
      {"certificate 2[field.2.5.29.19]", facts, true},
      {"certificate root[field.1.2.840.113635.100.6.2.6]", facts, false},
      {"certificate 1[field.1.2.840.113635.100.6.2.6]", facts, true},
      {"certificate 3[field.2.5.29.19]", facts, false},
      {"certificate 1[subject.OU] = \"\"", facts, false},
      // "and" binds tighter: true or (false and false).
      {"identifier \"com.example.app\" or identifier \"x\" and identifier \"y\"", facts, true},
      {"(identifier \"com.example.app\" or identifier \"x\") and identifier \"y\"", facts, false},
      {"identifier \"x\" or identifier \"y\" or anchor apple generic", facts, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto compiled = compileRequirement(c.text);
    ASSERT_TRUE(compiled) << compiled.error().reason;
    EXPECT_EQ(compiled->isSatisfiedBy(c.facts), c.satisfied);
  }
}

// namedExtensions lists the field clauses in text order, and not the subject.OU clause, so
// kRequirement gives three; resolve maps a position onto a chain of the given length: leaf to 0,
// root to the length minus 1 (2 for 3), and -1 when index 1 does not fit a one-certificate chain.
TEST(RequirementEvaluation, NamedExtensionsKeepTheirPositions) {
  auto compiled = compileRequirement(kRequirement);
  ASSERT_TRUE(compiled);
  auto named = compiled->namedExtensions();
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].oid, "1.2.840.113635.100.6.1.9");
  EXPECT_EQ(named[0].certificate.resolve(3), 0);
  EXPECT_EQ(named[1].oid, "1.2.840.113635.100.6.2.6");
  EXPECT_EQ(named[1].certificate.resolve(3), 1);
  EXPECT_EQ(named[1].certificate.resolve(1), -1);
  EXPECT_EQ(compileRequirement("certificate root[field.1.2]")->namedExtensions()[0].certificate.resolve(3), 2);
}

}  // namespace
