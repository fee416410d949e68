#include "kit/LXUtilities.h"

#include <link.h>

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "base/NoDestructor.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSFormat.h"
#include "foundation/NSNull.h"
#include "foundation/OSUnfairLock.h"
#include "kit/LXLogger.h"

namespace {

// The identity of the kit's association key; its value is never read.
const char LXAssociatedObjectKey = 0;

// The process-wide set of held objects and its own lock, which is never
// held together with the logger's.
struct HeldObjects {
  os_unfair_lock lock;
  std::unordered_set<RefPtr<NSObject>, NSObjectHash, NSObjectEqual> members;
};

HeldObjects& heldObjects() {
  static NoDestructor<HeldObjects> held;
  return *held;
}

// The main executable as loaded: its load bias (the slide) and the address
// of its ELF header.
struct MainImage {
  uint64_t slide = 0;
  uint64_t header = 0;
};

MainImage mainImage() {
  MainImage image;
  // The first object that dl_iterate_phdr reports is the main program.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        auto* found = static_cast<MainImage*>(data);
        found->slide = info->dlpi_addr;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
            found->header = info->dlpi_addr + segment.p_vaddr;
            break;
          }
        }
        return 1;  // stop after the first
      },
      &image);
  return image;
}

RefPtr<NSObject> infoValue(const RefPtr<NSBundle>& bundle, std::string_view key) {
  if (!bundle) return nullptr;
  return bundle->infoDictionary()->objectForKey(key);
}

}  // namespace

RefPtr<NSString> className(const RefPtr<NSObject>& object) {
  if (!object) return nullptr;
  return NSString::fromUTF8Lossy(object->className());
}

bool LX_notNull(const RefPtr<NSObject>& object) { return object && object.get() != NSNull::null().get(); }

RefPtr<NSObject> LX_associatedObject(const RefPtr<NSObject>& object) {
  if (!object) return nullptr;
  return object->associatedObject(&LXAssociatedObjectKey);
}

void LX_setAssociatedObject(const RefPtr<NSObject>& object, const RefPtr<NSObject>& value) {
  if (object) object->setAssociatedObject(&LXAssociatedObjectKey, value, NSAssociationPolicy::kRetain);
}

void LX_setAssociatedObjectWeak(const RefPtr<NSObject>& object, const RefPtr<NSObject>& value) {
  // Weak rather than a plain unretained pointer: a read after the value is
  // freed gives null instead of a dangling object.
  if (object) object->setAssociatedObject(&LXAssociatedObjectKey, value, NSAssociationPolicy::kWeak);
}

RefPtr<NSString> LX_addressToHexString(const RefPtr<NSObject>& object) {
  if (!object) return nullptr;
  return NSStringWithFormat("%p", static_cast<const void*>(object.get()));
}

void LX_holdReference(const RefPtr<NSObject>& object) {
  if (!object) return;
  HeldObjects& held = heldObjects();
  std::lock_guard guard(held.lock);
  held.members.insert(object);  // an equal member already there stays
}

void LX_releaseReference(const RefPtr<NSObject>& object) {
  if (!object) return;
  HeldObjects& held = heldObjects();
  RefPtr<NSObject> released;  // freed after the lock is let go
  std::lock_guard guard(held.lock);
  auto found = held.members.find(object);
  if (found == held.members.end()) return;
  released = std::move(held.members.extract(found).value());
}

RefPtr<NSData> LX_serializationToData(const RefPtr<NSObject>& object) {
  if (!object) return nullptr;
  RefPtr<NSError> error;
  RefPtr<NSData> data = NSKeyedArchiver::archivedDataWithRootObject(*object, true, &error);
  if (error) LX_logWithLevel(object, 20, "ERROR (%s:%d): %@", "LXUtilities", 176, error);
  return data;
}

void LX_forLoop(const RefPtr<NSNumber>& number, const std::function<void(int32_t)>& callback) {
  if (!number || !callback) return;
  const int32_t count = number->intValue();
  for (int32_t i = 0; i < count; ++i) callback(i);
}

RefPtr<NSString> LX_callStackLog(const RefPtr<NSException>& exception) {
  if (!exception) return nullptr;
  const MainImage image = mainImage();
  return NSStringWithFormat("Call stack: %@, slide 0x%lx load addr 0x%lx", exception->callStackSymbols(), image.slide,
                            image.header);
}

RefPtr<NSString> LX_exceptionReport(const RefPtr<NSException>& exception) {
  if (!exception) return nullptr;
  return NSStringWithFormat("%@\n%@", exception->description(), LX_callStackLog(exception));
}

RefPtr<NSObject> LX_version(const RefPtr<NSBundle>& bundle) { return infoValue(bundle, "CFBundleVersion"); }

RefPtr<NSObject> LX_shortVersionString(const RefPtr<NSBundle>& bundle) {
  return infoValue(bundle, "CFBundleShortVersionString");
}
