// The binary property-list writer: what it writes passes the check made
// before reading, and libplist reads it back as the same tree.

#include "foundation/BinaryPlistWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <functional>
#include <string>

#include "foundation/BinaryPlistCheck.h"
#include "foundation/PlistNode.h"

namespace {

// Builds an array of count members, each made by the callback for its index. The array takes over
// each node the callback returns.
PlistNode arrayOf(std::size_t count, const std::function<plist_t(std::size_t)>& member) {
  PlistNode array(plist_new_array());
  for (std::size_t i = 0; i < count; ++i) plist_array_append_item(array.get(), member(i));
  return array;
}

TEST(BinaryPlistWriter, WritesWhatReadsBackTheSame) {
  struct Case {
    const char* name;
    std::function<PlistNode()> make;
    // The expected byte for the trailer's object-reference width.
    uint8_t refSize;  // 0: not looked at
  } cases[] = {
      {"integers at each width's edges",
       [] {
         // Values on both sides of each boundary between 1-, 2-, 4- and 8-byte integers. -1 and
         // INT64_MIN go in as their unsigned bit patterns, so they have the top bit set.
         const uint64_t values[] = {0, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFFFF, 0x100000000, uint64_t(INT64_MAX),
                                    static_cast<uint64_t>(int64_t{-1}), static_cast<uint64_t>(INT64_MIN)};
         return arrayOf(std::size(values), [&](std::size_t i) { return plist_new_uint(values[i]); });
       },
       0},
      {"UIDs at each width's edges",
       [] {
         // UIDs reach at most 0xFFFFFFFF here; one at 2^32 is refused in the next test.
         const uint64_t values[] = {0, 0xFF, 0x100, 0xFFFF, 0x10000, 0xFFFFFFFF};
         return arrayOf(std::size(values), [&](std::size_t i) { return plist_new_uid(values[i]); });
       },
       0},
      {"reals and Booleans",
       [] {
         PlistNode array(plist_new_array());
         // Covers negative zero, a large negative value and 5e-324, the smallest subnormal double,
         // each of which must read back bit for bit.
         for (double value : {0.0, -0.0, 0.1, -1e300, 5e-324}) plist_array_append_item(array.get(), plist_new_real(value));
         plist_array_append_item(array.get(), plist_new_bool(1));
         plist_array_append_item(array.get(), plist_new_bool(0));
         return array;
       },
       0},
      {"strings and data of 0, 14, 15 and 300 units",
       [] {
         PlistNode array(plist_new_array());
         // Lengths 14 and 15 sit on either side of the largest count a binary plist marker holds
         // by itself. At 300, the separate count takes two bytes.
         for (std::size_t length : {0, 14, 15, 300}) {
           plist_array_append_item(array.get(), plist_new_string(std::string(length, 'a').c_str()));
           std::string text;
           while (text.size() < 2 * length) text += "\u00e4";
           // Only the empty non-ASCII string is left out.
           if (length) plist_array_append_item(array.get(), plist_new_string(text.c_str()));
           const std::string bytes(length, '\0');
           plist_array_append_item(array.get(), plist_new_data(bytes.data(), bytes.size()));
         }
         // The emoji lies outside the Basic Multilingual Plane, so in UTF-16 it takes a surrogate
         // pair.
         plist_array_append_item(array.get(), plist_new_string("emoji \U0001F600 and \u4e2d"));
         return array;
       },
       0},
      {"dictionaries, keys in and beyond ASCII, a key equal to a string",
       [] {
         PlistNode dictionary(plist_new_dict());
         // "$class" is used both as a key here and as a string value on the next line.
         plist_dict_set_item(dictionary.get(), "$class", plist_new_uid(3));
         plist_dict_set_item(dictionary.get(), "k\u00e9y", plist_new_string("$class"));
         PlistNode inner(plist_new_dict());
         for (int i = 0; i < 20; ++i) {
           plist_dict_set_item(inner.get(), ("key" + std::to_string(i)).c_str(), plist_new_uint(i));
         }
         // release() hands the inner dictionary to the outer one, so the PlistNode no longer owns
         // it.
         plist_dict_set_item(dictionary.get(), "inner", inner.release());
         plist_dict_set_item(dictionary.get(), "empty", plist_new_dict());
         return dictionary;
       },
       0},
      {"300 distinct objects: two-byte references",
       [] { return arrayOf(300, [](std::size_t i) { return plist_new_uint(i); }); }, 2},
      {"70,000 distinct objects: four-byte references",
       [] { return arrayOf(70000, [](std::size_t i) { return plist_new_uint(i); }); }, 4},
      {"70,000 equal objects, shared: one-byte references",
       [] { return arrayOf(70000, [](std::size_t) { return plist_new_string("same"); }); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlistNode tree = c.make();
    std::optional<std::vector<uint8_t>> bytes = binaryPlistFromTree(tree.get());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(binaryPlistProblem(*bytes), nullptr);
    // 300 objects exceed what one byte can index, 70,000 exceed two bytes, and 70,000 equal
    // strings are expected to collapse to one shared object. That leaves two objects, the array
    // and the string, which one byte can index.
    if (c.refSize) {
      // The trailer is the last 32 bytes, and its byte 7 holds the reference width.
      EXPECT_EQ((*bytes)[bytes->size() - 32 + 7], c.refSize);
    }
    plist_t parsed = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes->data()), static_cast<uint32_t>(bytes->size()), &parsed);
    const PlistNode readBack(parsed);
    // plist_from_bin leaves parsed null when it cannot read the bytes.
    ASSERT_TRUE(readBack);
    EXPECT_TRUE(plistTreesHoldSameValues(tree.get(), readBack.get()));
  }
}

TEST(BinaryPlistWriter, RefusesWhatItDoesNotWrite) {
  // A date is something the writer does not produce, so it gets no result.
  const PlistNode date(plist_new_date(0, 0));
  EXPECT_FALSE(binaryPlistFromTree(date.get()));
  const PlistNode largeUid = arrayOf(1, [](std::size_t) { return plist_new_uid(uint64_t{1} << 32); });
  EXPECT_FALSE(binaryPlistFromTree(largeUid.get()));
  EXPECT_FALSE(binaryPlistFromTree(nullptr));
}

}  // namespace
