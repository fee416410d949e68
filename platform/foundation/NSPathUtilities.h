// Paths of the user's standard directories, and path joining.
//
// On Linux the user-domain directories are the XDG base and user
// directories (see docs/storage.md):
//
//   NSDocumentDirectory            XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents
//   NSLibraryDirectory             $XDG_DATA_HOME, else ~/.local/share
//   NSApplicationSupportDirectory  $XDG_DATA_HOME, else ~/.local/share
//   NSCachesDirectory              $XDG_CACHE_HOME, else ~/.cache
//   NSTemporaryDirectory()         $TMPDIR, else /tmp
//
// As the XDG rules say, a variable that does not hold an absolute path is
// ignored. Nothing here creates a directory.
#pragma once

#include "foundation/NSArray.h"
#include "foundation/NSString.h"

enum NSSearchPathDirectory : unsigned {
  NSLibraryDirectory = 5,
  NSDocumentDirectory = 9,
  NSCachesDirectory = 13,
  NSApplicationSupportDirectory = 14,
};

enum NSSearchPathDomainMask : unsigned {
  NSUserDomainMask = 1,
};

// The directories of that kind in the given domains, as strings: one path
// for the user domain, none for another domain. With expandTilde false, a
// path inside the home folder begins with "~".
Ref<NSArray> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, unsigned domainMask,
                                                 bool expandTilde);

// The current user's home folder: $HOME, else the password database's entry.
Ref<NSString> NSHomeDirectory();

// The current user's folder for temporary files: $TMPDIR, else "/tmp";
// without a trailing "/".
Ref<NSString> NSTemporaryDirectory();
