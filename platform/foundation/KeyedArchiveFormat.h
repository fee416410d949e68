// The layout of a keyed archive, shared by the archiver and the unarchiver.
//
// An archive is a binary property list:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000,
//    "$top": {"root": UID}, "$objects": ["$null", ...]}
// Objects refer to each other by UID, an index into "$objects"; UID 0 is
// the null object. Strings, numbers and data are stored as plain values;
// every other object is a dictionary whose "$class" refers to a class
// record {"$classname": name, "$classes": [name, superclasses..., "NSObject"]}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/BinaryPlistCheck.h"

namespace keyed_archive {

inline constexpr std::string_view kArchiverName = "NSKeyedArchiver";
inline constexpr uint64_t kVersion = 100000;
inline constexpr std::string_view kNullName = "$null";

inline constexpr const char* kArchiverKey = "$archiver";
inline constexpr const char* kVersionKey = "$version";
inline constexpr const char* kTopKey = "$top";
inline constexpr const char* kObjectsKey = "$objects";
inline constexpr const char* kRootKey = "root";
inline constexpr const char* kClassKey = "$class";
inline constexpr const char* kClassNameKey = "$classname";
inline constexpr const char* kClassesKey = "$classes";

// The keys of the Foundation value classes.
inline constexpr const char* kObjectsOfCollectionKey = "NS.objects";
inline constexpr const char* kKeysOfDictionaryKey = "NS.keys";
inline constexpr const char* kTimeKey = "NS.time";
inline constexpr const char* kDataKey = "NS.data";

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

// Objects inside objects, on either side. Far more than any archive this
// system makes, and little enough that decoding stays well inside a stack.
inline constexpr std::size_t kMaxObjectDepth = 128;

// The bounds of the property list beneath an archive (its nesting, and the
// nodes and bytes of the tree that reading it builds), on either side: the
// unarchiver reads nothing beyond them, and the archiver refuses to write
// an archive beyond them, so that what it writes can be read back.
inline constexpr BinaryPlistLimits kPropertyListLimits{};

// A key a class codes under. Keys beginning with "$" get one more "$", so a
// class's own keys never meet the archive's ("$class").
inline std::string storedKey(std::string_view key) {
  std::string stored;
  if (!key.empty() && key.front() == '$') stored.push_back('$');
  stored.append(key);
  return stored;
}

}  // namespace keyed_archive
