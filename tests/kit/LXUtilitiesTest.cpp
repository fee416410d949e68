/*
 * Exercises the LXUtilities helpers one behaviour at a time, mostly as tables of cases under
 * SCOPED_TRACE. The areas covered are null tests, class names, address text, one associated value
 * per object, a global set of held references, counted loops, exception reports and keyed
 * archiving with secure coding. BaseThing and DerivedThing are bare NSObject subclasses that give
 * distinct objects and a dynamic class name. TestPoint is the type here that encodes and decodes
 * itself. The archive tests share a fixture that clears the log action after each test.
 */
#include "kit/LXUtilities.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "UnifiedLogCapture.h"
#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSFormat.h"
#include "foundation/NSNull.h"
#include "kit/LXLogger.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A bare subclass without secure coding, used for fresh distinct objects and as an object the
// archiver refuses.
class BaseThing : public NSObject {
  NS_OBJECT_CLASS(BaseThing, NSObject)

 public:
  explicit BaseThing(CreateKey key) : NSObject(key) {}
  static Ref<BaseThing> create() { return makeRef<BaseThing>(CreateKey()); }
};

// Its objects are held through BaseThing pointers, so the tests see the dynamic class name. That
// name comes back both from className and as the log module of a failed encode.
class DerivedThing final : public BaseThing {
  NS_OBJECT_CLASS(DerivedThing, BaseThing)

 public:
  explicit DerivedThing(CreateKey key) : BaseThing(key) {}
  static Ref<DerivedThing> create() { return makeRef<DerivedThing>(CreateKey()); }
};

// A class that takes part in keyed archives with secure coding.
class TestPoint final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(TestPoint, NSObject)

 public:
  TestPoint(CreateKey key, int64_t x, RefPtr<NSString> label) : NSObject(key), x_(x), label_(std::move(label)) {}
  static Ref<TestPoint> create(int64_t x, RefPtr<NSString> label) {
    return makeRef<TestPoint>(CreateKey(), x, std::move(label));
  }

  void encodeWithCoder(NSCoder& coder) const override {
    coder.encodeInt64(x_, "x");
    coder.encodeObject(label_.get(), "label");
  }
  // Decodes the label first and gives null if the coder has failed, for example when the stored
  // label is not an NSString. This way no point is built from a failed decode, and x is read only
  // after that check.
  static RefPtr<TestPoint> initWithCoder(NSCoder& coder) {
    RefPtr<NSString> label = coder.decodeObjectOfClass<NSString>("label");
    if (coder.hasFailed()) return nullptr;
    return create(coder.decodeInt64ForKey("x"), label);
  }

  int64_t x() const { return x_; }
  const RefPtr<NSString>& label() const { return label_; }

 private:
  int64_t x_;
  RefPtr<NSString> label_;
};

// Only the NSNull singleton and a null pointer count as absent; empty or zero objects are still
// present.
TEST(LXUtilities, NotNull) {
  struct Case {
    const char* name;
    RefPtr<NSObject> object;
    bool expected;
  } cases[] = {
      {"the NSNull singleton", NSNull::null(), false},
      {"a null object", nullptr, false},
      {"an empty string", ""_ns, true},
      {"a zero number", NSNumber::numberWithInt(0), true},
      {"an empty array", NSArray::create(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LX_notNull(c.object), c.expected);
  }
}

TEST(LXUtilities, ClassNames) {
  EXPECT_EQ(className<BaseThing>()->UTF8String(), "BaseThing");
  RefPtr<BaseThing> derived = DerivedThing::create();
  // A DerivedThing behind a BaseThing pointer reports its own class, so the name comes from the
  // object, not the static type.
  EXPECT_EQ(className(derived)->UTF8String(), "DerivedThing");
  EXPECT_EQ(className(nullptr), nullptr);
}

TEST(LXUtilities, AddressToHexString) {
  auto a = BaseThing::create();
  auto b = BaseThing::create();
  const std::string text = LX_addressToHexString(a)->UTF8String();
  EXPECT_EQ(text, LX_addressToHexString(a)->UTF8String());
  EXPECT_NE(text, LX_addressToHexString(b)->UTF8String());
  // Parsed as base 16, the text equals the object's address, which is why two live objects give
  // different texts.
  EXPECT_EQ(std::strtoull(text.c_str(), nullptr, 16), reinterpret_cast<uintptr_t>(a.get()));
  EXPECT_EQ(LX_addressToHexString(nullptr), nullptr);
}

// Each holder keeps at most one associated value. Each set replaces the previous one, whether the
// old or new value is retained or weak.
TEST(LXUtilities, AssociationsKeepOneValuePerObject) {
  auto holder = BaseThing::create();
  WeakPtr<NSObject> retainedWatch;
  {
    RefPtr<NSObject> retained = NSObject::create();
    retainedWatch = retained;
    LX_setAssociatedObject(holder, retained);
  }
  ASSERT_FALSE(retainedWatch.expired()) << "the association keeps its value alive";
  EXPECT_EQ(LX_associatedObject(holder), retainedWatch.lock());

  // A weak value replaces the retained one, which is released.
  RefPtr<NSObject> weakValue = NSObject::create();
  LX_setAssociatedObjectWeak(holder, weakValue);
  // The replaced value had no other owner, so dropping the association frees it at once.
  EXPECT_TRUE(retainedWatch.expired());
  EXPECT_EQ(LX_associatedObject(holder), weakValue);
  // Once the weak value is freed, reading gives null rather than a dangling
  // object.
  weakValue.reset();
  EXPECT_EQ(LX_associatedObject(holder), nullptr);

  // Null removes either kind.
  auto value = NSObject::create();
  LX_setAssociatedObject(holder, value);
  LX_setAssociatedObject(holder, nullptr);
  EXPECT_EQ(LX_associatedObject(holder), nullptr);
  LX_setAssociatedObjectWeak(holder, value);
  LX_setAssociatedObjectWeak(holder, nullptr);
  EXPECT_EQ(LX_associatedObject(holder), nullptr);

  // Sent to a null object: nothing.
  LX_setAssociatedObject(nullptr, value);
  EXPECT_EQ(LX_associatedObject(nullptr), nullptr);
}

TEST(LXUtilities, HeldObjectsLiveUntilReleased) {
  WeakPtr<NSObject> watch;
  {
    RefPtr<NSObject> object = BaseThing::create();
    watch = object;
    LX_holdReference(object);
    LX_holdReference(object);
  }
  ASSERT_FALSE(watch.expired()) << "the set keeps a held object alive";
  // One release ends any number of holds.
  LX_releaseReference(watch.lock());
  EXPECT_TRUE(watch.expired());

  // Membership follows equality: an equal string releases the held one.
  WeakPtr<NSObject> held;
  {
    // The release below passes a string built again from this text rather than this variable, so
    // the set must find it by equality.
    RefPtr<NSObject> first = NSString::fromUTF8Lossy("held-string-for-the-release-test");
    held = first;
    LX_holdReference(first);
  }
  ASSERT_FALSE(held.expired());
  LX_releaseReference(NSString::fromUTF8Lossy("held-string-for-the-release-test"));
  EXPECT_TRUE(held.expired());

  // Releasing what is not held, or null, does nothing.
  LX_releaseReference(BaseThing::create());
  LX_releaseReference(nullptr);
  LX_holdReference(nullptr);
}

// Eight threads each hold and release 200 objects, then leave one object held. After the joins,
// each of those eight must still be alive and expire on its single release, so no concurrent
// insert or erase was lost.
TEST(LXUtilities, HoldAndReleaseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<WeakPtr<NSObject>> watches(8);
  for (std::size_t t = 0; t < watches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        RefPtr<NSObject> object = BaseThing::create();
        LX_holdReference(object);
        LX_releaseReference(object);
      }
      RefPtr<NSObject> last = BaseThing::create();
      watches[t] = last;
      LX_holdReference(last);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& watch : watches) {
    EXPECT_FALSE(watch.expired());
    LX_releaseReference(watch.lock());
    EXPECT_TRUE(watch.expired());
  }
}

// The count is read as a 32-bit int and the callback gets 0 to n-1. So 2.7 truncates to 2, and
// 2^32 + 2 keeps its low bits and gives 2. Zero, negative or null counts call nothing.
TEST(LXUtilities, ForLoop) {
  struct Case {
    const char* name;
    RefPtr<NSNumber> count;
    std::vector<int32_t> expected;
  } cases[] = {
      {"3", NSNumber::numberWithInt(3), {0, 1, 2}},
      {"1", NSNumber::numberWithInt(1), {0}},
      {"0", NSNumber::numberWithInt(0), {}},
      {"negative", NSNumber::numberWithInt(-2), {}},
      {"2.7 drops the fraction", NSNumber::numberWithDouble(2.7), {0, 1}},
      {"a 64-bit value keeps its low 32 bits", NSNumber::numberWithLongLong((int64_t{1} << 32) + 2), {0, 1}},
      {"null", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> calls;
    LX_forLoop(c.count, [&](int32_t i) { calls.push_back(i); });
    EXPECT_EQ(calls, c.expected);
  }
  LX_forLoop(NSNumber::numberWithInt(3), nullptr);  // no callback: nothing
}

TEST(LXUtilities, ExceptionTexts) {
  RefPtr<NSException> raised;
  try {
    // Raising fills the exception's call stack, which the log prints; an exception that was never
    // raised has none.
    NSException::exceptionWithName(NSGenericException, "it broke"_ns)->raise();
  } catch (const Ref<NSException>& exception) {
    raised = exception;
  }
  ASSERT_TRUE(raised);
  const std::string callStack = LX_callStackLog(raised)->UTF8String();
  const std::string report = LX_exceptionReport(raised)->UTF8String();
  // The report is the reason, a newline, then the call-stack log, so its whole layout is fixed
  // here exactly.
  EXPECT_EQ(report, "it broke\n" + callStack);

  const std::string symbols = NSStringWithFormat("%@", raised->callStackSymbols())->UTF8String();
  ASSERT_TRUE(callStack.starts_with("Call stack: " + symbols + ", slide 0x")) << callStack;
  unsigned long long slide = 0;
  unsigned long long header = 0;
  // Parsing from the last ", slide " keeps any such text inside the symbols from being taken as
  // the slide.
  ASSERT_EQ(std::sscanf(callStack.c_str() + callStack.rfind(", slide "), ", slide 0x%llx load addr 0x%llx", &slide,
                        &header),
            2)
      << callStack;
  // The header is the main executable's ELF header, as loaded.
  ASSERT_NE(header, 0u);
  // The load address must point at a mapped ELF header, checked by its magic bytes. It must lie no
  // lower than the slide and below the code of LX_exceptionReport.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(header), ELFMAG, SELFMAG), 0);
  EXPECT_GE(header, slide);
  EXPECT_LT(header, reinterpret_cast<uintptr_t>(&LX_exceptionReport));

  // Never raised: no call stack, written as a null object.
  auto unraised = NSException::exceptionWithName(NSGenericException, "quiet"_ns);
  EXPECT_TRUE(LX_callStackLog(unraised)->UTF8String().starts_with("Call stack: (null), slide 0x"));
  EXPECT_EQ(LX_exceptionReport(nullptr), nullptr);
}

TEST(LXUtilities, BundleVersions) {
  // Versions come from the info dictionary passed in, under CFBundleVersion and
  // CFBundleShortVersionString. An absent key or a null bundle gives null.
  auto full = NSBundle::create(NSDictionary::create({{"CFBundleVersion"_ns, "42"_ns},
                                                     {"CFBundleShortVersionString"_ns, "1.2.3"_ns}}),
                               "/nonexistent");
  auto empty = NSBundle::create(NSDictionary::create(), "/nonexistent");
  EXPECT_EQ(NSDescriptionOf(LX_version(full).get())->UTF8String(), "42");
  EXPECT_EQ(NSDescriptionOf(LX_shortVersionString(full).get())->UTF8String(), "1.2.3");
  EXPECT_EQ(LX_version(empty), nullptr);
  EXPECT_EQ(LX_shortVersionString(empty), nullptr);
  EXPECT_EQ(LX_version(nullptr), nullptr);
}

class LXUtilitiesArchiveTest : public ::testing::Test {
 protected:
  // Tests install actions that capture their locals by reference. Clearing the action after each
  // test keeps later logging from calling into a finished test's frame.
  void TearDown() override { LX_setLogAction(nullptr); }
};

TEST_F(LXUtilitiesArchiveTest, RoundTripWithSecureCoding) {
  // The negative x and the accented label check that both fields come back unchanged through the
  // secure decode.
  RefPtr<NSData> data = LX_serializationToData(TestPoint::create(-7, "h\u00e9"_ns));
  ASSERT_TRUE(data);
  RefPtr<TestPoint> point = LX_deserializationWithData<TestPoint>(data);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->x(), -7);
  EXPECT_EQ(point->label()->UTF8String(), "h\u00e9");

  // A value class of the platform too.
  RefPtr<NSString> text = LX_deserializationWithData<NSString>(LX_serializationToData("text \u2713"_ns));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->UTF8String(), "text \u2713");
}

// Every bad input must give null for both the custom TestPoint and a platform class, and none of
// these failures may reach the log action.
TEST_F(LXUtilitiesArchiveTest, DecodingFailuresGiveNullAndLogNothing) {
  int calls = 0;
  LX_setLogAction([&](int8_t, const Ref<NSString>&, const Ref<NSString>&) { ++calls; });
  // The last two cases are well-formed archives whose root or member classes lie outside what the
  // requested type allows.
  struct Case {
    const char* name;
    RefPtr<NSData> data;
  } cases[] = {
      {"null data", nullptr},
      {"no archive", NSData::create(std::string_view("not an archive"))},
      {"empty data", NSData::create()},
      {"an archive of another class", LX_serializationToData("just a string"_ns)},
      {"a dictionary whose members were not asked for",
       LX_serializationToData(NSDictionary::create({{"pid"_ns, NSNumber::numberWithInt(42)}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LX_deserializationWithData<TestPoint>(c.data), nullptr);
    EXPECT_EQ(LX_deserializationWithData<NSDictionary>(c.data), nullptr);
  }
  EXPECT_EQ(calls, 0);
}

// What the kit encodes, it decodes. Decoding bounds an archive's expanded
// tree, its bytes and its nodes (a reference counts as a copy of what it
// refers to); at those bounds the largest object of a shape that encodes
// decodes back, and the next larger one does not encode and its failure is
// logged.
TEST_F(LXUtilitiesArchiveTest, EncodingAndDecodingAgreeAtTheBounds) {
  int logged = 0;
  // Only level-20 calls are counted, the level at which a failed encode is logged.
  LX_setLogAction([&](int8_t level, const Ref<NSString>&, const Ref<NSString>&) { logged += level == 20 ? 1 : 0; });
  // The archive of the object, or null with the failure logged once.
  auto encoded = [&](const Ref<NSObject>& object) {
    logged = 0;
    RefPtr<NSData> data = LX_serializationToData(object);
    // Each failed encode must log exactly once, and each success not at all.
    EXPECT_EQ(logged, data ? 0 : 1);
    return data;
  };
  // member is called n times and may return the same object each time, which builds shared
  // references.
  auto arrayOf = [](std::size_t n, const std::function<Ref<NSObject>()>& member) -> Ref<NSObject> {
    std::vector<Ref<NSObject>> members;
    members.reserve(n);
    for (std::size_t i = 0; i < n; ++i) members.push_back(member());
    return NSArray::create(std::move(members));
  };
  // One string is shared by every member, so a large array is cheap to build. By the bound rule
  // above, it still counts as one copy per reference.
  const Ref<NSString> shared = "shared"_ns;
  // For each shape, fits must encode and tooLarge must not. Between them a binary search finds the
  // largest n that encodes, which must then decode.
  struct Shape {
    const char* name;
    std::function<Ref<NSObject>(std::size_t n)> make;
    std::vector<const NSClassInfo*> classes;
    // The bound lies between these two n.
    std::size_t fits;
    std::size_t tooLarge;
  } shapes[] = {
      {"data of n bytes", [](std::size_t n) -> Ref<NSObject> { return NSData::create(std::vector<uint8_t>(n, 7)); },
       {&NSClassInfoOf<NSData>()}, (std::size_t{32} << 20) - 4096, std::size_t{32} << 20},
      // Small arrays, as large ones are slow to build under the sanitizers.
      {"array of n arrays of 100 references to one string",
       [&](std::size_t n) { return arrayOf(n, [&] { return arrayOf(100, [&] { return shared; }); }); },
       {&NSClassInfoOf<NSArray>(), &NSClassInfoOf<NSString>()}, 1000, 5000},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ASSERT_TRUE(encoded(shape.make(shape.fits)));
    ASSERT_FALSE(encoded(shape.make(shape.tooLarge)));
    std::size_t low = shape.fits;
    std::size_t high = shape.tooLarge;
    // Invariant: low encodes and high does not. The loop stops when high equals low + 1, so low is
    // the largest n that encodes; from 1000 and 5000 this takes about 12 encodes.
    while (high - low > 1) {
      const std::size_t middle = low + (high - low) / 2;
      (encoded(shape.make(middle)) ? low : high) = middle;
    }
    SCOPED_TRACE(low);
    const Ref<NSObject> largest = shape.make(low);
    RefPtr<NSData> data = encoded(largest);
    ASSERT_TRUE(data);
    // Decoding directly with the shape's classes checks that the decode-side bounds accept the
    // largest object the encode side let through.
    RefPtr<NSObject> decoded = NSKeyedUnarchiver::unarchivedObjectOfClasses(shape.classes, *data, nullptr);
    EXPECT_TRUE(decoded && decoded->isEqual(*largest)) << "encoded, yet does not decode back";
  }

  // Beyond the bounds, objects that once encoded and then did not decode.
  EXPECT_EQ(encoded(NSData::create(std::vector<uint8_t>(std::size_t{33} << 20))), nullptr);
  EXPECT_EQ(encoded(arrayOf(70000, [] { return NSArray::create(); })), nullptr);
}

TEST_F(LXUtilitiesArchiveTest, EncodingFailureIsLoggedAtLevel20) {
  // BaseThing does not support secure coding.
  RefPtr<BaseThing> plain = DerivedThing::create();
  RefPtr<NSError> expected;
  // The archiver's own error is fetched first, so the logged text can be compared with its
  // description exactly.
  ASSERT_EQ(NSKeyedArchiver::archivedDataWithRootObject(*plain, true, &expected), nullptr);
  ASSERT_TRUE(expected);

  struct Call {
    int level;
    std::string module;
    std::string message;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  LX_setLogAction([&](int8_t level, const Ref<NSString>& module, const Ref<NSString>& message) {
    calls.push_back({level, module->UTF8String(), message->UTF8String()});
  });
  EXPECT_EQ(LX_serializationToData(plain), nullptr);
  // Exactly one call is expected: level 20, the class name as module, and the error description
  // behind a fixed prefix.
  EXPECT_THAT(calls, ElementsAre(Call{20, "DerivedThing", "ERROR (LXUtilities:176): " +
                                                              expected->description()->UTF8String()}));

  // Without an action the same message reaches the sinks as a line.
  LX_setLogAction(nullptr);
  UnifiedLogCapture oslog;
  EXPECT_EQ(LX_serializationToData(plain), nullptr);
  // waitFor(1) returns the captured entries. Exactly one must come from this encode, with the
  // module in brackets before the same message.
  const std::vector<std::string> entries = oslog.waitFor(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].ends_with("*[DerivedThing] ERROR (LXUtilities:176): " + expected->description()->UTF8String()))
      << entries[0];
  EXPECT_EQ(LX_serializationToData(nullptr), nullptr);
}

}  // namespace
