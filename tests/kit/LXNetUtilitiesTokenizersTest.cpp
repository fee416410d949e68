#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/LXNetUtilities.h"
#include "kit/StringTestSupport.h"

namespace {

using Fields = std::optional<std::vector<std::u16string>>;  // nullopt: a null result

struct SplitCase {
  std::u16string_view text;
  std::u16string_view separator;
  uint64_t expected;
  Fields fields;
};

using Splitter = RefPtr<NSArray> (*)(const RefPtr<NSString>&, const RefPtr<NSString>&, uint64_t, LXSequenceWalk);

Fields fieldsOf(const RefPtr<NSArray>& array) {
  if (!array) return std::nullopt;
  std::vector<std::u16string> fields;
  for (const Ref<NSObject>& field : *array) fields.push_back(dynamicRefCast<NSString>(field)->units());
  return fields;
}

std::string describe(const Fields& fields) {
  if (!fields) return "null";
  std::string text;
  for (const auto& field : *fields) text += "«" + utf8(ns(field)) + "» ";
  return text;
}

// Runs every case through the splitter with both ways of finding sequence
// boundaries.
void expectSplits(Splitter splitter, const std::vector<SplitCase>& cases) {
  for (const auto& c : cases) {
    for (const LXSequenceWalk walk : {LXSequenceWalk::kFast, LXSequenceWalk::kBreakIteratorOnly}) {
      SCOPED_TRACE("«" + utf8(ns(c.text)) + "» at «" + utf8(ns(c.separator)) + "» N=" + std::to_string(c.expected) +
                   (walk == LXSequenceWalk::kFast ? " fast" : " iterator"));
      EXPECT_EQ(describe(fieldsOf(splitter(ns(c.text), ns(c.separator), c.expected, walk))), describe(c.fields));
    }
  }
}

TEST(LXNetUtilitiesTokenizers, QuoteSplitterTable) {
  expectSplits(trimmedComponentsSeparatedByString, {
      {u"a, b ,c", u",", 0, {{u"a", u"b", u"c"}}},
      {u"a,,b", u",", 0, {{u"a", u"", u"b"}}},
      {u",a", u",", 0, {{u"", u"a"}}},
      {u"a,b,", u",", 0, {{u"a", u"b"}}},
      {u"   ", u",", 0, {{}}},
      {u"   ", u",", 1, {{u""}}},
      {u"   ", u" ", 0, {{u"", u"", u""}}},
      {u"a  ", u" ", 0, {{u"a", u""}}},
      {u" a b", u" ", 0, {{u"", u"a", u"b"}}},
      {u"\"a b\" c", u" ", 0, {{u"a b", u"c"}}},
      {u"x=1, y=2", u", ", 0, {{u"x=1", u"y=2"}}},
      {u"a,\"b,c\",d", u",", 0, {{u"a", u"b,c", u"d"}}},
      {u"a,'b,c',d", u",", 0, {{u"a", u"b,c", u"d"}}},
      {u"ab\"c,d\"e,f", u",", 0, {{u"ab\"c,d\"e", u"f"}}},
      {u"ab'c,d'e,f", u",", 0, {{u"ab'c", u"d'e", u"f"}}},
      {u"\"a\" x,b", u",", 0, {{u"\"a\" x", u"b"}}},
      {u"\"a\"\"b\"", u",", 0, {{u"a\"\"b"}}},
      {u"a,\"b,c", u",", 0, {{u"a", u"\"b,c"}}},
      {u"a,b,c", u",", 2, {{u"a", u"b,c"}}},
      {u"a, \"b,c\"", u",", 2, {{u"a", u"b,c"}}},
      {u"a,\"b\",c", u",", 2, {{u"a", u"\"b\",c"}}},
      {u"k = \"v w\"", u"=", 2, {{u"k", u"v w"}}},
      {u"a,", u",", 2, std::nullopt},
      {u"a, ", u",", 2, {{u"a", u""}}},
      {u"a", u",", 2, std::nullopt},
      {u"a,b", u",", 3, std::nullopt},
      {u"a,b", u",", 1, {{u"a,b"}}},
      {u"", u",", 0, std::nullopt},
      {u"", u",", 2, std::nullopt},
  });
}

TEST(LXNetUtilitiesTokenizers, ParenthesisSplitterTable) {
  expectSplits(trimmedComponentsSeparatedByStringAllowParentheses, {
      {u"(a)", u",", 0, {{u"a"}}},
      {u"( a ),b", u",", 0, {{u"a", u"b"}}},
      {u"(a)x", u",", 0, {{u"(a)x"}}},
      {u"x(a)y", u",", 0, {{u"(xa)y"}}},
      {u"(a) x", u",", 0, {{u"(a )x"}}},
      {u"(a)(b)", u",", 0, {{u"(a)(b)"}}},
      {u"a()b", u",", 0, {{u"(a)b"}}},
      {u"f(a,b),c", u",", 0, {{u"fa,b", u"c"}}},
      {u"(a(b)c),d", u",", 0, {{u"a(b)c", u"d"}}},
      {u"((a))", u",", 0, {{u"(a)"}}},
      {u"a(b)c(d)e", u",", 0, {{u"((ab)cd)e"}}},
      {u"(a,b", u",", 0, {{u"a,b"}}},
      {u"(", u",", 0, {{u""}}},
      {u"a),b", u",", 0, {{u"a)", u"b"}}},
      {u"\"a,b\",c", u",", 0, {{u"\"a", u"b\"", u"c"}}},
      {u"x (a b) y", u" ", 0, {{u"x", u"a b", u"y"}}},
      {u"a,\"b,c\"", u",", 2, {{u"a", u"b,c"}}},
      {u"a,'b'", u",", 2, {{u"a", u"'b'"}}},
      {u"a, (b, c)", u",", 2, {{u"a", u"(b, c)"}}},
      {u"(a,b)", u",", 1, {{u"(a,b)"}}},
      {u"", u",", 0, std::nullopt},
  });
}

// Each group after text encloses the whole field so far; every field starts
// without open parentheses of its own, and what is trimmed is the whole
// enclosed field.
TEST(LXNetUtilitiesTokenizers, ParenthesisSplitterEnclosesTheWholeFieldSoFar) {
  expectSplits(trimmedComponentsSeparatedByStringAllowParentheses, {
      {u"a(b)c(d)e,x(y)z", u",", 0, {{u"((ab)cd)e", u"(xy)z"}}},
      {u"a(b)c,(d)", u",", 0, {{u"(ab)c", u"d"}}},
      {u"a(b)c(d)", u",", 0, {{u"(ab)cd"}}},
      {u"()()()x", u",", 0, {{u"(()())x"}}},  // "(" after a group is ordinary text
      {u"\t(a)b (c)d", u" ", 0, {{u"(\ta)b", u"(c)d"}}},
      {u" (a) \t(b) ", u",", 0, {{u"(a \t)(b)"}}},
      {u"a(b(c)d)e(f)g", u",", 0, {{u"((ab(c)d)ef)g"}}},
  });

  // Many groups in one field: «a(b)» k times gives k − 1 opening
  // parentheses, «ab», and k − 1 times «)ab».
  constexpr std::size_t kGroups = 20000;
  std::u16string text;
  std::u16string expected(kGroups - 1, u'(');
  expected += u"ab";
  for (std::size_t i = 0; i < kGroups; ++i) text += u"a(b)";
  for (std::size_t i = 1; i < kGroups; ++i) expected += u")ab";
  expectSplits(trimmedComponentsSeparatedByStringAllowParentheses, {{text, u",", 0, {{expected}}}});
}

// Beyond the two tables: whole sequences, blank separators, the rest rule's
// text taken uninterpreted, and the separators without a first unit.
TEST(LXNetUtilitiesTokenizers, SequencesSeparatorsAndTheRest) {
  const std::vector<SplitCase> both = {
      // A separator with a combining mark is one sequence: it cuts, and the
      // mark is dropped with it.
      {u"a,\u0301b", u",", 0, {{u"a", u"b"}}},
      {u"ax\u0301b", u"x", 0, {{u"a", u"b"}}},
      // A separator unit that starts a longer sequence elsewhere: the
      // letter with its mark is not the bare letter's sequence.
      {u"\U0001F600,\U0001F44D\U0001F3FD", u",", 0, {{u"\U0001F600", u"\U0001F44D\U0001F3FD"}}},
      {u"a\r\n,b", u",", 0, {{u"a", u"b"}}},
      // A tab separator: a space is then an ordinary character before a field.
      {u"a\t b\t\tc", u"\t", 0, {{u"a", u"b", u"", u"c"}}},
      {u"a\u3000b", u"\u3000", 0, {{u"a", u"b"}}},
      // The rest is taken as it stands, quotes and parentheses included.
      {u"a, (b, \"c,d\")", u",", 2, {{u"a", u"(b, \"c,d\")"}}},
      {u"a, 'b' , \"c\"", u",", 2, {{u"a", u"'b' , \"c\""}}},
      {u"a,b,c", u",", 1, {{u"a,b,c"}}},
  };
  expectSplits(trimmedComponentsSeparatedByString, both);
  expectSplits(trimmedComponentsSeparatedByStringAllowParentheses, both);
  expectSplits(trimmedComponentsSeparatedByStringAllowParentheses, {
      {u"a,\"b(c)\"", u",", 2, {{u"a", u"b(c)"}}},
      {u"a,(b,\"c\")", u",", 2, {{u"a", u"(b,\"c\")"}}},
      {u"a,\"(b\"", u",", 0, {{u"a", u"\"b\""}}},
  });

  // No first unit: only U+0000 cuts.
  const RefPtr<NSString> withZero = ns(std::u16string_view(u"a\0b,c", 5));
  for (const RefPtr<NSString>& separator : {RefPtr<NSString>(), ns(u"")}) {
    EXPECT_EQ(describe(fieldsOf(trimmedComponentsSeparatedByString(withZero, separator, 0))), describe({{u"a", u"b,c"}}));
  }
  EXPECT_EQ(trimmedComponentsSeparatedByString(nullptr, ns(u","), 0), nullptr);
  EXPECT_EQ(trimmedComponentsSeparatedByStringAllowParentheses(nullptr, ns(u","), 0), nullptr);
  // N is a hint for room only.
  EXPECT_EQ(trimmedComponentsSeparatedByString(ns(u"a,b"), ns(u","), UINT64_MAX), nullptr);
}

TEST(LXNetUtilitiesTokenizers, LineAtIndex) {
  struct Case {
    std::u16string_view text;
    int64_t index;
    std::optional<std::u16string> line;
  } cases[] = {
      {u"a\nb\r\nc", 0, u"a"},
      {u"a\nb\r\nc", 1, u"b"},
      {u"a\nb\r\nc", 2, u"c"},
      {u"a\nb\r\nc", 3, std::nullopt},
      {u"a\n", 0, u"a"},
      {u"a\n", 1, std::nullopt},
      {u"\n", 0, u""},
      {u"a\n\nb", 1, u""},
      {u"a\n\nb", 2, u"b"},
      {u"a\r\rb", 1, u""},
      {u"a\n\r", 1, u""},
      {u"a\n\r", 2, std::nullopt},
      {u"a\u2028b\u0085c\u2029d\re", 4, u"e"},
      {u"a\u000bb\u000cc", 0, u"a\u000bb\u000cc"},  // not line breaks here
      {u"", 0, std::nullopt},
      {u"abc", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(ns(c.text)) + " #" + std::to_string(c.index));
    const RefPtr<NSString> line = lineAtIndex(ns(c.text), c.index);
    if (!c.line) {
      EXPECT_EQ(line, nullptr);
    } else {
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->units(), *c.line);
    }
  }
  EXPECT_EQ(lineAtIndex(nullptr, 0), nullptr);
}

}  // namespace
