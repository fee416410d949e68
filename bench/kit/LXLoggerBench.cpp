// Lines per second through LXLog, against spdlog doing the same job in the
// same run: once to a file with every line synchronised to storage (fsync
// after each line on both sides), once to nothing at all (spdlog's null
// sink, which skips building the line, and a sink that builds the line and
// drops it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "kit/LXLogger.h"
#include "oslog/oslog.h"

namespace {

// A folder under /tmp, where the helper's log lives, removed at the end.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = "/tmp/tarvo-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%f *[%n] %v";

// spdlog's file sink, with the file synchronised to storage after each line
// as the logger does (spdlog's own sink only flushes its buffer).
class FsyncFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FsyncFileSink(const std::string& path) {
    spdlog::file_event_handlers handlers;
    handlers.after_open = [this](const spdlog::filename_t&, std::FILE* file) { fd_ = ::fileno(file); };
    file_ = std::make_unique<spdlog::sinks::basic_file_sink_st>(path, false, handlers);
    file_->set_pattern(kPattern);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    file_->log(message);
    file_->flush();
    ::fsync(fd_);
  }
  void flush_() override { file_->flush(); }

 private:
  int fd_ = -1;
  std::unique_ptr<spdlog::sinks::basic_file_sink_st> file_;
};

// A sink that builds each line as spdlog's file sink would, then drops it:
// the same work as LXLog with no sink on, which still builds its line.
class FormattingNullSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    benchmark::DoNotOptimize(line.data());
  }
  void flush_() override {}
};

const Ref<NSString>& module() {
  static const Ref<NSString> name = "PacketTunnelProvider"_ns;
  return name;
}

// Only the file sink: the unified log's default type is off.
void BM_LXLog_FileSynced(benchmark::State& state) {
  BenchDir dir;
  os_log_set_default_enabled(false);
  LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(dir.file("lx.log")));
  long pid = 4242;
  for (auto _ : state) LXLog(module(), "startTunnelWithOptions, main app pid: %ld", pid++);
  LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(dir.file("off/none.log")));
  os_log_set_default_enabled(true);
  state.SetItemsProcessed(state.iterations());
}

void BM_Spdlog_FileFsync(benchmark::State& state) {
  BenchDir dir;
  spdlog::logger logger("PacketTunnelProvider", std::make_shared<FsyncFileSink>(dir.file("spd.log")));
  long pid = 4242;
  for (auto _ : state) logger.info("startTunnelWithOptions, main app pid: {}", pid++);
  state.SetItemsProcessed(state.iterations());
}

// No sink at all: no file, the unified log's default type off.
void BM_LXLog_NoSink(benchmark::State& state) {
  BenchDir dir;
  os_log_set_default_enabled(false);
  LXLoggerSetLogFilePath(*NSString::fromUTF8Lossy(dir.file("off/none.log")));
  long pid = 4242;
  for (auto _ : state) LXLog(module(), "startTunnelWithOptions, main app pid: %ld", pid++);
  os_log_set_default_enabled(true);
  state.SetItemsProcessed(state.iterations());
}

void BM_Spdlog_NullSink(benchmark::State& state) {
  spdlog::logger logger("PacketTunnelProvider", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger.set_pattern(kPattern);
  long pid = 4242;
  for (auto _ : state) logger.info("startTunnelWithOptions, main app pid: {}", pid++);
  state.SetItemsProcessed(state.iterations());
}

void BM_Spdlog_LineBuiltThenDropped(benchmark::State& state) {
  spdlog::logger logger("PacketTunnelProvider", std::make_shared<FormattingNullSink>());
  logger.set_pattern(kPattern);
  long pid = 4242;
  for (auto _ : state) logger.info("startTunnelWithOptions, main app pid: {}", pid++);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LXLog_FileSynced)->UseRealTime();
BENCHMARK(BM_Spdlog_FileFsync)->UseRealTime();
BENCHMARK(BM_LXLog_NoSink);
BENCHMARK(BM_Spdlog_NullSink);
BENCHMARK(BM_Spdlog_LineBuiltThenDropped);

}  // namespace

BENCHMARK_MAIN();
