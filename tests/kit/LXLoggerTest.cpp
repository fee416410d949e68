/*
 * Tests the LXLogger file sink and unified-log sink through the public logging calls, reading back
 * what the file holds and what UnifiedLogCapture collects. A logged line is a 26-character
 * date-time and a blank, then "*" on the main thread or a blank on any other, then the bracketed
 * module and the message; afterDateTime checks and strips the prefix so expectations compare only
 * the rest. The fixture gives each test its own TempDir and capture, and in TearDown drops any log
 * action and points the file sink at a path that cannot be opened, so no test's setting reaches
 * the next. Child processes cover mount namespaces, another user, uncaught exceptions and program
 * exit.
 */
#include "kit/LXLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <atomic>
#include <functional>
#include <tuple>
#include <set>
#include <cctype>
#include <thread>

#include "UnifiedLogCapture.h"
#include "kit/LXUtilities.h"
#include "foundation/NSThread.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Names no module of its own, so its lines carry the class name itself in the brackets, as in
// "[PacketTunnelProvider]".
class PacketTunnelProvider : public NSObject {
  NS_OBJECT_CLASS(PacketTunnelProvider, NSObject)

 public:
  explicit PacketTunnelProvider(CreateKey key) : NSObject(key) {}
  static Ref<PacketTunnelProvider> create() { return makeRef<PacketTunnelProvider>(CreateKey()); }
};

// Has no module name of its own either: the object form logs it as "[SubProvider]", by the
// object's class, even when held as a PacketTunnelProvider.
class SubProvider final : public PacketTunnelProvider {
  NS_OBJECT_CLASS(SubProvider, PacketTunnelProvider)

 public:
  explicit SubProvider(CreateKey key) : PacketTunnelProvider(key) {}
  static Ref<SubProvider> create() { return makeRef<SubProvider>(CreateKey()); }
};

// A class that names its own module.
class RenamedModule final : public NSObject {
  NS_OBJECT_CLASS(RenamedModule, NSObject)

 public:
  explicit RenamedModule(CreateKey key) : NSObject(key) {}
  static Ref<RenamedModule> create() { return makeRef<RenamedModule>(CreateKey()); }
  // Lines for this class carry "[Renamed]" in place of the class name, in the class form and in
  // the object form alike.
  static Ref<NSString> LX_logModuleName() { return "Renamed"_ns; }
};

// Classes that name their own modules, and subclasses that do or do not.
class ModuleBase : public NSObject {
  NS_OBJECT_CLASS(ModuleBase, NSObject)

 public:
  explicit ModuleBase(CreateKey key) : NSObject(key) {}
  static Ref<ModuleBase> create() { return makeRef<ModuleBase>(CreateKey()); }
  static Ref<NSString> LX_logModuleName() { return "BaseModule"_ns; }
};

// Its own LX_logModuleName hides ModuleBase's; the object form must find it even through a
// ModuleBase or NSObject pointer.
class ModuleDerived final : public ModuleBase {
  NS_OBJECT_CLASS(ModuleDerived, ModuleBase)

 public:
  explicit ModuleDerived(CreateKey key) : ModuleBase(key) {}
  static Ref<ModuleDerived> create() { return makeRef<ModuleDerived>(CreateKey()); }
  static Ref<NSString> LX_logModuleName() { return "DerivedModule"_ns; }
};

// Names no module of its own: it answers as its superclass does.
class ModuleInheriting final : public ModuleBase {
  NS_OBJECT_CLASS(ModuleInheriting, ModuleBase)

 public:
  explicit ModuleInheriting(CreateKey key) : ModuleBase(key) {}
  static Ref<ModuleInheriting> create() { return makeRef<ModuleInheriting>(CreateKey()); }
};

// Names its own module below a class that does not.
class NamedProvider final : public PacketTunnelProvider {
  NS_OBJECT_CLASS(NamedProvider, PacketTunnelProvider)

 public:
  explicit NamedProvider(CreateKey key) : PacketTunnelProvider(key) {}
  static Ref<NamedProvider> create() { return makeRef<NamedProvider>(CreateKey()); }
  // Declared below a class that has no module name, so the lookup has to begin at the object's own
  // class to give "ProviderModule".
  static Ref<NSString> LX_logModuleName() { return "ProviderModule"_ns; }
};

// "2024-05-01 09:03:07.000042": 26 characters. (std::regex trips GCC 12's
// uninitialised-use warning under the sanitizers.)
bool isDateTime(std::string_view text) {
  // Each 'd' is one digit and every other character must match exactly, so a time with a one-digit
  // hour is 25 characters and fails on length alone.
  constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd.dddddd";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    // The cast to unsigned char keeps std::isdigit defined for bytes above 127, such as those of
    // UTF-8 text in a line.
    if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != kForm[i]) return false;
  }
  return true;
}

// Splits a line into its date-time field and the rest after the separator,
// checking the field's form.
std::string afterDateTime(const std::string& line) {
  // 27 is the 26-character field plus the blank after it. A failure is recorded and an empty rest
  // is returned, which then fails the caller's own comparison as well.
  if (line.size() < 27 || !isDateTime(std::string_view(line).substr(0, 26)) || line[26] != ' ') {
    ADD_FAILURE() << "not a log line: " << line;
    return {};
  }
  return line.substr(27);
}

// Splits the file at each newline. Text after the last newline means a line was written without
// its terminator; it is reported as a failure and left out.
std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = readFileText(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A fresh thread that is joined at once, so a line logged in the work is marked as coming from off
// the main thread.
void onOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

class LXLoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Dropping the action first lets later lines reach the sinks again; pointing the file sink at
    // a missing folder keeps any later logging out of this test's files.
    LX_setLogAction(nullptr);
    turnFileSinkOff();
  }
  void setLogFile(const std::string& path) { LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(path)); }
  // A path in a folder that does not exist cannot be opened.
  void turnFileSinkOff() { setLogFile(dir_.file("missing/off.log")); }
  // Runs the work in a child process and returns its wait status. The
  // fixture's one thread is stopped across the fork.
  int statusOfChild(const std::function<void()>& work) {
    // The capture's reading is paused across the fork and resumed after the wait. The child's
    // _exit skips destructors and atexit handlers, so objects copied from the parent are not torn
    // down in the child.
    oslog_.pauseReading();
    const pid_t child = ::fork();
    if (child == 0) {
      work();
      ::_exit(0);
    }
    // The raw wait status is returned; callers decode it with WIFEXITED, WEXITSTATUS, WIFSIGNALED
    // or WTERMSIG.
    int status = 0;
    ::waitpid(child, &status, 0);
    oslog_.resumeReading();
    return status;
  }

  TempDir dir_;
  UnifiedLogCapture oslog_;
};

// The percent cases show that an argument's text is inserted as it is: a "%d" or "%@" inside it is
// not read as a format again, and a lone trailing "%" stays.
TEST_F(LXLoggerTest, LineFormatByteForByte) {
  ASSERT_TRUE(NSThread::isMainThread());
  auto provider = PacketTunnelProvider::create();
  RefPtr<PacketTunnelProvider> sub = SubProvider::create();
  struct Case {
    const char* name;
    std::function<void()> log;
    std::string expected;  // the line after the date-time field and its blank
  } cases[] = {
      {"class form, main thread", [] { LX_log<PacketTunnelProvider>("stopTunnelWithReason: %d", 1); },
       "*[PacketTunnelProvider] stopTunnelWithReason: 1"},
      {"class form, other thread",
       [] { onOtherThread([] { LX_log<PacketTunnelProvider>("stopTunnelWithReason: %d", 1); }); },
       " [PacketTunnelProvider] stopTunnelWithReason: 1"},
      {"object form", [&] { LX_log(provider, "pid: %ld", 42L); }, "*[PacketTunnelProvider] pid: 42"},
      {"object form takes the object's own class", [&] { LX_log(sub, "x"); }, "*[SubProvider] x"},
      {"a class's own module name", [] { LX_log<RenamedModule>("x"); }, "*[Renamed] x"},
      {"own module name, object form", [] { LX_log(RenamedModule::create(), "x"); }, "*[Renamed] x"},
      {"non-ASCII text", [] { LX_log<PacketTunnelProvider>("h\u00e9llo \u2713 \U0001D11E %@", "\u4e2d"_ns); },
       "*[PacketTunnelProvider] h\u00e9llo \u2713 \U0001D11E \u4e2d"},
      {"percent in the message", [] { LX_log<PacketTunnelProvider>("open %@", "/tmp/100%d%@%"_ns); },
       "*[PacketTunnelProvider] open /tmp/100%d%@%"},
      {"percent, with a level", [] { LX_logWithLevel<PacketTunnelProvider>(20, "url %@", "a%2Fb%s"_ns); },
       "*[PacketTunnelProvider] url a%2Fb%s"},
      {"LXLog with a module of its own", [] { LXLog("LXStorageHelper"_ns, "saved %@", "id"_ns); },
       "*[LXStorageHelper] saved id"},
      {"LXLog with a null module", [] { LXLog(nullptr, "m"); }, "*[(null)] m"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file per case, numbered by index, so the one line expected in it is this case's and
    // lines of earlier cases never count.
    const std::string path = dir_.file("line" + std::to_string(index++) + ".log");
    setLogFile(path);
    // Clearing the capture drops earlier entries, so waitFor(1) returns this case's entry alone.
    oslog_.clear();
    c.log();
    const std::vector<std::string> lines = fileLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(afterDateTime(lines[0]), c.expected);
    // The unified log receives the same full line as the file, date-time field included, byte for
    // byte.
    EXPECT_THAT(oslog_.waitFor(1), ElementsAre(lines[0]));
  }
}

// A raw line gets no date-time, thread marker or module and its "%d" is kept; the file adds only a
// newline, which the unified-log entry does not have.
TEST_F(LXLoggerTest, RawLineIsWrittenUnchanged) {
  const std::string path = dir_.file("raw.log");
  setLogFile(path);
  LXLogRawLine(*"r\u00e4w %d line"_ns);
  EXPECT_EQ(readFileText(path), "r\u00e4w %d line\n");
  EXPECT_THAT(oslog_.waitFor(1), ElementsAre("r\u00e4w %d line"));
}

// The unified log's transport carries entries of a bounded size: a longer
// line still gives one entry, cut at a character's boundary and saying so,
// while the file has the whole line.
TEST_F(LXLoggerTest, OverlongLineGivesOneCutUnifiedLogEntry) {
  constexpr std::size_t kMax = OS_LOG_ENTRY_MAX_BYTES;
  // Built of two-byte characters until it passes kMax + 10 bytes, so a cut made by byte count can
  // land in the middle of a character.
  const std::string umlauts = [] {
    std::string text;
    while (text.size() < kMax + 10) text += "\u00e4";  // two bytes each
    return text;
  }();
  struct Case {
    const char* name;
    std::function<void()> log;
    std::function<std::string()> expectedLine;
    bool cut;
  } cases[] = {
      {"at the limit", [] { LXLogRawLine(*NSString::fromUTF8Lossy(std::string(kMax, 'a'))); },
       [] { return std::string(kMax, 'a'); }, false},
      {"one byte over", [] { LXLogRawLine(*NSString::fromUTF8Lossy(std::string(kMax + 1, 'a'))); },
       [] { return std::string(kMax + 1, 'a'); }, true},
      {"characters across the cut", [&] { LXLogRawLine(*NSString::fromUTF8Lossy(umlauts)); },
       [&] { return umlauts; }, true},
      {"300,000 characters",
       [] { LX_log<PacketTunnelProvider>("%@", NSString::fromUTF8Lossy(std::string(300000, 'x'))); },
       [] { return std::string(); }, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("long" + std::to_string(index++) + ".log");
    setLogFile(path);
    oslog_.clear();
    c.log();
    const std::vector<std::string> lines = fileLines(path);
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    const std::string expected = c.expectedLine();
    // An empty expectation marks the 300,000-character case, whose line has a date-time and module
    // and so is compared after the date-time field.
    if (!expected.empty()) {
      EXPECT_EQ(line, expected);
    } else {
      EXPECT_EQ(afterDateTime(line), "*[PacketTunnelProvider] " + std::string(300000, 'x'));
    }

    const std::vector<std::string> entries = oslog_.settled();
    ASSERT_EQ(entries.size(), 1u);
    const std::string& entry = entries[0];
    // A line of at most kMax bytes goes through whole: the entry equals the file line.
    if (!c.cut) {
      EXPECT_EQ(entry, line);
      continue;
    }
    EXPECT_LE(entry.size(), kMax);
    // The mark counts the whole line's bytes. For the 300,000-character case the line is 26 + 1 +
    // 24 + 300000 = 300051 bytes, so the entry ends with "... [cut from 300051 bytes]".
    const std::string mark = "... [cut from " + std::to_string(line.size()) + " bytes]";
    ASSERT_TRUE(entry.ends_with(mark)) << entry.substr(entry.size() - std::min<std::size_t>(entry.size(), 60));
    const std::string kept = entry.substr(0, entry.size() - mark.size());
    EXPECT_EQ(kept, line.substr(0, kept.size()));
    // The byte after the kept part must not be a UTF-8 continuation byte (10xxxxxx), so the cut
    // falls at the start of a character.
    EXPECT_NE(static_cast<unsigned char>(line[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
    // The kept part may fall at most three bytes short of the room the mark leaves, the most that
    // moving a cut back to a character boundary can cost.
    EXPECT_GT(kept.size(), kMax - mark.size() - 4);
  }
}

// With no log action set the level never shows: the plain call and six calls with levels from -128
// to 127 all give the same text.
TEST_F(LXLoggerTest, LevelDoesNotShowWithoutAction) {
  const std::string path = dir_.file("levels.log");
  setLogFile(path);
  LX_log<PacketTunnelProvider>("same %d", 7);
  for (int level : {-128, -1, 0, 20, 50, 127}) {
    LX_logWithLevel<PacketTunnelProvider>(static_cast<int8_t>(level), "same %d", 7);
  }
  const std::vector<std::string> lines = fileLines(path);
  ASSERT_EQ(lines.size(), 7u);
  for (const std::string& line : lines) EXPECT_EQ(afterDateTime(line), "*[PacketTunnelProvider] same 7");
}

// While an action is set, the class and object forms hand it the level, module and formatted
// message and write to neither sink; the plain form reports level 30.
TEST_F(LXLoggerTest, LogActionTakesTheMessagesInsteadOfTheSinks) {
  struct Call {
    int level;
    std::string module;
    std::string message;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  LX_setLogAction<PacketTunnelProvider>([&](int8_t level, const Ref<NSString>& module, const Ref<NSString>& message) {
    calls.push_back({level, module->UTF8String(), message->UTF8String()});
  });
  const std::string path = dir_.file("action.log");
  setLogFile(path);

  LX_log<PacketTunnelProvider>("pid: %ld", 42L);
  LX_logWithLevel(SubProvider::create(), 20, "ERROR %s", "x");
  // A null object yields no call at all: the expected list below holds only the two earlier calls.
  LX_log(RefPtr<PacketTunnelProvider>(), "sent to null: nothing");
  EXPECT_EQ(calls, (std::vector<Call>{{30, "PacketTunnelProvider", "pid: 42"}, {20, "SubProvider", "ERROR x"}}));
  EXPECT_EQ(readFileText(path), "");
  EXPECT_TRUE(oslog_.settled().empty());

  // Lines built with LXLog directly still reach the sinks.
  LXLog("LXLogger"_ns, "direct %d", 1);
  // LXLog does not go through the action, so the file gains its first line and the action's call
  // count stays at two.
  const std::vector<std::string> lines = fileLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(afterDateTime(lines[0]), "*[LXLogger] direct 1");
  EXPECT_EQ(calls.size(), 2u);

  // Removing the action brings the sinks back.
  LX_setLogAction(nullptr);
  LX_log<PacketTunnelProvider>("back");
  // With the action removed, the class form writes to the file again, its second line.
  EXPECT_EQ(fileLines(path).size(), 2u);
}

// The object form asks the module of the object's own class, whatever the
// type of the variable that holds it.
TEST_F(LXLoggerTest, ModuleIsThatOfTheObjectsOwnClass) {
  // Records only the module of the latest call. It is cleared before each case, so a case that
  // logs nothing leaves it empty and fails.
  std::string module;
  LX_setLogAction([&](int8_t, const Ref<NSString>& name, const Ref<NSString>&) { module = name->UTF8String(); });
  const RefPtr<ModuleBase> derivedAsBase = ModuleDerived::create();
  const RefPtr<ModuleBase> inheritingAsBase = ModuleInheriting::create();
  const RefPtr<PacketTunnelProvider> namedAsProvider = NamedProvider::create();
  // Held as NSObject, the static type offers no module name, so only a lookup by the object's
  // class can give "DerivedModule".
  const RefPtr<NSObject> derivedAsRoot = ModuleDerived::create();
  // The last case calls LX_serializationToData on an object that cannot be encoded; the line its
  // failure logs must carry the object's own module.
  struct Case {
    const char* name;
    std::function<void()> log;
    const char* module;
  } cases[] = {
      {"own name, own type", [] { LX_log(ModuleDerived::create(), "x"); }, "DerivedModule"},
      {"own name, through the base", [&] { LX_log(derivedAsBase, "x"); }, "DerivedModule"},
      {"own name, through NSObject", [&] { LX_log(derivedAsRoot.get(), "x"); }, "DerivedModule"},
      {"own name below a class without one", [&] { LX_log(namedAsProvider, "x"); }, "ProviderModule"},
      {"inherited name, through the base", [&] { LX_logWithLevel(inheritingAsBase, 20, "x"); }, "BaseModule"},
      {"inherited name, own type", [] { LX_log(ModuleInheriting::create(), "x"); }, "BaseModule"},
      {"inherited name, class form", [] { LX_log<ModuleInheriting>("x"); }, "BaseModule"},
      {"encoding failure of an object held as NSObject",
       [&] { (void)LX_serializationToData(derivedAsRoot); }, "DerivedModule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    module.clear();
    c.log();
    EXPECT_EQ(module, c.module);
  }
}

TEST_F(LXLoggerTest, SettingThePath) {
  // An existing file keeps its content; new lines follow it.
  const std::string first = dir_.file("first.log");
  // The file already holds a line, so its staying first shows that setting the path appends rather
  // than truncates.
  writeFileText(first, "old line\n");
  setLogFile(first);
  LX_log<PacketTunnelProvider>("one");
  const std::vector<std::string> lines = fileLines(first);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_EQ(afterDateTime(lines[1]), "*[PacketTunnelProvider] one");

  // A second path: the first file receives nothing more.
  const std::string second = dir_.file("second.log");
  // Setting a second path stops writes to the first file; the new file is made by the logger as a
  // regular file.
  setLogFile(second);
  LX_log<PacketTunnelProvider>("two");
  EXPECT_EQ(fileLines(first).size(), 2u);
  EXPECT_EQ(fileLines(second).size(), 1u);
  struct stat status {};
  ASSERT_EQ(::stat(second.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));

  // A folder that does not exist: no file, nothing said, the unified log
  // goes on alone.
  const std::string missing = dir_.file("nowhere/x.log");
  // The missing folder is not created, and the previous file gets nothing more, though the new
  // path could not be opened.
  setLogFile(missing);
  oslog_.clear();
  LX_log<PacketTunnelProvider>("three");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("nowhere")));
  EXPECT_EQ(fileLines(second).size(), 1u);
  const std::vector<std::string> entries = oslog_.settled();
  ASSERT_EQ(entries.size(), 1u);
  // The unified log still has the line, with its date-time and module as the file would have had
  // them.
  EXPECT_EQ(afterDateTime(entries[0]), "*[PacketTunnelProvider] three");
}

TEST_F(LXLoggerTest, DisabledUnifiedLogOnlySkipsThatSink) {
  const std::string path = dir_.file("file-only.log");
  setLogFile(path);
  // The unified log is turned back on before any assertion, so a failing check cannot leave it off
  // for later tests.
  os_log_set_default_enabled(false);
  LX_log<PacketTunnelProvider>("file only");
  os_log_set_default_enabled(true);
  const std::vector<std::string> lines = fileLines(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(afterDateTime(lines[0]), "*[PacketTunnelProvider] file only");
  EXPECT_THAT(oslog_.settled(), ::testing::IsEmpty());
}

TEST_F(LXLoggerTest, DescriptorIsClosedOnExec) {
  const std::string path = dir_.file("cloexec.log");
  setLogFile(path);
  bool found = false;
  // Finds the logger's descriptor by matching each /proc/self/fd link to the path; it must be
  // close-on-exec and not opened with O_APPEND.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // With an error_code, an entry that cannot be read gives an empty path, which never matches
    // and is skipped.
    if (std::filesystem::read_symlink(entry.path(), error) != path) continue;
    found = true;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_APPEND);
  }
  EXPECT_TRUE(found);
}

// The log lives in /tmp and the process runs as root: whatever someone put
// at the path other than a regular file keeps the file sink off, and no
// file is written or created through a link.
TEST_F(LXLoggerTest, RefusesLinksAndOtherFileTypes) {
  // Each case makes refused.log something other than a regular file, logs once, then removes both
  // paths so the next case starts from nothing.
  const std::string target = dir_.file("target");
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    bool targetExists;
  } cases[] = {
      {"link to a regular file",
       [&](const std::string& path) {
         writeFileText(target, "precious\n");
         ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
       },
       true},
      {"dangling link", [&](const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); },
       false},
      {"link to a folder",
       [&](const std::string& path) {
         std::filesystem::create_directory(target);
         ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
       },
       true},
      {"FIFO without a reader", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file("refused.log");
    c.prepare(path);
    // The target's content is read before logging only when it is a regular file, so a write
    // through the link would show as a change.
    const std::string before = c.targetExists && std::filesystem::is_regular_file(target) ? readFileText(target) : "";
    setLogFile(path);
    oslog_.clear();
    LX_log<PacketTunnelProvider>("refused");
    // The logger must neither create the target of a dangling link nor remove one that exists.
    EXPECT_EQ(std::filesystem::exists(target), c.targetExists);
    if (std::filesystem::is_regular_file(target)) {
      EXPECT_EQ(readFileText(target), before);
    }
    EXPECT_EQ(oslog_.settled().size(), 1u) << "the unified log goes on";
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(target);
  }
}

// Another user could read the lines of a log file it can write, and forge
// lines of its own: only a file of this process's user that neither group
// nor others can write is used.
TEST_F(LXLoggerTest, UsesOnlyItsOwnFileThatOthersCannotWrite) {
  constexpr uid_t kOtherUser = 65534;
  // Changing a file's owner and switching to another user need root, so the test stops at once
  // when not run as root.
  ASSERT_EQ(::geteuid(), 0u) << "the test makes files of another user";
  // The other user creates its file itself, as an attacker would, in a
  // folder that everyone may write.
  dir_.letOtherUsersPass();
  const std::string shared = dir_.file("shared");
  std::filesystem::create_directory(shared);
  // Mode 01777 lets every user create files in the folder, with the sticky bit set.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  auto createAsOtherUser = [&](const std::string& path) {
    // In a forked child the process switches group and user to kOtherUser and creates the file
    // with O_EXCL and mode 0666 under a zero umask; exit code 1 means the switch failed, 2 the
    // open.
    const int status = statusOfChild([&] {
      ::umask(0);
      if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        ::_exit(1);
      }
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      ::_exit(fd ? 0 : 2);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  };
  // Returns a preparer that writes an empty file of this process's user and sets its mode exactly,
  // whatever the umask is.
  auto createOwn = [](mode_t mode) {
    return [mode](const std::string& path) {
      writeFileText(path, "");
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    bool used;
  } cases[] = {
      {"another user's file that everyone may write", createAsOtherUser, false},
      {"another user's file, 0644",
       [&](const std::string& path) {
         createOwn(0644)(path);
         // Mode 0644 alone would be accepted, as a later case shows; only the change of owner
         // makes this file refused.
         ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
       },
       false},
      {"own file that everyone may write", createOwn(0666), false},
      {"own file that the group may write", createOwn(0620), false},
      {"own file that others may write", createOwn(0602), false},
      {"own file, 0644", createOwn(0644), true},
      {"own file, 0600", createOwn(0600), true},
      {"missing: created here", [](const std::string&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = shared + "/owned.log";
    c.prepare(path);
    setLogFile(path);
    oslog_.clear();
    LX_log<PacketTunnelProvider>("owned");
    // A refused file gets no line, an accepted or newly created one exactly one; in every case the
    // unified log gets its entry.
    EXPECT_EQ(fileLines(path).size(), c.used ? 1u : 0u);
    EXPECT_EQ(oslog_.settled().size(), 1u) << "the unified log goes on";
    // The sink is pointed away before the file is removed, so each case starts with the sink off
    // and no file at the path.
    turnFileSinkOff();
    std::filesystem::remove(path);
  }
}

TEST_F(LXLoggerTest, LinesOfManyThreadsNeverInterleave) {
  const std::string path = dir_.file("threads.log");
  setLogFile(path);
  // Eight threads each log 40 lines with a 300-letter body; every file line must be whole, and
  // each thread's indexes must appear as 0 to 39 in order.
  constexpr int kThreads = 8;
  constexpr int kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long lines, so that a torn write would show.
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) LX_log<PacketTunnelProvider>("t%d #%d %s", t, i, body);
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<int> next(kThreads, 0);
  const std::vector<std::string> lines = fileLines(path);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    // " [PacketTunnelProvider] t<thread> #<index> <300 letters of the thread>"
    const std::string rest = afterDateTime(line);
    constexpr std::string_view kHead = " [PacketTunnelProvider] t";
    ASSERT_TRUE(rest.starts_with(kHead)) << line;
    // A single character is read as the thread number, which holds while kThreads stays at ten or
    // fewer.
    const int t = rest[kHead.size()] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // next[t] counts the lines seen so far from thread t, so a missing or reordered line fails
    // this comparison.
    const std::string expected = std::string(kHead) + std::to_string(t) + " #" + std::to_string(next[t]++) + " " +
                                 std::string(300, static_cast<char>('a' + t));
    EXPECT_EQ(rest, expected) << "whole, and in the thread's order";
  }

  // The unified log may drop entries when its reader falls behind, but what
  // it has are whole lines, in the file's order.
  const std::vector<std::string> entries = oslog_.settled();
  EXPECT_FALSE(entries.empty());
  std::size_t position = 0;
  for (const std::string& entry : entries) {
    while (position < lines.size() && lines[position] != entry) ++position;
    ASSERT_LT(position, lines.size()) << "entry missing from the file or out of order: " << entry;
  }
}

// Every line logged while the path changes lands in the old file or in the
// new one.
TEST_F(LXLoggerTest, PathChangeUnderConcurrentLoggingLosesNoLine) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  constexpr int kFiles = 40;
  setLogFile(dir_.file("swap0.log"));
  // Counts threads still logging; the main thread keeps switching paths only while some run, and
  // never past kFiles files.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &running] {
      for (int i = 0; i < kLines; ++i) LX_log<PacketTunnelProvider>("t%d #%d", t, i);
      --running;
    });
  }
  int files = 1;
  // files ends as the number of paths used, swap0.log up to swap(files-1).log; after setting
  // swap1.log and swap2.log it is 3.
  for (; files < kFiles && running > 0; ++files) setLogFile(dir_.file("swap" + std::to_string(files) + ".log"));
  for (auto& thread : threads) thread.join();
  EXPECT_GT(files, 2) << "the path should change while the threads log";

  std::set<std::string> seen;
  for (int f = 0; f < files; ++f) {
    for (const std::string& line : fileLines(dir_.file("swap" + std::to_string(f) + ".log"))) {
      // A line found in two files, or twice in one, fails the insert; with 4 threads of 300 lines
      // all 1,200 distinct rests must be found.
      EXPECT_TRUE(seen.insert(afterDateTime(line)).second) << "twice: " << line;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// A real failed write: the log file sits on a 64 KiB tmpfs, mounted in a
// private mount namespace of a child process, and filled up.
TEST_F(LXLoggerTest, FailedWriteIsReportedOnceAndTurnsTheFileOff) {
  const std::string mountPoint = dir_.file("small");
  std::filesystem::create_directory(mountPoint);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const int status = statusOfChild([&] {
    ::close(report[0]);
    // Everything is checked by the parent; the child only says what it saw.
    auto say = [&](const std::string& text) { (void)!::write(report[1], text.data(), text.size()); };
    // The child unshares its mount namespace and makes "/" private recursively, so the 64k tmpfs
    // mounted next is not seen by the parent.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
      say(std::string("setup failed: ") + std::strerror(errno));
      ::_exit(1);
    }
    const std::string log = mountPoint + "/full.log";
    // Set before the filler runs; the expected sizes of 0 below show the file exists yet holds
    // nothing.
    LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(log));
    {
      UniqueFd filler(::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      const std::string block(4096, 'x');
      // Writes 4096-byte blocks until a write fails, leaving no room on the tmpfs.
      while (::write(filler.get(), block.data(), block.size()) > 0) {
      }
    }
    // This write fails and turns the file sink off, so the next line is not written to the file,
    // though both reach the unified log.
    LX_log<PacketTunnelProvider>("fails");
    LX_log<PacketTunnelProvider>("skipped");
    const auto sizeAfterFailure = std::filesystem::file_size(log);
    // With room again the file stays off: nothing more is written.
    std::filesystem::remove(mountPoint + "/filler");
    LX_log<PacketTunnelProvider>("still skipped");
    const auto sizeWithRoom = std::filesystem::file_size(log);
    // Until the path is set again.
    LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(log));
    LX_log<PacketTunnelProvider>("written again");
    // Reports "<size after failure> <size with room>" on the first line, then the file's whole
    // text.
    say(std::to_string(sizeAfterFailure) + " " + std::to_string(sizeWithRoom) + "\n" + readFileText(log));
  });
  ::close(report[1]);
  std::string said;
  char buffer[4096];
  // Reads until every write end is closed: the parent closed its own above, so read returns 0 once
  // the child has ended.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;

  // "0 0": the failed line left no partial bytes, and room alone does not turn the file sink back
  // on.
  EXPECT_EQ(said.substr(0, said.find('\n')), "0 0");
  const std::string content = said.substr(said.find('\n') + 1);
  ASSERT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
  EXPECT_EQ(afterDateTime(content.substr(0, content.size() - 1)), "*[PacketTunnelProvider] written again");

  // The unified log has every line and exactly one report, right after the
  // line whose write failed.
  std::vector<std::string> entries = oslog_.waitFor(5);
  // Five entries: the four logged lines plus the one failure report, which has no date-time field.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(afterDateTime(entries[0]), "*[PacketTunnelProvider] fails");
  EXPECT_EQ(entries[1], "Failed to write log: write: No space left on device");
  EXPECT_EQ(afterDateTime(entries[2]), "*[PacketTunnelProvider] skipped");
  EXPECT_EQ(afterDateTime(entries[3]), "*[PacketTunnelProvider] still skipped");
  EXPECT_EQ(afterDateTime(entries[4]), "*[PacketTunnelProvider] written again");
}

// A program whose static and thread-local destructors log, and whose worker
// thread is still logging while main returns: every line, in the file and
// in the unified log, is whole, and the program ends cleanly (under the
// sanitizers, a use of freed logger state ends it with an error).
TEST(LXLoggerAtExit, LinesLoggedWhileTheProgramEndsAreWhole) {
  TempDir dir;
  const std::string log = dir.file("exit.log");
  const std::string errors = dir.file("stderr.txt");
  const std::string socketPath = dir.file("oslog.sock");
  // The child is given this socket's path in OSLOG_SOCKET, and each datagram it sends there is
  // read back as one unified-log entry.
  UniqueFd unifiedLog(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminating NUL along with the path.
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(unifiedLog.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  std::vector<std::string> environment;
  // Inherited OSLOG_ variables are dropped, so OSLOG_SOCKET set below is the only one the child
  // sees.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with("OSLOG_")) environment.emplace_back(*variable);
  }
  environment.push_back("OSLOG_SOCKET=" + socketPath);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = LOGS_WHILE_EXITING_PATH;
  std::string logArgument = log;
  char* argv[] = {program.data(), logArgument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to a file, which is shown in the failure message if the child does not
  // exit with 0.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << readFileText(errors);

  // The last racing line may lack its newline: the process can end between
  // the line and the newline.
  std::string text = readFileText(log);
  // A missing final newline is added and the file rewritten, so fileLines does not report the last
  // line as unterminated.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  writeFileText(log, text);
  std::vector<std::string> entries;
  std::vector<char> buffer(1 << 16);
  // Takes every queued datagram without blocking; recv fails once the queue is empty, which ends
  // the loop.
  for (ssize_t n; (n = ::recv(unifiedLog.get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0;) {
    entries.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  const std::set<std::string> others = {" [ExitProbe] worker", " [ExitProbe] thread-local destructor, (null)",
                                         "*[ExitProbe] main returns", "*[ExitProbe] static destructor, (null) <null> NSCocoaErrorDomain at exit"};
  // The file has every line; the unified log drops entries once its queue
  // is full, but what it has are whole lines.
  for (const auto& [sink, lines, complete] :
       {std::tuple{"file", fileLines(log), true}, std::tuple{"unified log", entries, false}}) {
    SCOPED_TRACE(sink);
    std::multiset<std::string> seen;
    // Starts at -1, so the first racing line in the file must be number 0.
    int racing = -1;
    for (const std::string& line : lines) {
      const std::string rest = afterDateTime(line);
      constexpr std::string_view kRacing = " [ExitProbe] racing ";
      if (rest.starts_with(kRacing)) {
        const int number = std::stoi(rest.substr(kRacing.size()));
        EXPECT_EQ(rest, std::string(kRacing) + std::to_string(number));
        // The file must hold consecutive racing numbers; the unified log, which may drop entries,
        // only increasing ones.
        EXPECT_TRUE(complete ? number == racing + 1 : number > racing) << line;
        racing = number;
      } else {
        EXPECT_TRUE(others.contains(rest)) << line;
        seen.insert(rest);
      }
    }
    if (complete) {
      // At least 20 racing lines, numbers 0 to 19, must reach the file, and each of the other
      // lines exactly once.
      EXPECT_GE(racing, 19);
      EXPECT_EQ(seen, std::multiset<std::string>(others.begin(), others.end()));
    }
  }
}

// The uncaught-exception handler, in a child process that ends with the
// exception: one line under "LXLogger", then the handler installed before,
// with the same exception object.
NSException* raisedException = nullptr;

// Exit code 42 shows the chained handler received the very exception object that was raised; 43 a
// different one.
void previousHandler(const Ref<NSException>& exception) { ::_exit(exception.get() == raisedException ? 42 : 43); }

[[noreturn]] void raiseUncaught(const std::string& logPath, NSUncaughtExceptionHandler* installedBefore) {
  LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(logPath));
  // The previous handler, or none when null, is installed before the logger's handler so the
  // logger's can chain to it.
  NSSetUncaughtExceptionHandler(installedBefore);
  LXLoggerInstallUncaughtExceptionHandler();
  Ref<NSException> exception = NSException::exceptionWithName(NSGenericException, "it broke"_ns);
  raisedException = exception.get();
  // Raised on another thread, so the logged line begins with a blank instead of "*".
  std::thread([exception] { exception->raise(); }).join();
  ::_exit(0);  // not reached
}

TEST_F(LXLoggerTest, UncaughtExceptionIsLoggedThenChained) {
  const std::string withPrevious = dir_.file("chained.log");
  const int chained = statusOfChild([&] { raiseUncaught(withPrevious, &previousHandler); });
  EXPECT_TRUE(WIFEXITED(chained) && WEXITSTATUS(chained) == 42) << "status " << chained;
  const std::string withoutPrevious = dir_.file("alone.log");
  const int alone = statusOfChild([&] { raiseUncaught(withoutPrevious, nullptr); });
  // Without a previous handler the process ends by SIGABRT after the line is written.
  EXPECT_TRUE(WIFSIGNALED(alone) && WTERMSIG(alone) == SIGABRT) << "status " << alone;

  for (const std::string& path : {withPrevious, withoutPrevious}) {
    SCOPED_TRACE(path);
    // One line, though the call stack's description spans several.
    const std::string text = readFileText(path);
    // The whole file is one logged line: the call stack's newlines stay inside it, and it ends
    // with ")" plus the line's own newline.
    const std::string rest = afterDateTime(text);
    EXPECT_THAT(rest, ::testing::StartsWith(" [LXLogger] Uncaught Exception, description:it broke, call stack:(\n"));
    EXPECT_THAT(rest, HasSubstr("kit_tests("));
    EXPECT_THAT(rest, ::testing::EndsWith("\n)\n"));
  }
}

TEST(LXLoggerDateTime, Texts) {
  // Lengths: the date-time 26 characters, the time with microseconds 15, the date 10.
  EXPECT_EQ(LX_logStyleCurrentDateTime()->length(), 26u);
  EXPECT_EQ(LX_logStyleCurrentTime()->length(), 15u);
  EXPECT_EQ(LX_logStyleCurrentDate()->length(), 10u);
  EXPECT_TRUE(isDateTime(LX_logStyleCurrentDateTime()->UTF8String()));

  // 2024-05-01 09:03:07 UTC, in a zone set for the test.
  const char* savedZone = std::getenv("TZ");
  // TZ is copied here and restored after the cases, so the switch to UTC does not reach other
  // tests.
  const std::string saved = savedZone ? savedZone : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    const char* format;
    // nullopt leaves out the fraction; a given value is padded to six digits, so 42 gives
    // ".000042" and 100000 gives ".100000".
    std::optional<int32_t> microseconds;
    const char* expected;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", 5, "2024-05-01 09:03:07.000005"},
      {"%Y-%m-%d %H:%M:%S", 999999, "2024-05-01 09:03:07.999999"},
      {"%H:%M:%S", 42, "09:03:07.000042"},
      {"%H:%M:%S", 0, "09:03:07.000000"},
      {"%H:%M:%S", 100000, "09:03:07.100000"},
      {"%Y-%m-%d", std::nullopt, "2024-05-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(lx_detail::logStyleText(c.format, 1714554187, c.microseconds), c.expected);
  }
  if (savedZone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
