#include "kit/LXJSONHelper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/NSDate.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSNumber.h"
#include "kit/LXLogger.h"
#include "support/TemporaryFolder.h"

namespace {

// Replaces the bytes of a mutable data object in place (same object), so a
// test can tell a cached result from a new parse.
void replaceBytes(NSMutableData& data, std::string_view text) {
  data.setLength(text.size());
  if (!text.empty()) std::memcpy(data.mutableBytes(), text.data(), text.size());
}

Ref<NSMutableData> mutableData(std::string_view text) {
  Ref<NSMutableData> data = NSMutableData::create();
  replaceBytes(*data, text);
  return data;
}

int64_t numberAt(const RefPtr<NSObject>& object, std::string_view key) {
  auto dictionary = dynamicRefCast<NSDictionary>(object);
  auto number = dictionary ? dictionary->objectForKeyOfClass<NSNumber>(key) : nullptr;
  return number ? number->longLongValue() : -1;
}

TEST(LXJSONHelperParse, ASecondParseOfTheSameDataReturnsTheStoredObject) {
  Ref<NSMutableData> data = mutableData(R"({"v": 1})");
  RefPtr<NSObject> first = LX_JSONObject(data);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->className(), "NSDictionary");
  // New bytes under the same object: the reader is not run again.
  replaceBytes(*data, R"({"v": 2})");
  EXPECT_EQ(LX_JSONObject(data).get(), first.get());
  EXPECT_EQ(numberAt(LX_JSONObject(data), "v"), 1);
  // Another data object with the same bytes has its own parse.
  RefPtr<NSObject> other = LX_JSONObject(NSData::create(R"({"v": 1})"));
  EXPECT_NE(other.get(), first.get());
  EXPECT_TRUE(other->isEqual(*first));
}

TEST(LXJSONHelperParse, MutableContainerParseIsNeverStored) {
  Ref<NSMutableData> data = mutableData(R"({"v": 1, "list": []})");
  RefPtr<NSObject> cached = LX_JSONObject(data);
  RefPtr<NSObject> first = LX_JSONObjectWithMutableContainers(data);
  RefPtr<NSObject> second = LX_JSONObjectWithMutableContainers(data);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first.get(), cached.get());
  EXPECT_TRUE(dynamicRefCast<NSMutableDictionary>(first));
  EXPECT_TRUE(dynamicRefCast<NSMutableArray>(dynamicRefCast<NSDictionary>(first)->objectForKey("list")));
  // It reads the bytes each time, and leaves the stored object alone.
  replaceBytes(*data, R"({"v": 2})");
  EXPECT_EQ(numberAt(LX_JSONObjectWithMutableContainers(data), "v"), 2);
  EXPECT_EQ(LX_JSONObject(data).get(), cached.get());
}

TEST(LXJSONHelperParse, AFailedParseIsNotStored) {
  Ref<NSMutableData> data = mutableData(R"({"v": )");
  EXPECT_FALSE(LX_JSONObject(data));
  replaceBytes(*data, R"({"v": 3})");
  EXPECT_EQ(numberAt(LX_JSONObject(data), "v"), 3);
}

TEST(LXJSONHelperParse, RefusedInputsGiveNull) {
  EXPECT_FALSE(LX_JSONObject(RefPtr<NSData>()));
  EXPECT_FALSE(LX_JSONObjectWithMutableContainers(RefPtr<NSData>()));
  EXPECT_FALSE(LX_JSONObject(RefPtr<NSString>()));
  EXPECT_FALSE(LX_JSONObject(NSData::create()));
  EXPECT_FALSE(LX_JSONObject("42"_ns));  // no fragments
  // A string with an unpaired surrogate has no UTF-8 form.
  const std::u16string lone = {u'[', u'"', char16_t(0xD800), u'"', u']'};
  EXPECT_FALSE(LX_JSONObject(NSString::create(lone)));
  EXPECT_FALSE(LX_JSONObjectWithMutableContainers(NSString::create(lone)));
}

TEST(LXJSONHelperParse, StringFormsParseEveryCall) {
  Ref<NSString> text = R"(["\u00e9", 1])"_ns;
  RefPtr<NSObject> first = LX_JSONObject(text);
  RefPtr<NSObject> second = LX_JSONObject(text);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_TRUE(first->isEqual(*NSArray::create({NSString::create(u"\u00e9"), NSNumber::numberWithInt(1)})));
  EXPECT_TRUE(dynamicRefCast<NSMutableArray>(LX_JSONObjectWithMutableContainers(text)));
}

// Log lines that LXLog writes go to the file sink; the fixture points it at
// a file of its own and turns it off again afterwards.
class LXJSONHelperWrite : public testing::Test {
 protected:
  void SetUp() override { LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(logFile())); }
  void TearDown() override { LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy((folder_.path() / "gone" / "x").string())); }

  std::string logFile() const { return (folder_.path() / "json.log").string(); }
  std::vector<std::string> logLines() const {
    std::ifstream in(logFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TemporaryFolder folder_;
};

TEST_F(LXJSONHelperWrite, DictionariesAndArraysAsCompactText) {
  RefPtr<NSDictionary> dictionary = NSDictionary::create({{"a"_ns, NSArray::create({NSNumber::numberWithInt(1), "x"_ns})}});
  RefPtr<NSData> data = LX_JSONData(dictionary);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->stringView(), R"({"a":[1,"x"]})");
  EXPECT_EQ(LX_JSONString(dictionary)->UTF8String(), R"({"a":[1,"x"]})");
  RefPtr<NSArray> array = NSArray::create({NSString::create(u"\u00e9\"")});
  EXPECT_EQ(LX_JSONString(array)->UTF8String(), "[\"\xc3\xa9\\\"\"]");
  EXPECT_EQ(LX_JSONData(array)->stringView(), "[\"\xc3\xa9\\\"\"]");
  EXPECT_FALSE(LX_JSONData(RefPtr<NSArray>()));
  EXPECT_FALSE(LX_JSONString(RefPtr<NSDictionary>()));
  EXPECT_TRUE(logLines().empty());
}

// What the helpers write they read back, down to the deepest nesting the
// writer allows, with a value inside the deepest container; one container
// more is refused by the writer, with its line.
TEST_F(LXJSONHelperWrite, TheDeepestWrittenTextReadsBack) {
  Ref<NSObject> deepest = NSDictionary::create({{"leaf"_ns, NSNumber::numberWithInt(7)}});
  for (std::size_t depth = 1; depth < NSJSONMaximumNestingDepth; ++depth) deepest = NSArray::create({deepest});
  auto array = dynamicRefCast<NSArray>(RefPtr<NSObject>(deepest));
  ASSERT_TRUE(array);
  RefPtr<NSString> text = LX_JSONString(array);
  ASSERT_TRUE(text);
  RefPtr<NSObject> read = LX_JSONObject(text);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isEqual(*array));
  EXPECT_TRUE(logLines().empty());

  EXPECT_FALSE(LX_JSONData(NSArray::create({deepest})));
  EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(LXJSONHelperWrite, AFailedWriteLogsOneLineAndGivesNull) {
  RefPtr<NSDictionary> dictionary = NSDictionary::create({{"when"_ns, NSDate::dateWithTimeIntervalSince1970(0)}});
  EXPECT_FALSE(LX_JSONData(dictionary));
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[JSONHelper] Error occered when JSON serializate object to NSData: "
                          "Error Domain=NSCocoaErrorDomain Code=3852 "),
            std::string::npos)
      << lines[0];

  EXPECT_FALSE(LX_JSONString(NSArray::create({NSNumber::numberWithDouble(NAN)})));
  EXPECT_EQ(logLines().size(), 2u);
}

}  // namespace
