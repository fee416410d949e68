// Keyed archives exchanged with Python's plistlib, a writer and reader
// independent of this code.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "KeyedArchiveTestClasses.h"
#include "foundation/NSError.h"
#include "support/TemporaryFolder.h"

namespace {

const std::string kScript = std::string(TARVO_FOUNDATION_FIXTURES) + "/keyed_archive_fixture.py";

// The graph that the script writes and expects.
Ref<NSDictionary> expectedGraph() {
  Ref<NSString> name = "tunnel \u00fc \U0001F600"_ns;
  return NSDictionary::create({
      {"name"_ns, name},
      {"mtu"_ns, NSNumber::numberWithInt(1400)},
      {"lowest"_ns, NSNumber::numberWithLongLong(INT64_MIN)},
      {"ratio"_ns, NSNumber::numberWithDouble(0.1)},
      {"enabled"_ns, NSNumber::numberWithBool(true)},
      {"blob"_ns, NSData::create(std::vector<uint8_t>{0, 1, 255})},
      {"when"_ns, NSDate::dateWithTimeIntervalSince1970(978307200.0 + 1000.5)},
      {"nothing"_ns, NSNull::null()},
      {"addresses"_ns, NSArray::create({"10.0.0.1"_ns, "fd00::1"_ns, name})},
  });
}

class KeyedArchiveFixture : public ::testing::Test {
 protected:
  // The script's exit status.
  int runScript(const std::string& command, const std::string& path) {
    // Quoting the script and archive paths keeps a space in either from splitting the shell
    // command.
    const std::string line = "python3 '" + kScript + "' " + command + " '" + path + "'";
    const int status = std::system(line.c_str());
    // std::system returns a wait status. A script killed by a signal, or one the shell could not
    // run normally, yields -1 rather than an exit code, so it never counts as success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TemporaryFolder folder_;
  // This is declared after folder_, so folder_ is built first. Swapping the two would bind the
  // reference to the path of a folder that does not exist yet.
  const std::filesystem::path& directory_ = folder_.path();
};

TEST_F(KeyedArchiveFixture, AnArchiveWrittenByPlistlibDecodes) {
  const std::string path = directory_ / "from-python.archive";
  // The test stops here if the script fails, so a missing file is never read as an empty archive.
  ASSERT_EQ(runScript("write", path), 0);
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  RefPtr<NSError> error;
  RefPtr<NSObject> decoded =
      NSKeyedUnarchiver::unarchivedObjectOfClasses(allValueClasses(), *NSData::create(std::move(bytes)), &error);
  // When decoding returns null, the error carries the reason, and the test prints it.
  ASSERT_TRUE(decoded) << error->description()->UTF8String();
  // The printed description shows the whole decoded graph whenever it differs from the expected
  // one.
  EXPECT_TRUE(decoded->isEqual(*expectedGraph())) << NSDescriptionOf(decoded.get())->UTF8String();
  auto dictionary = dynamicRefCast<NSDictionary>(decoded);
  ASSERT_TRUE(dictionary);
  // This checks that true arrived as a boolean, not merely as a number.
  EXPECT_TRUE(dictionary->objectForKeyOfClass<NSNumber>("enabled")->isBoolean());
  // The script stores the name once and refers to it twice.
  auto addresses = dictionary->objectForKeyOfClass<NSArray>("addresses");
  ASSERT_TRUE(addresses);
  // Comparing pointers, not values, shows that both references to the one stored name resolved to
  // a single object.
  EXPECT_EQ(addresses->objectAtIndex(2).get(), dictionary->objectForKey("name").get());
}

TEST_F(KeyedArchiveFixture, OurArchiveReadsBackInPlistlib) {
  RefPtr<NSError> error;
  RefPtr<NSData> data = NSKeyedArchiver::archivedDataWithRootObject(*expectedGraph(), true, &error);
  ASSERT_TRUE(data);
  const std::string path = directory_ / "from-us.archive";
  // The temporary stream is flushed and closed at the end of this statement, before the script
  // opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data->bytes()), data->length());
  // A zero exit from the check command is taken to mean that plistlib read the archive back.
  EXPECT_EQ(runScript("check", path), 0);
}

}  // namespace
