/*
 * Tests NSKeyedArchiver and NSKeyedUnarchiver: graphs of value classes, and of test classes with
 * their own coding, are archived to binary property-list data and decoded against a list of
 * allowed classes. The archive and unarchive helpers turn a failure into a test failure that
 * prints the error's description, so each test reads as archive, then decode, then compare. Later
 * tests cover archives whose offsets are wider than two bytes, decoding that must refuse classes
 * not asked for, and objects the archiver itself must refuse. Refusals are checked by error code
 * and by a phrase of the message.
 */
#include <gtest/gtest.h>

#include "KeyedArchiveTestClasses.h"
#include "foundation/NSCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/PlistNode.h"

namespace {

// On failure, records the test failure and returns an empty NSData, so the caller can still go on
// to the decode step.
Ref<NSData> archive(const NSObject& root) {
  RefPtr<NSError> error;
  RefPtr<NSData> data = NSKeyedArchiver::archivedDataWithRootObject(root, true, &error);
  EXPECT_TRUE(data) << (error ? error->description()->UTF8String() : "");
  return data ? Ref<NSData>::adopt(data) : NSData::create();
}

// allowed lists the classes the decoder may create; the result is null on refusal, and the error's
// description is printed.
RefPtr<NSObject> unarchive(const NSData& data, const std::vector<const NSClassInfo*>& allowed) {
  RefPtr<NSError> error;
  RefPtr<NSObject> object = NSKeyedUnarchiver::unarchivedObjectOfClasses(allowed, data, &error);
  EXPECT_TRUE(object) << (error ? error->description()->UTF8String() : "");
  return object;
}

TEST(NSKeyedArchiver, RoundTripsANestedGraphOfValues) {
  // shared appears three times in the graph: directly under again, as the first member of list,
  // and inside the dictionary in list.
  Ref<NSMutableArray> shared = NSMutableArray::create({"shared"_ns});
  Ref<NSMutableDictionary> graph = NSMutableDictionary::create({
      {"name"_ns, "tunnel \u00fc \U0001F600"_ns},
      {"mtu"_ns, NSNumber::numberWithInt(1400)},
      {"lowest"_ns, NSNumber::numberWithLongLong(INT64_MIN)},
      {"ratio"_ns, NSNumber::numberWithDouble(0.1)},
      {"enabled"_ns, NSNumber::numberWithBool(true)},
      {"blob"_ns, NSData::create(std::vector<uint8_t>{0, 1, 255})},
      {"growing"_ns, NSMutableData::create(std::vector<uint8_t>{7})},
      {"when"_ns, NSDate::dateWithTimeIntervalSince1970(1700000000.25)},
      {"empty"_ns, NSArray::create()},
      {"nothing"_ns, NSNull::null()},
      {"list"_ns, NSArray::create({shared, NSDictionary::create({{"inner"_ns, shared}}), ""_ns})},
      {"again"_ns, shared},
  });

  RefPtr<NSObject> decoded = unarchive(*archive(*graph), allValueClasses());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->isEqual(*graph)) << NSDescriptionOf(decoded.get())->UTF8String();

  // Classes and kinds of number survive, not only values.
  auto dictionary = dynamicRefCast<NSMutableDictionary>(decoded);
  ASSERT_TRUE(dictionary);
  // Mutable and immutable classes are archived apart, so NSMutableData comes back mutable and the
  // array under list stays an NSArray.
  EXPECT_EQ(dictionary->objectForKey("blob")->className(), "NSData");
  EXPECT_EQ(dictionary->objectForKey("growing")->className(), "NSMutableData");
  EXPECT_EQ(dictionary->objectForKey("list")->className(), "NSArray");
  EXPECT_TRUE(dictionary->objectForKeyOfClass<NSNumber>("enabled")->isBoolean());
  EXPECT_TRUE(dictionary->objectForKeyOfClass<NSNumber>("ratio")->isFloatingPoint());
  // NSNull decodes to the same singleton object, not to an equal copy.
  EXPECT_EQ(dictionary->objectForKey("nothing").get(), NSNull::null().get());

  // An object shared in the graph is decoded once and shared again.
  auto again = dictionary->objectForKeyOfClass<NSMutableArray>("again");
  auto list = dictionary->objectForKeyOfClass<NSArray>("list");
  ASSERT_TRUE(again && list);
  // Pointer equality: each place that held shared must now point at one decoded array.
  EXPECT_EQ(list->objectAtIndex(0).get(), again.get());
  auto inner = dynamicRefCast<NSDictionary>(list->objectAtIndex(1).ptr());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->objectForKey("inner").get(), again.get());
}

TEST(NSKeyedArchiver, RoundTripsClassesWithTheirOwnCoding) {
  NSClassInfoOf<TestSecureEndpoint>();  // known to the process, so allowed as a TestEndpoint
  // inner appears twice in extra, to show that sharing also holds for classes with their own
  // coding.
  Ref<TestEndpoint> inner = TestSecureEndpoint::create("inner.example"_ns, 1);
  Ref<TestEndpoint> endpoint =
      TestEndpoint::create("vpn.example"_ns, 443, true, 0.75, NSArray::create({"a"_ns, inner, inner}));

  auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass<TestEndpoint>(*archive(*endpoint), nullptr);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->isEqual(*endpoint));
  auto extra = dynamicRefCast<NSArray>(decoded->extra());
  ASSERT_TRUE(extra && extra->count() == 3);
  // The member keeps its subclass rather than being decoded as the declared TestEndpoint.
  EXPECT_EQ(extra->objectAtIndex(1)->className(), "TestSecureEndpoint");
  EXPECT_EQ(extra->objectAtIndex(1).get(), extra->objectAtIndex(2).get());

  // A subclass is accepted where its superclass is asked for.
  auto top = NSKeyedUnarchiver::unarchivedObjectOfClass<TestEndpoint>(*archive(*inner), nullptr);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->className(), "TestSecureEndpoint");
  EXPECT_TRUE(top->isEqual(*inner));

  // decodeArrayOfObjectsOfClass keeps an array of endpoints.
  Ref<TestEndpointList> list = TestEndpointList::create(NSArray::create({endpoint, inner}));
  auto decodedList = NSKeyedUnarchiver::unarchivedObjectOfClass<TestEndpointList>(*archive(*list), nullptr);
  ASSERT_TRUE(decodedList);
  EXPECT_TRUE(decodedList->endpoints()->isEqual(*list->endpoints()));
}

TEST(NSKeyedArchiver, ArchivesLargerThanLibplistsSmallWidthsDecode) {
  // Past 64 KiB the archiver writes 4-byte offsets, and libplist's own
  // writer 3-byte ones; both must pass the check before reading.
  std::vector<Ref<NSObject>> strings;
  // 8000 strings push the archive past 64 KiB, so its offset table needs wider entries.
  for (int i = 0; i < 8000; ++i) {
    strings.push_back(NSString::fromUTF8Lossy("a string of some length " + std::to_string(i)));
  }
  Ref<NSArray> array = NSArray::create(std::move(strings));
  Ref<NSData> data = archive(*array);
  ASSERT_GT(data->length(), 65536u);
  // A binary plist ends in a 32-byte trailer, and the byte at offset 6 of that trailer holds the
  // width of each offset-table entry.
  ASSERT_EQ(data->bytes()[data->length() - 32 + 6], 4) << "offset width";
  plist_t parsed = nullptr;
  // libplist parses the archive and writes it out again, giving the same tree with 3-byte offsets.
  plist_from_bin(reinterpret_cast<const char*>(data->bytes()), static_cast<uint32_t>(data->length()), &parsed);
  const PlistNode tree(parsed);
  char* rewritten = nullptr;
  uint32_t length = 0;
  plist_to_bin(tree.get(), &rewritten, &length);
  const PlistBinary ownedRewrite(rewritten);
  ASSERT_TRUE(ownedRewrite);
  Ref<NSData> libplistData = NSData::create(rewritten, length);
  ASSERT_EQ(libplistData->bytes()[length - 32 + 6], 3) << "offset width";

  // Both encodings must decode to the same array with only NSArray and NSString allowed.
  for (const Ref<NSData>& bytes : {data, libplistData}) {
    RefPtr<NSObject> decoded = unarchive(*bytes, {&NSClassInfoOf<NSArray>(), &NSClassInfoOf<NSString>()});
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*array));
  }
}

// One archive the decoder must refuse: the graph, the classes allowed at decode, and a phrase the
// error message must contain.
struct Refusal {
  const char* name;
  Ref<NSObject> root;
  std::vector<const NSClassInfo*> allowed;
  const char* reason;  // part of the error's message
};

TEST(NSKeyedUnarchiver, RefusesClassesThatWereNotAskedFor) {
  NSClassInfoOf<TestSecureEndpoint>();
  Ref<NSString> sharedText = "shared"_ns;
  const NSClassInfo* endpoint = &NSClassInfoOf<TestEndpoint>();
  const NSClassInfo* array = &NSClassInfoOf<NSArray>();
  const NSClassInfo* string = &NSClassInfoOf<NSString>();
  // The allow list is checked wherever a class can appear: the root, values a class decodes for
  // itself, members of allowed collections, and dictionary keys. It is also checked on members
  // checked by decodeArrayOfObjectsOfClass, on classes the process never registered, and on an
  // object already decoded once that is reached again where its class is not allowed.
  const Refusal cases[] = {
      {"another class at the top", "text"_ns, {&NSClassInfoOf<NSNumber>()}, "'NSString' is not allowed"},
      {"own class at the top", TestEndpoint::create("h"_ns, 1), {&NSClassInfoOf<NSDictionary>()}, "'TestEndpoint'"},
      {"superclass where the subclass is asked for", TestEndpoint::create("h"_ns, 1),
       {&NSClassInfoOf<TestSecureEndpoint>()}, "'TestEndpoint' is not allowed"},
      {"inside, a class the decoder does not ask for",
       TestEndpoint::create("h"_ns, 1, false, 0, NSNumber::numberWithInt(3)), {endpoint}, "'NSNumber' is not allowed"},
      {"inside, a member of an allowed collection",
       TestEndpoint::create("h"_ns, 1, false, 0, NSArray::create({NSNumber::numberWithInt(3)})), {endpoint},
       "'NSNumber' is not allowed"},
      {"a member of a collection at the top", NSArray::create({"a"_ns, NSDate::date()}), {array, string},
       "'NSDate' is not allowed"},
      {"a dictionary key", NSDictionary::create({{NSNumber::numberWithInt(1), "one"_ns}}),
       {&NSClassInfoOf<NSDictionary>(), string}, "'NSNumber' is not allowed"},
      {"an array of the wrong members for decodeArrayOfObjectsOfClass",
       TestEndpointList::create(NSArray::create({TestEndpoint::create("h"_ns, 1), "h"_ns})),
       {&NSClassInfoOf<TestEndpointList>()}, "'NSString' is not allowed"},
      {"a class this process never registered", TestUnregistered::create(), {&NSClassInfoOf<NSObject>()},
       "'TestUnregistered', which this process does not know"},
      {"a shared object reached again where its class is not allowed",
       NSArray::create({TestEndpoint::create("h"_ns, 1, false, 0, sharedText), sharedText}), {array, endpoint},
       "'NSString' is not allowed"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<NSData> data = archive(*c.root);
    RefPtr<NSError> error;
    // Each refusal, wherever the class sits, reports NSCoderReadCorruptError; only the message
    // names the class.
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClasses(c.allowed, *data, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain()->UTF8String(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), NSCoderReadCorruptError);
    EXPECT_NE(error->localizedDescription()->UTF8String().find(c.reason), std::string::npos)
        << error->localizedDescription()->UTF8String();
  }
  // The last graph decodes once its string is allowed at the top as well.
  EXPECT_TRUE(unarchive(*archive(*cases[std::size(cases) - 1].root), {array, endpoint, string}));
}

TEST(NSKeyedArchiver, RefusesObjectsThatCannotBeArchived) {
  // loop contains an array that contains loop, a cycle two levels deep.
  Ref<NSMutableArray> loop = NSMutableArray::create();
  loop->addObject(NSArray::create({loop}));
  Ref<NSObject> deep = NSArray::create();
  // 200 levels of arrays, which the case below expects to exceed the archiver's depth limit.
  for (int i = 0; i < 200; ++i) deep = NSArray::create({deep});

  const struct {
    const char* name;
    Ref<NSObject> root;
    const char* reason;
  } cases[] = {
      {"a plain object", NSObject::create(), "Class 'NSObject' does not adopt NSSecureCoding"},
      {"an error inside a dictionary", NSDictionary::create({{"e"_ns, NSError::errorWithDomain("D"_ns, 1)}}),
       "Class 'NSError' does not adopt NSSecureCoding"},
      {"a collection that contains itself", loop, "cycle"},
      {"a graph nested too deeply", deep, "nested too deeply"},
      {"a string with a NUL", NSString::create(std::u16string(u"a\0b", 3)), "NUL"},
      {"a string with a lone surrogate", NSString::create(std::u16string(1, char16_t{0xD800})), "surrogate"},
      {"an unsigned number above the signed range", NSNumber::numberWithUnsignedLongLong(UINT64_MAX), "too large"},
  };
  // These refusals report NSCoderInvalidValueError rather than the read error. The message phrase
  // tells the causes apart: an unsupported class, a cycle, too much depth, a NUL or lone surrogate
  // in text, or UINT64_MAX, which lies above the signed range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<NSError> error;
    EXPECT_FALSE(NSKeyedArchiver::archivedDataWithRootObject(*c.root, true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain()->UTF8String(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), NSCoderInvalidValueError);
    EXPECT_NE(error->localizedDescription()->UTF8String().find(c.reason), std::string::npos)
        << error->localizedDescription()->UTF8String();
  }
  // Emptying loop breaks its cycle with the inner array so that both can be released.
  loop->removeAllObjects();  // let the cycle go
}

}  // namespace
