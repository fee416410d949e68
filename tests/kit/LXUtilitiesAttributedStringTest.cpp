/*
 * Checks appendString. It adds text to a mutable attributed string as one run with exactly the
 * given attributes, copied at the call. Null attributes give an empty dictionary, empty text adds
 * nothing, and a nil target is ignored.
 */
#include <gtest/gtest.h>

#include "foundation/NSNumber.h"
#include "kit/LXUtilities+AttributedString.h"

namespace {

TEST(LXUtilitiesAttributedString, AppendedTextCarriesExactlyItsAttributes) {
  const Ref<NSDictionary> bold = NSDictionary::create({{"bold"_ns, NSNumber::numberWithBool(true)}});
  const Ref<NSDictionary> size = NSDictionary::create({{"size"_ns, NSNumber::numberWithInt(12)}});
  const Ref<NSDictionary> none = NSDictionary::create();
  const Ref<NSMutableAttributedString> text = NSMutableAttributedString::create(*"ab"_ns, bold);

  // The emoji is a surrogate pair, so this appends three UTF-16 units: the length goes from 2 to
  // 5, and "d" then makes 6.
  appendString(text, *u"c\U0001F600"_ns, size);
  appendString(text, *"d"_ns, nullptr);
  // Empty text adds no run, so the length stays 6 and bold does not come back after "d".
  appendString(text, *""_ns, bold);

  EXPECT_EQ(text->length(), 6U);
  EXPECT_EQ(text->view(), u"abc\U0001F600d");
  // Index 4 is the emoji's low surrogate, yet it must report the whole run {2, 3} that begins at
  // "c".
  struct Case {
    std::size_t index;
    const NSDictionary& attributes;
    NSRange range;
  } cases[] = {
      {1, *bold, {0, 2}},
      {2, *size, {2, 3}},
      {4, *size, {2, 3}},
      {5, *none, {5, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    NSRange range;
    // The effective range shows that runs with different attributes stay apart.
    EXPECT_TRUE(text->attributesAtIndex(c.index, &range)->isEqual(c.attributes));
    EXPECT_EQ(range, c.range);
  }

  appendString(nullptr, *"x"_ns, bold);  // a message to nil does nothing
}

// The appended text keeps the attributes as they were at the call, whatever
// the caller does later with its mutable dictionary; the same holds for the
// attributes a new attributed string starts with.
TEST(LXUtilitiesAttributedString, AttributesAreCopiedAtTheCall) {
  const Ref<NSDictionary> bold = NSDictionary::create({{"bold"_ns, NSNumber::numberWithBool(true)}});
  const Ref<NSDictionary> size = NSDictionary::create({{"size"_ns, NSNumber::numberWithInt(12)}});
  // A mutable copy of bold's entries, so bold itself keeps the expected value after the edits
  // below.
  const Ref<NSMutableDictionary> attributes = NSMutableDictionary::create(bold->entries());
  const Ref<NSMutableAttributedString> text = NSMutableAttributedString::create(*"ab"_ns, attributes);
  appendString(text, *"cd"_ns, attributes);

  attributes->setObjectForKey(NSNumber::numberWithInt(12), "size"_ns);
  attributes->removeObjectForKey(*"bold"_ns);
  appendString(text, *"e"_ns, attributes);

  // Indexes 0 and 3 share {0, 4}: "ab" and "cd" got equal copies of the attributes and form one
  // run.
  struct Case {
    std::size_t index;
    const NSDictionary& attributes;
    NSRange range;
  } cases[] = {
      {0, *bold, {0, 4}},
      {3, *bold, {0, 4}},
      {4, *size, {4, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    NSRange range;
    EXPECT_TRUE(text->attributesAtIndex(c.index, &range)->isEqual(c.attributes));
    EXPECT_EQ(range, c.range);
  }
}

}  // namespace
