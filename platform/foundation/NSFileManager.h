// The file manager: the few file-system questions and changes the kit asks
// of it.
//
// This process runs as root and writes into shared folders such as /tmp, so
// nothing here creates a file through a symbolic link that someone else put
// at the path.
#pragma once

#include "foundation/NSObject.h"

class NSData;
class NSString;

class NSFileManager final : public NSObject {
  NS_OBJECT_CLASS(NSFileManager, NSObject)

 public:
  explicit NSFileManager(CreateKey key) : NSObject(key) {}

  static Ref<NSFileManager> defaultManager();

  // True when the path names an existing file or folder; a symbolic link
  // counts when its target exists (as stat(2) sees it).
  bool fileExistsAtPath(const NSString& path) const;

  // Creates a new regular file holding `contents` (empty when null), with
  // the default permissions (0644 less the umask). False when anything at
  // all is already at the path, a symbolic link included (the link is not
  // followed), or when the file cannot be made or written.
  bool createFileAtPath(const NSString& path, const NSData* contents) const;
};
