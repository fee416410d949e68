#include "kit/LXStorageHelper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateHome.h"
#include "base/UniqueFd.h"
#include "kit/LXLogger.h"

namespace {

namespace fs = std::filesystem;

struct LogLine {
  int level;
  std::string module;
  std::string message;
  friend bool operator==(const LogLine&, const LogLine&) = default;
  friend std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.level << " [" << line.module << "] " << line.message;
  }
};

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Ref<NSString> ns(const std::string& text) { return NSString::fromUTF8Lossy(text); }

// Marks a file immutable (FS_IMMUTABLE_FL) for the life of the object.
class ImmutableFlag {
 public:
  explicit ImmutableFlag(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ImmutableFlag() {
    if (set_) change(0);
  }
  ImmutableFlag(const ImmutableFlag&) = delete;
  ImmutableFlag& operator=(const ImmutableFlag&) = delete;

  bool set() { return set_ = change(FS_IMMUTABLE_FL); }

 private:
  bool change(int flags) {
    int current = 0;
    if (!fd_ || ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &current) != 0) return false;
    current = (current & ~FS_IMMUTABLE_FL) | flags;
    return ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &current) == 0;
  }

  UniqueFd fd_;
  bool set_ = false;
};

// Each test starts with no application-support or caches folders and
// records what the storage helper logs.
class LXStorageHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(home_.data());
    fs::remove_all(home_.cache());
    LX_setLogAction([this](int8_t level, const Ref<NSString>& module, const Ref<NSString>& message) {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, module->UTF8String(), message->UTF8String()});
    });
  }
  void TearDown() override { LX_setLogAction(nullptr); }

  // The lines logged since the last call.
  std::vector<LogLine> takeLines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  static LogLine line(std::string message, int level = 30) { return {level, "LXStorageHelper", std::move(message)}; }

  // Every operation on `name` does nothing but log `refusal`.
  void expectEveryOperationRefuses(const NSString& name, const std::string& refusal) {
    const LogLine refused = line(refusal + name.UTF8String());
    LXStorageHelper::writeDataToLibrary(NSData::create("overwritten"), name);
    EXPECT_FALSE(LXStorageHelper::dataFromLibraryWithIdentifier(name));
    EXPECT_FALSE(LXStorageHelper::dataModificationDateWithIdentifier(name));
    LXStorageHelper::setDataModificationDate(NSDate::dateWithTimeIntervalSince1970(0), name);
    LXStorageHelper::deleteDataFromLibraryWithIdentifier(name);
    EXPECT_FALSE(LXStorageHelper::pathForIdentifier(name));
    EXPECT_EQ(takeLines(), std::vector<LogLine>(6, refused));
  }

  const PrivateHome& home_ = PrivateHome::get();

 private:
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

TEST_F(LXStorageHelperTest, DirectoryPaths) {
  EXPECT_EQ(LXStorageHelper::temporaryDirectoryPath()->UTF8String(), home_.tmp().string());

  const fs::path caches = home_.cache() / PrivateHome::kBundleIdentifier;
  const fs::path support = home_.bundleFolder();
  Ref<NSString> cachesPath = LXStorageHelper::cacheDirectoryPath();
  Ref<NSString> supportPath = LXStorageHelper::applicationSupportDirectoryPath();
  EXPECT_EQ(cachesPath->UTF8String(), caches.string());
  EXPECT_EQ(supportPath->UTF8String(), support.string());
  EXPECT_TRUE(fs::is_directory(caches));
  EXPECT_TRUE(fs::is_directory(support));

  // Cached: the same string every time, and the folder made again when it
  // was removed in between.
  fs::remove_all(home_.cache());
  fs::remove_all(home_.data());
  EXPECT_EQ(LXStorageHelper::cacheDirectoryPath().get(), cachesPath.get());
  EXPECT_EQ(LXStorageHelper::applicationSupportDirectoryPath().get(), supportPath.get());
  EXPECT_TRUE(fs::is_directory(caches));
  EXPECT_TRUE(fs::is_directory(support));

  EXPECT_EQ(LXStorageHelper::applicationSupportDirectoryPathWithName(*"Other"_ns)->UTF8String(),
            (home_.data() / "Other").string());
  EXPECT_TRUE(fs::is_directory(home_.data() / "Other"));

  // The storage folder is only named here; its parent is made.
  fs::remove_all(home_.data());
  EXPECT_EQ(LXStorageHelper::libraryDataStorageDirectoryPath()->UTF8String(), home_.storageFolder().string());
  EXPECT_TRUE(fs::is_directory(home_.bundleFolder()));
  EXPECT_FALSE(fs::exists(home_.storageFolder()));
  EXPECT_EQ(LXStorageHelper::pathForIdentifier(*"item"_ns)->UTF8String(), (home_.storageFolder() / "item").string());
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(LXStorageHelperTest, WriteThenReadGivesTheBytesBack) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text", "hello"},
      {"binary", std::string("\0\x01\xff\n{}", 6)},
      {"empty", ""},
      {"large", std::string(1 << 20, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LXStorageHelper::writeDataToLibrary(NSData::create(c.bytes), *"item"_ns);
    EXPECT_EQ(contentsOf(home_.storageFolder() / "item"), c.bytes);
    RefPtr<NSData> read = LXStorageHelper::dataFromLibraryWithIdentifier(*"item"_ns);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stringView(), c.bytes);
    EXPECT_EQ(takeLines(),
              std::vector<LogLine>{line("Write data object: item, bytes: " + std::to_string(c.bytes.size()), 50)});
  }
  // Nothing but the file: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.storageFolder()), fs::directory_iterator()), 1);
}

TEST_F(LXStorageHelperTest, ASecondWriteReplacesTheWholeFile) {
  LXStorageHelper::writeDataToLibrary(NSData::create("a long first value"), *"item"_ns);
  LXStorageHelper::writeDataToLibrary(NSData::create("short"), *"item"_ns);
  EXPECT_EQ(contentsOf(home_.storageFolder() / "item"), "short");
}

TEST_F(LXStorageHelperTest, NullDataWritesNothingAndStillLogs) {
  LXStorageHelper::writeDataToLibrary(NSData::create("kept"), *"item"_ns);
  takeLines();
  LXStorageHelper::writeDataToLibrary(nullptr, *"item"_ns);
  EXPECT_EQ(contentsOf(home_.storageFolder() / "item"), "kept");
  EXPECT_EQ(takeLines(), std::vector<LogLine>{line("Write data object: item, bytes: 0", 50)});
}

TEST_F(LXStorageHelperTest, ReadsOfMissingObjectsGiveNullAndLogNothing) {
  EXPECT_FALSE(LXStorageHelper::dataFromLibraryWithIdentifier(*"never"_ns));
  EXPECT_FALSE(LXStorageHelper::dataModificationDateWithIdentifier(*"never"_ns));
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(LXStorageHelperTest, DeletingOneObject) {
  // Never stored: counts as deleted.
  LXStorageHelper::deleteDataFromLibraryWithIdentifier(*"never"_ns);
  EXPECT_EQ(takeLines(), std::vector<LogLine>{line("Deleted data object: never")});

  LXStorageHelper::writeDataToLibrary(NSData::create("x"), *"item"_ns);
  takeLines();
  LXStorageHelper::deleteDataFromLibraryWithIdentifier(*"item"_ns);
  EXPECT_FALSE(fs::exists(home_.storageFolder() / "item"));
  EXPECT_EQ(takeLines(), std::vector<LogLine>{line("Deleted data object: item")});

  // A failure other than a missing file is logged as an error: here a file
  // marked immutable, which not even root may remove.
  LXStorageHelper::writeDataToLibrary(NSData::create("x"), *"pinned"_ns);
  takeLines();
  ImmutableFlag pinned(home_.storageFolder() / "pinned");
  if (!pinned.set()) GTEST_SKIP() << "this file system has no immutable flag";
  LXStorageHelper::deleteDataFromLibraryWithIdentifier(*"pinned"_ns);
  std::vector<LogLine> lines = takeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].message.starts_with("Error occurred when delete item: Error Domain=NSCocoaErrorDomain Code=513"))
      << lines[0];
}

TEST_F(LXStorageHelperTest, DeletingAllData) {
  // No storage folder yet: an error, and the bundle folder stays.
  LXStorageHelper::deleteAllData();
  std::vector<LogLine> lines = takeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].message.starts_with("Error occurred when delete all data: Error Domain=NSCocoaErrorDomain Code=4 "))
      << lines[0];
  EXPECT_TRUE(fs::is_directory(home_.bundleFolder()));

  LXStorageHelper::writeDataToLibrary(NSData::create("x"), *"a"_ns);
  LXStorageHelper::writeDataToLibrary(NSData::create("y"), *"b"_ns);
  takeLines();
  LXStorageHelper::deleteAllData();
  EXPECT_FALSE(fs::exists(home_.storageFolder()));
  EXPECT_TRUE(fs::is_directory(home_.bundleFolder()));
  EXPECT_TRUE(takeLines().empty());

  LXStorageHelper::writeDataToLibrary(NSData::create("z"), *"a"_ns);
  EXPECT_EQ(contentsOf(home_.storageFolder() / "a"), "z");
}

TEST_F(LXStorageHelperTest, APlainFileWhereTheStorageFolderBelongsIsReplaced) {
  fs::create_directories(home_.bundleFolder());
  std::ofstream(home_.storageFolder()) << "in the way";
  LXStorageHelper::writeDataToLibrary(NSData::create("data"), *"item"_ns);
  EXPECT_EQ(contentsOf(home_.storageFolder() / "item"), "data");
  EXPECT_EQ(takeLines(), (std::vector<LogLine>{
                             line("Path is not a directory, delete it and mkdir: " + home_.storageFolder().string()),
                             line("Write data object: item, bytes: 4", 50),
                         }));
}

TEST_F(LXStorageHelperTest, MkdirIfNecessary) {
  const fs::path deep = home_.root() / "m" / "a" / "b" / "c";
  LXStorageHelper::mkdirIfNecessary(*ns(deep.string()));
  EXPECT_TRUE(fs::is_directory(deep));
  std::ofstream(deep / "file") << "x";
  LXStorageHelper::mkdirIfNecessary(*ns(deep.string()));  // an existing folder: nothing changes
  EXPECT_EQ(contentsOf(deep / "file"), "x");
  EXPECT_TRUE(takeLines().empty());

  // A parent that is a file cannot be replaced by the call on its child.
  LXStorageHelper::mkdirIfNecessary(*ns((deep / "file" / "sub").string()));
  std::vector<LogLine> lines = takeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].message.starts_with("Error occurred while creating directory: Error Domain=NSCocoaErrorDomain"))
      << lines[0];
  fs::remove_all(home_.root() / "m");
}

TEST_F(LXStorageHelperTest, ModificationDates) {
  // Setting the date of an object never stored is an error.
  LXStorageHelper::setDataModificationDate(NSDate::dateWithTimeIntervalSince1970(1e9), *"never"_ns);
  std::vector<LogLine> lines = takeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].message.starts_with("Error occurred when set modification date: Error Domain=NSCocoaErrorDomain"))
      << lines[0];

  LXStorageHelper::writeDataToLibrary(NSData::create("x"), *"item"_ns);
  RefPtr<NSDate> written = LXStorageHelper::dataModificationDateWithIdentifier(*"item"_ns);
  ASSERT_TRUE(written);
  EXPECT_NEAR(written->timeIntervalSince1970(), NSDate::date()->timeIntervalSince1970(), 60);

  const double when = 1700000000.25;  // exact in binary, so it reads back equal
  LXStorageHelper::setDataModificationDate(NSDate::dateWithTimeIntervalSince1970(when), *"item"_ns);
  RefPtr<NSDate> read = LXStorageHelper::dataModificationDateWithIdentifier(*"item"_ns);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->timeIntervalSince1970(), when);
  EXPECT_EQ(takeLines().size(), 1u);  // the write's line only

  // A date no file can hold is a failure like any other, and changes nothing.
  LXStorageHelper::setDataModificationDate(NSDate::dateWithTimeIntervalSince1970(1e20), *"item"_ns);
  lines = takeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].message.starts_with("Error occurred when set modification date: Error Domain=NSCocoaErrorDomain"))
      << lines[0];
  EXPECT_EQ(LXStorageHelper::dataModificationDateWithIdentifier(*"item"_ns)->timeIntervalSince1970(), when);
}

// Identifiers are file names; one that is not a plain file name could make
// a write, read or delete reach outside the storage folder. Each operation
// refuses it, logs the refusal and touches nothing.
TEST_F(LXStorageHelperTest, IdentifiersThatAreNotPlainFileNamesAreRefused) {
  // A file beside the storage folder, which "../outside" would name.
  fs::create_directories(home_.bundleFolder());
  std::ofstream(home_.bundleFolder() / "outside") << "outside";
  LXStorageHelper::writeDataToLibrary(NSData::create("inside"), *"keep"_ns);
  takeLines();

  const std::u16string refused[] = {
      u"", u".", u"..", u"../outside", u"a/b", u"/tmp/abs", std::u16string(u"a\0b", 3),
      // Longer than a file name can be: 256 bytes, and 86 characters of 3 bytes in UTF-8.
      std::u16string(256, u'a'), std::u16string(86, u'\u4e2d'),
  };
  for (const std::u16string& identifier : refused) {
    Ref<NSString> name = NSString::create(identifier);
    SCOPED_TRACE(name->UTF8String());
    expectEveryOperationRefuses(*name, "Refused identifier that is not a plain file name: ");
  }
  // The name of a write's temporary file, which the next write would take
  // for abandoned and remove.
  LXStorageHelper::writeDataToLibrary(NSData::create("x"), *".tmp-0123456789abcdef"_ns);
  EXPECT_EQ(takeLines(), std::vector<LogLine>{line("Refused identifier that names a temporary file: .tmp-0123456789abcdef")});

  EXPECT_EQ(contentsOf(home_.bundleFolder() / "outside"), "outside");
  EXPECT_EQ(contentsOf(home_.storageFolder() / "keep"), "inside");
  EXPECT_FALSE(fs::exists(home_.tmp() / "abs"));
  EXPECT_FALSE(fs::exists(home_.storageFolder() / "a"));
  // Names that merely look odd are plain file names.
  LXStorageHelper::writeDataToLibrary(NSData::create("dots"), *"..hidden"_ns);
  EXPECT_EQ(contentsOf(home_.storageFolder() / "..hidden"), "dots");
}

// An identifier that is not valid Unicode text (a lone surrogate) has no
// UTF-8 form of its own: it would share the file of U+FFFD and of every
// other such identifier. Each operation refuses it and logs the refusal.
TEST_F(LXStorageHelperTest, IdentifiersThatAreNotUnicodeTextAreRefused) {
  LXStorageHelper::writeDataToLibrary(NSData::create("replacement"), *NSString::create(u"\uFFFD"));
  LXStorageHelper::writeDataToLibrary(NSData::create("face"), *NSString::create(u"\U0001F600"));  // a surrogate pair
  takeLines();
  const std::u16string refused[] = {u"\xD800", u"a\xDFFF", u"\xDE00\xD83D", u"\xD83Dz"};
  for (const std::u16string& identifier : refused) {
    SCOPED_TRACE(testing::PrintToString(identifier));
    expectEveryOperationRefuses(*NSString::create(identifier), "Refused identifier that is not valid Unicode text: ");
  }
  EXPECT_EQ(contentsOf(home_.storageFolder() / "\xEF\xBF\xBD"), "replacement");
  EXPECT_EQ(contentsOf(home_.storageFolder() / "\xF0\x9F\x98\x80"), "face");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.storageFolder()), fs::directory_iterator()), 2);
}

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

// A user's stored data is private: the folders the helper makes are 0700,
// the XDG base folder included, and its new files 0600, whatever the umask.
// Folders that were there keep their mode, and so does a file replaced by a
// later write.
TEST_F(LXStorageHelperTest, StoredDataIsPrivate) {
  const mode_t previousUmask = ::umask(022);
  fs::create_directories(home_.cache());
  fs::permissions(home_.cache(), fs::perms(0755));
  LXStorageHelper::writeDataToLibrary(NSData::create("secret"), *"item"_ns);
  LXStorageHelper::cacheDirectoryPath();
  for (const fs::path& folder : {home_.data(), home_.bundleFolder(), home_.storageFolder(),
                                 home_.cache() / PrivateHome::kBundleIdentifier}) {
    EXPECT_EQ(permissionsOf(folder), fs::perms(0700)) << folder;
  }
  EXPECT_EQ(permissionsOf(home_.cache()), fs::perms(0755));
  const fs::path item = home_.storageFolder() / "item";
  EXPECT_EQ(permissionsOf(item), fs::perms(0600));

  fs::permissions(item, fs::perms(0640));
  LXStorageHelper::writeDataToLibrary(NSData::create("again"), *"item"_ns);
  EXPECT_EQ(permissionsOf(item), fs::perms(0640));
  EXPECT_EQ(contentsOf(item), "again");
  ::umask(previousUmask);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Reads the identifiers in a child process that a hang would keep past
// the alarm, under a memory limit (where the sanitizer's reserved memory
// allows one); it exits with the number of reads that gave data.
void readInChild(const std::vector<const char*>& identifiers) {
  ::alarm(10);
  if (!kAddressSanitizer) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
    const struct rlimit memory = {limit, limit};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  int read = 0;
  for (const char* identifier : identifiers) {
    if (LXStorageHelper::dataFromLibraryWithIdentifier(*ns(identifier))) ++read;
  }
  std::_Exit(read);
}

// Whatever is at an identifier's path, a read gives the data or null and
// never hangs or ends the process: a FIFO without a writer, a link to an
// endless device, a folder, and a file larger than the memory the process
// may use give null.
TEST_F(LXStorageHelperTest, ReadsNeverHangOrAbort) {
  LXStorageHelper::writeDataToLibrary(NSData::create("plain"), *"plain"_ns);
  const fs::path folder = home_.storageFolder();
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "zero");
  fs::create_directory(folder / "folder");
  std::ofstream(folder / "huge").close();
  fs::resize_file(folder / "huge", std::uintmax_t{8} << 30);  // sparse: takes no space

  EXPECT_EXIT(readInChild({"fifo", "zero", "folder", "plain"}), testing::ExitedWithCode(1), "");
  if (kAddressSanitizer) GTEST_SKIP() << "no memory limit under the address sanitizer";
  EXPECT_EXIT(readInChild({"huge", "plain"}), testing::ExitedWithCode(1), "");
}

// Any name the file system can hold is an identifier, up to 255 bytes of
// UTF-8 however many characters that is; the write's temporary file must
// not need a longer name.
TEST_F(LXStorageHelperTest, IdentifiersUpToTheLongestFileNameAreStored) {
  const std::u16string identifiers[] = {
      std::u16string(235, u'a'), std::u16string(255, u'a'),
      std::u16string(79, u'\u4e2d'),  // 237 bytes
      std::u16string(85, u'\u4e2d'),  // 255 bytes
  };
  for (const std::u16string& identifier : identifiers) {
    Ref<NSString> name = NSString::create(identifier);
    SCOPED_TRACE(name->UTF8String());
    const std::string bytes = "stored under " + std::to_string(name->UTF8String().size()) + " bytes";
    LXStorageHelper::writeDataToLibrary(NSData::create(bytes), *name);
    EXPECT_EQ(contentsOf(home_.storageFolder() / name->UTF8String()), bytes);
    RefPtr<NSData> read = LXStorageHelper::dataFromLibraryWithIdentifier(*name);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stringView(), bytes);
    EXPECT_EQ(takeLines(), std::vector<LogLine>{line("Write data object: " + name->UTF8String() + ", bytes: " +
                                                         std::to_string(bytes.size()),
                                                     50)});
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.storageFolder()), fs::directory_iterator()), 4);
}

// Writers killed in the middle of 8 MB writes leave nothing in the storage
// folder but the identifiers' files, each holding one whole write.
TEST_F(LXStorageHelperTest, KilledWritersLeaveNothingBehind) {
  constexpr std::size_t kSize = std::size_t{8} << 20;
  constexpr int kKills = 60;
  LXStorageHelper::writeDataToLibrary(NSData::create(std::vector<uint8_t>(kSize, 0)), *"big"_ns);
  std::mt19937 random(17);
  std::uniform_int_distribution<int> delayMicroseconds(1000, 25000);
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      LX_setLogAction([](int8_t, const Ref<NSString>&, const Ref<NSString>&) {});
      for (uint8_t generation = 1;; ++generation) {
        LXStorageHelper::writeDataToLibrary(NSData::create(std::vector<uint8_t>(kSize, generation)), *"big"_ns);
      }
    }
    ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // What a kill between the temporary file's link and its rename leaves
  // goes at the next write.
  std::ofstream(home_.storageFolder() / ".tmp-0123456789abcdef") << "abandoned";
  LXStorageHelper::writeDataToLibrary(NSData::create("next"), *"small"_ns);

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(home_.storageFolder())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"big", "small"}));
  const std::string big = contentsOf(home_.storageFolder() / "big");
  ASSERT_EQ(big.size(), kSize);
  EXPECT_EQ(big.find_first_not_of(big[0]), std::string::npos) << "a write is in the file only in part";
}

// The cached paths are computed by their operation's first call in the
// process; the death test runs this in a new process of its own, where
// eight threads make those first calls at once.
void racingFirstCalls() {
  std::atomic<int> logged = 0;
  LX_setLogAction([&](int8_t, const Ref<NSString>&, const Ref<NSString>&) { ++logged; });
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::array<const NSString*, 4>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = {LXStorageHelper::documentDirectoryPath().get(), LXStorageHelper::libraryDirectoryPath().get(),
                 LXStorageHelper::cacheDirectoryPath().get(), LXStorageHelper::applicationSupportDirectoryPath().get()};
    });
  }
  for (auto& thread : threads) thread.join();

  const PrivateHome& home = PrivateHome::get();
  const std::string expected[4] = {home.documents().string(), home.data().string(),
                                   (home.cache() / PrivateHome::kBundleIdentifier).string(), home.bundleFolder().string()};
  int failures = 0;
  for (int i = 0; i < kThreads; ++i) {
    for (int k = 0; k < 4; ++k) {
      if (seen[i][k] != seen[0][k]) {
        std::fprintf(stderr, "thread %d got another string object for path %d\n", i, k);
        ++failures;
      }
      if (seen[i][k]->UTF8String() != expected[k]) {
        std::fprintf(stderr, "path %d is %s, not %s\n", k, seen[i][k]->UTF8String().c_str(), expected[k].c_str());
        ++failures;
      }
    }
  }
  if (std::filesystem::exists(home.documents())) {
    std::fprintf(stderr, "the documents folder was created\n");
    ++failures;
  }
  if (!std::filesystem::is_directory(expected[2]) || !std::filesystem::is_directory(expected[3])) {
    std::fprintf(stderr, "the caches or application-support folder is missing\n");
    ++failures;
  }
  if (logged != 0) {
    std::fprintf(stderr, "%d lines logged\n", logged.load());
    ++failures;
  }
  LX_setLogAction(nullptr);
  std::exit(failures == 0 ? 0 : 1);
}

TEST(LXStorageHelperFirstCalls, RacingFirstCallsComputeEachPathOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, with nothing cached yet
  EXPECT_EXIT(racingFirstCalls(), testing::ExitedWithCode(0), "");
}

}  // namespace
