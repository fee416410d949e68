/*
 * Finds the user's standard directories from XDG variables, the user-dirs file and the home
 * folder, and joins path parts. The home folder is read once per search and passed to every
 * helper, so fallbacks and the "~" abbreviation agree on it. Paths are only computed; nothing is
 * created or checked on disk.
 */
#include "foundation/NSPathUtilities.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSData.h"

namespace {

std::string homeDirectory() {
  // A set but empty HOME is skipped like an unset one.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // A lookup that fails or finds no entry falls back to "/".
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::string> absolutePathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// One "/" between the parts; a lone "/" stays the root.
template <class Char>
std::basic_string<Char> joined(std::basic_string_view<Char> base, std::basic_string_view<Char> component) {
  // ("/home/u/", "/docs") gives "/home/u/docs", ("/", "x") gives "/x", and an empty side gives the
  // other unchanged.
  constexpr Char kSlash = '/';
  while (base.size() > 1 && base.back() == kSlash) base.remove_suffix(1);
  while (!component.empty() && component.front() == kSlash) component.remove_prefix(1);
  if (base.empty()) return std::basic_string<Char>(component);
  if (component.empty()) return std::basic_string<Char>(base);
  std::basic_string<Char> path(base);
  // After trimming, only a root base still ends in "/".
  if (path.back() != kSlash) path += kSlash;
  path += component;
  return path;
}

std::string joined(std::string_view base, std::string_view component) { return joined<char>(base, component); }

std::string xdgDirectory(const char* variable, std::string_view fallbackInHome, const std::string& home) {
  if (auto path = absolutePathFromEnvironment(variable)) return *path;
  return joined(home, fallbackInHome);
}

// The value of `XDG_DOCUMENTS_DIR="..."` in the user-dirs file: "$HOME" or
// "$HOME/..." (inside the home folder) or an absolute path, with a
// backslash quoting the next character. Any other form is ignored.
std::optional<std::string> userDirFromFile(const std::string& file, std::string_view key, const std::string& home) {
  // Read as NSData reads a file: without waiting on a FIFO in its place, and
  // only a regular file.
  RefPtr<NSData> contents = NSData::dataWithContentsOfFile(*NSString::fromUTF8Lossy(file));
  if (!contents) return std::nullopt;
  std::istringstream in{std::string(contents->stringView())};
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view rest = line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // The key must be followed directly by `="`, so XDG_DOCUMENTS_DIRX or a commented-out line
    // never matches.
    if (!rest.starts_with(key) || !rest.substr(key.size()).starts_with("=\"")) continue;
    rest.remove_prefix(key.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // A backslash copies the next character, so \" keeps a quote; a backslash at the very end is
      // kept as is.
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value += rest[i];
      }
    }
    // A line without its closing quote is dropped.
    if (!closed) continue;
    std::string_view text = value;
    if (text == "$HOME" || text.starts_with("$HOME/")) {
      // substr(5) strips "$HOME", so "$HOME/Work" gives home/Work and "$HOME" alone gives home
      // itself.
      found = joined(home, text.substr(5));
    } else if (text.starts_with("/")) {
      found = std::string(text);
    }
    // A later line of the same key wins, as when the file is sourced.
  }
  return found;
}

std::string documentsDirectory(const std::string& home) {
  const std::string config = xdgDirectory("XDG_CONFIG_HOME", ".config", home);
  if (auto path = userDirFromFile(joined(config, "user-dirs.dirs"), "XDG_DOCUMENTS_DIR", home)) return *path;
  return joined(home, "Documents");
}

std::string userDirectory(NSSearchPathDirectory directory, const std::string& home) {
  switch (directory) {
    case NSDocumentDirectory:
      return documentsDirectory(home);
    case NSLibraryDirectory:
    case NSApplicationSupportDirectory:
      return xdgDirectory("XDG_DATA_HOME", ".local/share", home);
    case NSCachesDirectory:
      return xdgDirectory("XDG_CACHE_HOME", ".cache", home);
  }
  // Reached only for a value outside the enum; the empty path makes the search return no path.
  return {};
}

std::string abbreviatedWithTilde(const std::string& path, const std::string& home) {
  // A root home is left alone, or every absolute path would start with "~".
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  // The "/" check keeps "/home/user2" whole under home "/home/user"; the index is valid because
  // path is then longer than home.
  if (path.starts_with(home) && path[home.size()] == '/') return "~" + path.substr(home.size());
  return path;
}

}  // namespace

Ref<NSArray> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, unsigned domainMask,
                                                 bool expandTilde) {
  // Any mask without the user bit gives an empty array.
  if (!(domainMask & NSUserDomainMask)) return NSArray::create();
  const std::string home = homeDirectory();
  std::string path = userDirectory(directory, home);
  if (path.empty()) return NSArray::create();
  if (!expandTilde) path = abbreviatedWithTilde(path, home);
  return NSArray::create({NSString::fromUTF8Lossy(path)});
}

Ref<NSString> NSHomeDirectory() { return NSString::fromUTF8Lossy(homeDirectory()); }

Ref<NSString> NSTemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  // Trailing slashes go as in joined, leaving a lone "/" intact.
  std::string_view path = tmpdir && *tmpdir ? tmpdir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return NSString::fromUTF8Lossy(path);
}

Ref<NSString> NSString::stringByAppendingPathComponent(const NSString& component) const {
  // The same joining rules as for UTF-8 paths, applied to UTF-16 units.
  return NSString::create(joined<char16_t>(view(), component.view()));
}
