#include "foundation/NSDictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

Ref<NSString> key(std::size_t i) { return NSString::fromUTF8Lossy("k" + std::to_string(i)); }

int64_t valueFor(const NSDictionary& dictionary, std::size_t i) {
  auto number = dynamicRefCast<NSNumber>(dictionary.objectForKey(*key(i)));
  return number ? number->longLongValue() : -1;
}

TEST(NSDictionary, LaterEqualKeyReplacesTheValueInPlace) {
  // Equal keys that are different objects, as a parser makes them.
  auto dictionary = NSDictionary::create({
      {key(1), NSNumber::numberWithInt(1)},
      {key(2), NSNumber::numberWithInt(2)},
      {key(1), NSNumber::numberWithInt(3)},
  });
  ASSERT_EQ(dictionary->count(), 2u);
  EXPECT_TRUE(dictionary->entries()[0].first->isEqual(*key(1)));
  EXPECT_EQ(valueFor(*dictionary, 1), 3);
  EXPECT_EQ(valueFor(*dictionary, 2), 2);
}

// Small dictionaries are searched entry by entry and larger ones indexed;
// lookups, replacements and removals must agree on both sides of the line.
TEST(NSDictionary, LookupsHoldAtEverySize) {
  for (std::size_t size : {0, 1, 11, 12, 13, 40}) {
    SCOPED_TRACE(size);
    std::vector<NSDictionary::Entry> entries;
    for (std::size_t i = 0; i < size; ++i) entries.emplace_back(key(i), NSNumber::numberWithLongLong(int64_t(i)));
    // Every key once more, with a new value: the count stays.
    for (std::size_t i = 0; i < size; ++i) entries.emplace_back(key(i), NSNumber::numberWithLongLong(int64_t(i + 100)));
    auto dictionary = NSMutableDictionary::create(std::move(entries));
    ASSERT_EQ(dictionary->count(), size);
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(valueFor(*dictionary, i), int64_t(i + 100));
    EXPECT_FALSE(dictionary->objectForKey(*key(size)));

    for (std::size_t i = 0; i < size; i += 2) dictionary->removeObjectForKey(*key(i));
    EXPECT_EQ(dictionary->count(), size / 2);
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(valueFor(*dictionary, i), i % 2 ? int64_t(i + 100) : -1);

    for (std::size_t i = 0; i < size + 2; ++i) dictionary->setObjectForKey(NSNumber::numberWithLongLong(int64_t(i)), key(i));
    EXPECT_EQ(dictionary->count(), size + 2);
    for (std::size_t i = 0; i < size + 2; ++i) EXPECT_EQ(valueFor(*dictionary, i), int64_t(i));
  }
}

}  // namespace
