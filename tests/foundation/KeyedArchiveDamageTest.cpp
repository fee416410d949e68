// Damaged keyed archives: each gives a null result and an error, never a
// crash, a hang or unbounded memory. First damage to the binary property
// list itself, built byte by byte; then damage to the archive's structure,
// built with libplist.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "KeyedArchiveTestClasses.h"
#include "foundation/BinaryPlistCheck.h"
#include "foundation/NSError.h"
#include "foundation/PlistNode.h"

namespace {

// Writes the low width bytes of value, most significant first; for example, 0x1234 at width 4
// gives 00 00 12 34.
void appendBigEndian(std::vector<uint8_t>& out, uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(width - i > 8 ? 0 : value >> (8 * i)));
}

// A binary property list from its encoded objects, with the trailer's
// fields open to damage.
struct RawPlist {
  // Encoded objects in order. Object i's offset is where it lands after the eight-byte header and
  // the objects before it.
  std::vector<std::vector<uint8_t>> objects;
  uint8_t offsetSize = 1;
  uint8_t refSize = 1;
  uint64_t top = 0;
  std::optional<uint64_t> objectCount;
  std::optional<uint64_t> tableOffset;
  // Replaces object 0's offset only when at least one object exists.
  std::optional<uint64_t> firstOffset;  // replaces object 0's offset

  // Lays out header, objects, offset table and the 32-byte trailer. The trailer holds six zero
  // bytes, the two widths, then object count, top index and table offset as eight-byte big-endian
  // values.
  Ref<NSData> data() const {
    std::vector<uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
      offsets.push_back(out.size());
      out.insert(out.end(), object.begin(), object.end());
    }
    if (firstOffset && !offsets.empty()) offsets[0] = *firstOffset;
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(offsetSize);
    out.push_back(refSize);
    // Left unset, the object count and table offset are the true values, so the list is well
    // formed.
    appendBigEndian(out, objectCount.value_or(objects.size()), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, tableOffset.value_or(table), 8);
    return NSData::create(std::move(out));
  }
};

RawPlist listOf(std::vector<std::vector<uint8_t>> objects) {
  RawPlist list;
  list.objects = std::move(objects);
  return list;
}

std::vector<uint8_t> arrayOf(const std::vector<uint64_t>& refs, std::size_t refSize = 1) {
  std::vector<uint8_t> out;
  // Counts below 15 fit in the array marker's low half; larger ones put 0xF there and follow it
  // with an eight-byte integer object holding the count.
  if (refs.size() < 15) {
    out.push_back(static_cast<uint8_t>(0xA0 | refs.size()));
  } else {
    out = {0xAF, 0x13};
    appendBigEndian(out, refs.size(), 8);
  }
  for (uint64_t ref : refs) appendBigEndian(out, ref, refSize);
  return out;
}

// An array referring to a one-character ASCII string and a one-byte integer 7, with object 0 as
// top. The bytes come to 8 header + 7 objects + 3 table + 32 trailer = 50, so offset 40 falls
// inside the trailer.
RawPlist wellFormed() { return listOf({arrayOf({1, 2}), {0x51, 'a'}, {0x10, 7}}); }

// Arrays that each refer twice to the next: 2^n nodes once expanded.
RawPlist doublingChain(int length) {
  // Object i refers twice to object i + 1; the last object is a one-byte integer 0, so the
  // references end there.
  RawPlist list;
  for (int i = 0; i < length; ++i) list.objects.push_back(arrayOf({uint64_t(i) + 1, uint64_t(i) + 1}));
  list.objects.push_back({0x10, 0});
  return list;
}

// Arrays that each hold the next, far deeper than any stack allows.
RawPlist deepChain(int length) {
  RawPlist list;
  // 100000 objects need references and offsets wider than the one-byte default.
  list.offsetSize = 4;
  list.refSize = 4;
  for (int i = 0; i < length; ++i) list.objects.push_back(arrayOf({uint64_t(i) + 1}, 4));
  list.objects.push_back({0x10, 0});
  return list;
}

template <class Change>
RawPlist changed(RawPlist list, Change change) {
  change(list);
  return list;
}

// The value classes plus TestEndpoint, so endpoint cases reach that class's decoding and are not
// refused for their class.
std::vector<const NSClassInfo*> allowedForDamage() {
  std::vector<const NSClassInfo*> allowed = allValueClasses();
  allowed.push_back(&NSClassInfoOf<TestEndpoint>());
  return allowed;
}

// Decodes and expects a null result with a read error that names the reason.
void expectRefused(const NSData& data, const char* reason) {
  RefPtr<NSError> error;
  EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClasses(allowedForDamage(), data, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain()->UTF8String(), "NSCocoaErrorDomain");
  EXPECT_EQ(error->code(), NSCoderReadCorruptError);
  // The reason only has to appear within the description, not match it whole.
  EXPECT_NE(error->localizedDescription()->UTF8String().find(reason), std::string::npos)
      << error->localizedDescription()->UTF8String();
}

TEST(BinaryPlistCheck, RefusesListsThatLibplistWouldMisread) {
  const struct {
    const char* name;
    RawPlist list;
    const char* problem;  // null: the list is fine
  } cases[] = {
      {"a well-formed list", wellFormed(), nullptr},
      {"a zero offset width", changed(wellFormed(), [](RawPlist& l) { l.offsetSize = 0; }), "width"},
      {"a nine-byte reference width", changed(wellFormed(), [](RawPlist& l) { l.refSize = 9; }), "width"},
      {"no objects", changed(wellFormed(), [](RawPlist& l) { l.objectCount = 0; }), "bad object count"},
      {"more objects than the table holds", changed(wellFormed(), [](RawPlist& l) { l.objectCount = 1ull << 40; }),
       "bad object count"},
      {"a top object out of range", changed(wellFormed(), [](RawPlist& l) { l.top = 3; }), "top object"},
      {"a table past the end", changed(wellFormed(), [](RawPlist& l) { l.tableOffset = 1ull << 62; }),
       "offset table"},
      {"a table inside the header", changed(wellFormed(), [](RawPlist& l) { l.tableOffset = 2; }), "offset table"},
      {"an object offset in the trailer", changed(wellFormed(), [](RawPlist& l) { l.firstOffset = 40; }),
       "object offset"},
      {"an object offset in the header", changed(wellFormed(), [](RawPlist& l) { l.firstOffset = 3; }),
       "object offset"},
      {"an absurd array count", listOf({{0xAF, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}}),
       "array past the end"},
      {"an absurd data length", listOf({{0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
       "data past the end"},
      {"a count that is no integer", listOf({{0x4F, 0x51, 'a'}}), "bad count"},
      {"a reference out of range", listOf({arrayOf({5})}), "reference out of range"},
      {"an array holding itself", listOf({arrayOf({0})}), "reference cycle"},
      {"two arrays holding each other", listOf({arrayOf({1}), arrayOf({0})}), "reference cycle"},
      {"2^30 nodes once expanded", doublingChain(30), "expands too far"},
      {"a chain 100000 deep", deepChain(100000), "nested too deeply"},
      {"a 16-byte integer", listOf({std::vector<uint8_t>(17, 0x14)}), "integer width"},
      {"an integer cut short", listOf({{0x13, 1, 2}}), "integer past the end"},
      {"a UID wider than 32 bits", listOf({{0x87, 1, 0, 0, 0, 0, 0, 0, 0}}), "UID too large"},
      {"a NUL inside an ASCII string", listOf({{0x53, 'a', 0, 'b'}}), "not ASCII"},
      {"a byte above ASCII", listOf({{0x51, 0xC3}}), "not ASCII"},
      {"a lone surrogate", listOf({{0x61, 0xD8, 0x00}}), "bad UTF-16"},
      {"a NUL in UTF-16", listOf({{0x61, 0x00, 0x00}}), "bad UTF-16"},
      {"a dictionary key that is a number", listOf({{0xD1, 1, 2}, {0x10, 1}, {0x10, 2}}), "key is not a string"},
      {"a set", listOf({{0xC1, 1}, {0x10, 1}}), "unsupported object type"},
      {"a null object", listOf({{0x00}}), "unsupported singleton"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<NSData> data = c.list.data();
    const auto start = std::chrono::steady_clock::now();
    const char* problem = binaryPlistProblem(data->span());
    // Each check must end within a second, so the doubling and deep chains have to be refused
    // without walking 2^30 nodes or recursing 100000 levels.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    if (!c.problem) {
      EXPECT_EQ(problem, nullptr) << problem;
      PlistNode parsed;
      plist_t node = nullptr;
      // The well-formed list also reads through libplist, as an array of its two members.
      plist_from_bin(data->stringView().data(), static_cast<uint32_t>(data->length()), &node);
      parsed.reset(node);
      EXPECT_EQ(plist_array_get_size(parsed.get()), 2u);
      continue;
    }
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(std::string(problem).find(c.problem), std::string::npos) << problem;
    // The same bytes given to the unarchiver must fail with the same reason in its error.
    expectRefused(*data, c.problem);
  }
  // Bytes that are no property list at all.
  expectRefused(*NSData::create(), "too short");
  // Text long enough for a trailer but with no header of the expected form.
  expectRefused(*NSData::create(std::string_view("{\"this is\": \"JSON, not a binary property list\"}")),
                "no binary property list header");
}

// Property-list builders for whole archives.
PlistNode text(const char* value) { return PlistNode(plist_new_string(value)); }
PlistNode uid(uint64_t value) { return PlistNode(plist_new_uid(value)); }
// Negative values go in as their unsigned bit patterns.
PlistNode integer(int64_t value) { return PlistNode(plist_new_uint(static_cast<uint64_t>(value))); }

PlistNode dict() { return PlistNode(plist_new_dict()); }
template <class... Rest>
PlistNode dict(const char* key, PlistNode value, Rest... rest) {
  PlistNode node = dict(std::move(rest)...);
  plist_dict_set_item(node.get(), key, value.release());
  return node;
}

template <class... Items>
PlistNode array(Items... items) {
  PlistNode node(plist_new_array());
  (plist_array_append_item(node.get(), items.release()), ...);
  return node;
}

// A class record: the name plus the chain of class names from the class itself up to its root.
PlistNode classRecord(const char* name, std::vector<const char*> chain) {
  PlistNode classes(plist_new_array());
  for (const char* member : chain) plist_array_append_item(classes.get(), plist_new_string(member));
  return dict("$classname", text(name), "$classes", std::move(classes));
}

// plist_to_bin gives a buffer of length bytes, which is held by PlistBinary while NSData::create
// reads from it.
Ref<NSData> binary(const PlistNode& root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  PlistBinary owned(bytes);
  return NSData::create(owned.get(), length);
}

// A keyed archive of the objects, "$null" included, with UID 1 as root.
Ref<NSData> keyedArchive(PlistNode objects, PlistNode root = uid(1), const char* archiver = "NSKeyedArchiver",
                         int64_t version = 100000) {
  return binary(dict("$archiver", text(archiver), "$version", integer(version), "$top",
                     dict("root", std::move(root)), "$objects", std::move(objects)));
}

PlistNode arrayRecord() { return classRecord("NSArray", {"NSArray", "NSObject"}); }

// 200 arrays, each the only member of the one before.
PlistNode deepArrays() {
  PlistNode objects = array(text("$null"), PlistNode(), arrayRecord());
  // Index 0 is "$null", index 1 is array 1, index 2 is the class record added after it, and arrays
  // 2 to 200 go at indexes 3 to 201.
  objects = array(text("$null"));
  for (uint64_t i = 1; i <= 200; ++i) {
    // Array i refers to uid(i + 2), which is where array i + 1 sits; for example, array 1 at index
    // 1 holds uid(3), which is array 2. Array 200 is empty, so the chain ends.
    PlistNode members = i < 200 ? array(uid(i + 2)) : array();
    plist_array_append_item(objects.get(), dict("$class", uid(2), "NS.objects", std::move(members)).release());
    if (i == 1) plist_array_append_item(objects.get(), arrayRecord().release());
  }
  return objects;
}

PlistNode endpointRecord() { return classRecord("TestEndpoint", {"TestEndpoint", "NSObject"}); }

TEST(NSKeyedUnarchiver, RefusesDamagedArchives) {
  // The builders make archives that decode when nothing is damaged.
  RefPtr<NSObject> sound = NSKeyedUnarchiver::unarchivedObjectOfClasses(
      allowedForDamage(),
      *keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array(uid(3))), arrayRecord(), text("x"))),
      nullptr);
  ASSERT_TRUE(sound);
  // Object 1 is an array of class record 2 whose only member is uid 3, the string "x".
  EXPECT_TRUE(sound->isEqual(*NSArray::create({"x"_ns})));
  NSClassInfoOf<TestEndpoint>();
  // An endpoint whose host is uid 3, the string "h", and whose port is 1 decodes when decoded as
  // TestEndpoint itself.
  ASSERT_TRUE(NSKeyedUnarchiver::unarchivedObjectOfClass<TestEndpoint>(
      *keyedArchive(array(text("$null"), dict("$class", uid(2), "host", uid(3), "port", integer(1)), endpointRecord(),
                          text("h"))),
      nullptr));

  const struct {
    const char* name;
    Ref<NSData> data;
    const char* reason;
  } cases[] = {
      {"another archiver", keyedArchive(array(text("$null"), text("x")), uid(1), "NSArchiver"), "not a keyed archive"},
      {"another version", keyedArchive(array(text("$null"), text("x")), uid(1), "NSKeyedArchiver", 99),
       "not a keyed archive"},
      {"a list that is no archive", binary(array(text("a"))), "not a keyed archive"},
      {"$top that is no dictionary",
       binary(dict("$archiver", text("NSKeyedArchiver"), "$version", integer(100000), "$top", uid(1), "$objects",
                   array(text("$null"), text("x")))),
       "not a keyed archive"},
      {"objects without $null", keyedArchive(array(text("x"), text("y"))), "$null"},
      {"a root that is no UID", keyedArchive(array(text("$null"), text("x")), integer(1)), "no root object"},
      {"a root out of range", keyedArchive(array(text("$null"), text("x")), uid(9)), "out of range"},
      {"a root that is a class record", keyedArchive(array(text("$null"), arrayRecord())), "no class reference"},
      {"a class reference that is a string", keyedArchive(array(text("$null"), dict("$class", text("NSArray")))),
       "no class reference"},
      {"a class reference to a string", keyedArchive(array(text("$null"), dict("$class", uid(2)), text("NSArray"))),
       "does not lead to a class record"},
      {"a class reference to $null", keyedArchive(array(text("$null"), dict("$class", uid(0)))),
       "does not lead to a class record"},
      {"a class reference out of range", keyedArchive(array(text("$null"), dict("$class", uid(7)))),
       "does not lead to a class record"},
      {"a class record without $classes",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array()),
                          dict("$classname", text("NSArray")))),
       "malformed"},
      {"a class record that lies about its superclasses",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array()),
                          classRecord("NSArray", {"NSArray", "NSString", "NSObject"}))),
       "does not match"},
      {"a class record that lies about its name",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array()),
                          classRecord("NSArray", {"NSDictionary", "NSObject"}))),
       "does not match"},
      {"an unknown class posing as a subclass of an allowed one",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array()),
                          classRecord("Evil", {"Evil", "NSArray", "NSObject"}))),
       "'Evil', which this process does not know"},
      {"a string in dictionary form",
       keyedArchive(array(text("$null"), dict("$class", uid(2)), classRecord("NSString", {"NSString", "NSObject"}))),
       "cannot be decoded here"},
      {"an array holding itself", keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array(uid(1))),
                                                     arrayRecord())),
       "cycle"},
      {"two arrays holding each other",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array(uid(3))), arrayRecord(),
                          dict("$class", uid(2), "NS.objects", array(uid(1))))),
       "cycle"},
      {"members that are no list",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", text("x")), arrayRecord())),
       "no list of members"},
      {"a member that is no UID",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array(integer(3))), arrayRecord())),
       "null or invalid member"},
      {"a null member",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.objects", array(uid(0))), arrayRecord())),
       "null or invalid member"},
      {"more keys than values",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.keys", array(uid(3), uid(3)), "NS.objects",
                                              array(uid(3))),
                          classRecord("NSDictionary", {"NSDictionary", "NSObject"}), text("k"))),
       "more keys than values"},
      {"a date whose time is text",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "NS.time", text("now")),
                          classRecord("NSDate", {"NSDate", "NSObject"}))),
       "no time"},
      {"mutable data without bytes",
       keyedArchive(array(text("$null"), dict("$class", uid(2)),
                          classRecord("NSMutableData", {"NSMutableData", "NSData", "NSObject"}))),
       "no bytes"},
      {"an object that is a bare list", keyedArchive(array(text("$null"), array(uid(0)))), "unsupported kind"},
      {"objects nested 200 deep", keyedArchive(deepArrays()), "nested too deeply"},
      {"a number where an object is decoded",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "host", text("h")), endpointRecord())),
       "not an object reference"},
      {"text where a number is decoded",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "host", uid(3), "port", text("443")), endpointRecord(),
                          text("h"))),
       "wrong type"},
      {"state that the class's decoder refuses",
       keyedArchive(array(text("$null"), dict("$class", uid(2), "port", integer(1)), endpointRecord())),
       "decoder refused"},
  };
  // Every case must give a null result and a corrupt-read error naming its reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(*c.data, c.reason);
  }
}

}  // namespace
