/*
 * Tests NSJSONSerialization in both directions: reading JSON text into NSString, NSNumber, NSNull,
 * NSArray and NSDictionary objects, writing such graphs back as compact text, and the limits both
 * sides share. The read and write helpers wrap the two entry points so each case is one call.
 * write returns the placeholder <refused> when no data comes back, so refusals are checked with a
 * plain string comparison. Reading tests check the kind of number and the exact UTF-16 units
 * produced, refusal tests check the Cocoa error code, and the nesting and round-trip tests feed
 * the writer's output back to the reader.
 */
#include "foundation/NSJSONSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// Wraps the text in NSData first, since the reader takes bytes; by default options allow no
// fragments and the error is not reported.
RefPtr<NSObject> read(std::string_view text, NSJSONReadingOptions options = 0, RefPtr<NSError>* error = nullptr) {
  return NSJSONSerialization::JSONObjectWithData(*NSData::create(text), options, error);
}

// The one member of a one-element array.
RefPtr<NSObject> readOnly(std::string_view text) {
  auto array = dynamicRefCast<NSArray>(read(text));
  // Null for anything but an array of exactly one member, so the callers' ASSERT_TRUE also catches
  // a wrong shape.
  if (!array || array->count() != 1) return nullptr;
  return array->objectAtIndex(0);
}

std::string write(const NSObject& object, NSJSONWritingOptions options = 0, RefPtr<NSError>* error = nullptr) {
  RefPtr<NSData> data = NSJSONSerialization::dataWithJSONObject(object, options, error);
  // The placeholder lets a refusal be compared like any other output.
  return data ? std::string(data->stringView()) : "<refused>";
}

// nested(2) gives [[]], two arrays deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Integers that fit int64 stay signed, and those above INT64_MAX up to UINT64_MAX become unsigned.
// Anything larger, or below INT64_MIN, falls back to a double, so 18446744073709551616 reads as
// the double 1.8446744073709552e19. A fraction, an exponent or -0.0 gives a double, and true and
// false stay booleans.
TEST(NSJSONReading, NumbersKeepTheirKind) {
  using Value = NSNumber::Value;
  const struct {
    const char* text;
    Value expected;
  } cases[] = {
      {"[0]", Value(int64_t{0})},
      {"[-42]", Value(int64_t{-42})},
      {"[-9223372036854775808]", Value(std::numeric_limits<int64_t>::min())},
      {"[9223372036854775807]", Value(std::numeric_limits<int64_t>::max())},
      {"[9223372036854775808]", Value(uint64_t{9223372036854775808u})},
      {"[18446744073709551615]", Value(std::numeric_limits<uint64_t>::max())},
      {"[18446744073709551616]", Value(18446744073709551616.0)},
      {"[-9223372036854775809]", Value(-9223372036854775809.0)},
      {"[123456789012345678901234567890]", Value(1.2345678901234568e29)},
      {"[1.5]", Value(1.5)},
      {"[1e2]", Value(100.0)},
      {"[-0.0]", Value(-0.0)},
      {"[true]", Value(true)},
      {"[false]", Value(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto number = dynamicRefCast<NSNumber>(readOnly(c.text));
    ASSERT_TRUE(number);
    EXPECT_EQ(number->value(), c.expected);
  }
}

TEST(NSJSONReading, StringsCarryAnyUnicode) {
  const struct {
    const char* text;
    std::u16string expected;
  } cases[] = {
      {R"(["plain"])", u"plain"},
      {"[\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"]", u"caf\u00e9 \u4e2d \U0001F600"},
      {R"(["\ud83d\ude00"])", u"\U0001F600"},
      {R"(["\u00e9\u4e2D"])", u"\u00e9\u4e2d"},
      {R"(["a\u0000b"])", std::u16string(u"a\0b", 3)},
      {R"(["\"\\\/\b\f\n\r\t"])", u"\"\\/\b\f\n\r\t"},
      {R"([""])", u""},
  };
  // Units compare as UTF-16, so the escaped surrogate pair and the raw four-byte UTF-8 emoji must
  // both end as the same two units, and an escaped NUL stays inside the string instead of ending
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto string = dynamicRefCast<NSString>(readOnly(c.text));
    ASSERT_TRUE(string);
    EXPECT_EQ(string->units(), c.expected);
  }
}

TEST(NSJSONReading, ContainersAndNull) {
  // Nested containers of each kind, empty ones included, compared by value against a graph built
  // by hand.
  auto dictionary = dynamicRefCast<NSDictionary>(read(R"({"a": [1, null, {"b": "c"}], "d": {}, "a2": []})"));
  ASSERT_TRUE(dictionary);
  // Without options the reader gives the immutable class.
  EXPECT_EQ(dictionary->className(), "NSDictionary");
  auto expected = NSDictionary::create({
      {"a"_ns, NSArray::create({NSNumber::numberWithInt(1), NSNull::null(), NSDictionary::create({{"b"_ns, "c"_ns}})})},
      {"d"_ns, NSDictionary::create()},
      {"a2"_ns, NSArray::create()},
  });
  EXPECT_TRUE(dictionary->isEqual(*expected));
  // Keys keep the order of the text.
  EXPECT_EQ(write(*dictionary), R"({"a":[1,null,{"b":"c"}],"d":{},"a2":[]})");
}

// Two equal keys make one entry, holding the value read last.
TEST(NSJSONReading, LaterDuplicateKeyWins) {
  auto dictionary = dynamicRefCast<NSDictionary>(read(R"({"k": 1, "k": 2})"));
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(dictionary->count(), 1u);
  EXPECT_EQ(dynamicRefCast<NSNumber>(dictionary->objectForKey("k"))->longLongValue(), 2);
}

TEST(NSJSONReading, MutableContainersOptionMakesEveryContainerMutable) {
  auto root = read(R"({"list": [[], {"x": 1}]})", NSJSONReadingMutableContainers);
  auto dictionary = dynamicRefCast<NSMutableDictionary>(root);
  ASSERT_TRUE(dictionary);
  auto list = dynamicRefCast<NSMutableArray>(dictionary->objectForKey("list"));
  ASSERT_TRUE(list);
  // The option reaches the nested containers too, not only the root.
  EXPECT_TRUE(dynamicRefCast<NSMutableArray>(list->objectAtIndex(0)));
  EXPECT_TRUE(dynamicRefCast<NSMutableDictionary>(list->objectAtIndex(1)));
  EXPECT_EQ(read("[]")->className(), "NSArray");
}

TEST(NSJSONReading, FragmentsOnlyWithTheOption) {
  const struct {
    const char* text;
    Ref<NSObject> expected;
  } cases[] = {
      {R"("text")", "text"_ns},
      {"42", NSNumber::numberWithInt(42)},
      {" null ", NSNull::null()},
      {"true", NSNumber::numberWithBool(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RefPtr<NSError> error;
    // Strict reading refuses a lone value at the top. The same text then reads with
    // NSJSONReadingFragmentsAllowed, and the reader must clear error on that success, since it
    // still holds the strict read's error.
    EXPECT_FALSE(read(c.text, 0, &error));
    EXPECT_TRUE(error);
    auto value = read(c.text, NSJSONReadingFragmentsAllowed, &error);
    ASSERT_TRUE(value);
    EXPECT_FALSE(error);
    EXPECT_TRUE(value->isEqual(*c.expected));
  }
}

TEST(NSJSONReading, RefusesWhatAStrictReaderRefuses) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"blank", "  \n"},
      {"truncated", "[1, 2"},
      {"trailing comma", "[1,]"},
      {"trailing text", "[1] x"},
      {"second value", "[1][2]"},
      {"key not a string", "{1: 2}"},
      {"single quotes", "['a']"},
      {"leading zero", "[01]"},
      {"NaN", "[NaN]"},
      {"beyond double range", "[1e400]"},
      {"oversized integer beyond double range", "[1" + std::string(400, '0') + "]"},
      {"comment", "[1 /* c */]"},
      {"raw control character", "[\"a\x01\"]"},
      {"invalid byte", "[\"\xff\"]"},
      {"truncated sequence", "[\"\xc3\"]"},
      {"overlong encoding", "[\"\xc0\xaf\"]"},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]"},
      {"beyond U+10FFFF", "[\"\xf4\x90\x80\x80\"]"},
      {"invalid byte outside strings", "[1]\xff"},
      {"lone high surrogate escape", R"(["\ud800"])"},
      {"lone low surrogate escape", R"(["\udc00x"])"},
      {"bad escape", R"(["\x"])"},
      {"short unicode escape", R"(["\u12"])"},
      {"too deep", nested(NSJSONMaximumNestingDepth + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<NSError> error;
    // Fragments are allowed here so that each refusal comes from the listed flaw, not from a
    // non-container at the top. Every flaw maps to NSPropertyListReadCorruptError, including text
    // one level past NSJSONMaximumNestingDepth.
    EXPECT_FALSE(read(c.text, NSJSONReadingFragmentsAllowed, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain()->UTF8String(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), NSPropertyListReadCorruptError);
  }
}

TEST(NSJSONReading, OversizedIntegersInsideStringsStayText) {
  // The rescue of oversized integers must not touch strings, even when the
  // text was refused for a number elsewhere.
  auto array = dynamicRefCast<NSArray>(read(R"(["99999999999999999999", 99999999999999999999, "-1\"2"])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(dynamicRefCast<NSString>(array->objectAtIndex(0))->UTF8String(), "99999999999999999999");
  // The bare number is beyond UINT64_MAX, so it reads as the double 1e20, while the strings around
  // it keep their text unchanged, escaped quote included.
  EXPECT_EQ(dynamicRefCast<NSNumber>(array->objectAtIndex(1))->doubleValue(), 1e20);
  EXPECT_EQ(dynamicRefCast<NSString>(array->objectAtIndex(2))->UTF8String(), "-1\"2");
}

// The depth is the number of containers from the top down to the deepest
// one; a scalar or an empty container at the bottom adds nothing. What the
// writer writes the reader reads, right up to the limit.
TEST(NSJSONNesting, ReaderAndWriterShareTheLimit) {
  const std::size_t limit = NSJSONMaximumNestingDepth;
  // arrays(2, "1") gives [[1]].
  auto arrays = [](std::size_t depth, std::string_view inside) {
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
  };
  // {"k":{"k":{...{inside}...}}}
  auto objects = [](std::size_t depth, std::string_view inside) {
    std::string text;
    // depth - 1 keyed openings plus one bare brace, so objects(2, "") gives {"k":{}}, two objects
    // deep.
    for (std::size_t i = 1; i < depth; ++i) text += "{\"k\":";
    return text + "{" + std::string(inside) + std::string(depth, '}');
  };
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"arrays around a number", arrays(limit, "1"), true},
      {"arrays around a string", arrays(limit, "\"s\""), true},
      {"arrays, the deepest empty", arrays(limit, ""), true},
      {"objects around a number", objects(limit, "\"k\":1"), true},
      {"objects, the deepest empty", objects(limit, ""), true},
      {"one array too many around a number", arrays(limit + 1, "1"), false},
      {"one array too many, the deepest empty", arrays(limit + 1, ""), false},
      {"one object too many", objects(limit + 1, "\"k\":1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<NSError> error;
    RefPtr<NSObject> object = read(c.text, 0, &error);
    // Accepted text must give an object and no error, refused text the reverse.
    EXPECT_EQ(bool(object), c.accepted);
    EXPECT_EQ(!error, c.accepted);
    if (!object) continue;
    RefPtr<NSError> writeError;
    // Writing what was read must give back the same text byte for byte, which shows the writer
    // also accepts a graph at the limit.
    EXPECT_EQ(write(*object, 0, &writeError), c.text);
    EXPECT_FALSE(writeError);
    // One container more is refused by the writer too.
    EXPECT_EQ(write(*NSArray::create({Ref<NSObject>::adopt(object)}), 0, &writeError), "<refused>");
    EXPECT_TRUE(writeError);
  }
}

TEST(NSJSONWriting, CompactTextWithEscapes) {
  auto object = NSDictionary::create({
      {"text"_ns, NSString::create(u"q\" b\\ /\n\t\x01 \u00e9 \U0001F600")},
      {"numbers"_ns, NSArray::create({NSNumber::numberWithInt(-7), NSNumber::numberWithUnsignedLongLong(UINT64_MAX),
                                      NSNumber::numberWithDouble(0.1), NSNumber::numberWithDouble(3.0),
                                      NSNumber::numberWithDouble(1e300), NSNumber::numberWithDouble(-0.0),
                                      NSNumber::numberWithBool(true)})},
      {"none"_ns, NSNull::null()},
  });
  // Only the quote, the backslash and control characters are escaped; the slash and non-ASCII text
  // pass through as UTF-8. A whole double like 3.0 drops its fraction, 1e300 is written as 1e+300,
  // and -0.0 keeps its sign.
  EXPECT_EQ(write(*object),
            "{\"text\":\"q\\\" b\\\\ /\\n\\t\\u0001 \xc3\xa9 \xf0\x9f\x98\x80\","
            "\"numbers\":[-7,18446744073709551615,0.1,3,1e+300,-0.0,true],\"none\":null}");
}

TEST(NSJSONWriting, UnpairedSurrogateBecomesReplacementCharacter) {
  // Each lone surrogate, high or low, is written as U+FFFD's three UTF-8 bytes rather than
  // refused.
  const std::u16string units = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
  // The literal is split before b because \xbd followed by b would otherwise be read as one longer
  // hex escape.
  EXPECT_EQ(write(*NSArray::create({NSString::create(units)})), "[\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"]");
}

// Each of these gives NSPropertyListWriteInvalidError: non-string keys, non-finite numbers,
// classes outside JSON such as dates and data, and any top-level value that is not a container
// when the fragments option is absent.
TEST(NSJSONWriting, RefusesWhatJSONCannotHold) {
  const struct {
    const char* name;
    Ref<NSObject> object;
  } cases[] = {
      {"number key", NSDictionary::create({{NSNumber::numberWithInt(1), "v"_ns}})},
      {"NaN", NSArray::create({NSNumber::numberWithDouble(std::nan(""))})},
      {"infinity", NSArray::create({NSNumber::numberWithDouble(-INFINITY)})},
      {"other class", NSDictionary::create({{"when"_ns, NSDate::dateWithTimeIntervalSince1970(0)}})},
      {"data", NSArray::create({NSData::create("x")})},
      {"top-level string", "text"_ns},
      {"top-level number", NSNumber::numberWithInt(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<NSError> error;
    EXPECT_EQ(write(*c.object, 0, &error), "<refused>");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain()->UTF8String(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), NSPropertyListWriteInvalidError);
  }
}

TEST(NSJSONWriting, FragmentsWithTheOption) {
  EXPECT_EQ(write(*"a\"b"_ns, NSJSONWritingFragmentsAllowed), R"("a\"b")");
  EXPECT_EQ(write(*NSNull::null(), NSJSONWritingFragmentsAllowed), "null");
  EXPECT_EQ(write(*NSNumber::numberWithDouble(2.5), NSJSONWritingFragmentsAllowed), "2.5");
}

TEST(NSJSONWriting, ContainerHoldingItselfIsRefused) {
  auto loop = NSMutableArray::create();
  loop->addObject(loop);
  RefPtr<NSError> error;
  EXPECT_EQ(write(*loop, 0, &error), "<refused>");
  EXPECT_TRUE(error);
  // The array holds a strong reference to itself, so without emptying it the cycle would keep it
  // alive after the test.
  loop->removeAllObjects();  // break the cycle so the array is freed
}

// Values near the edges of JSON numbers. 9007199254740993 is 2^53 + 1, one past the range where
// every integer is exact in a double, so it reads back equal only if kept as an integer. 5e-324 is
// the smallest positive double. The string holds an escaped NUL and a surrogate pair.
TEST(NSJSONRoundTrip, WrittenTextReadsBackEqual) {
  const char* text =
      R"({"id":9007199254740993,"big":18446744073709551615,"huge":1e+300,"tiny":5e-324,"neg":-0.5,)"
      R"("s":"\u00e9\ud83d\ude00\u0000","list":[true,false,null,[],{}],"nested":{"a":{"b":[1,2.5]}}})";
  auto first = read(text);
  ASSERT_TRUE(first);
  const std::string written = write(*first);
  auto second = read(written);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->isEqual(*second)) << written;
  // Writing the re-read graph gives the same text, so the writer's output is stable over a second
  // pass.
  EXPECT_EQ(write(*second), written);
}

}  // namespace
