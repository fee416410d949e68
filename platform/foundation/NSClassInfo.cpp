// The process's table of classes known to the keyed archives.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// The Foundation value classes are known from the start; the archives
// encode and decode them themselves, so they carry no decode function.
struct ClassTable {
  ClassTable() {
    addValueClass<NSString>();
    addValueClass<NSNumber>();
    addValueClass<NSData>();
    addValueClass<NSMutableData>();
    addValueClass<NSDate>();
    addValueClass<NSArray>();
    addValueClass<NSMutableArray>();
    addValueClass<NSDictionary>();
    addValueClass<NSMutableDictionary>();
    addValueClass<NSNull>();
  }

  void add(const NSClassInfo& info) {
    auto& slot = classes[std::string(info.name)];
    if (!slot) slot = std::make_unique<NSClassInfo>(info);
  }
  template <class T>
  void addValueClass() {
    add(NSClassInfo{T::kClassName, NSClassChainOf<T>(), nullptr});
  }

  std::mutex lock;
  // Entries are never removed, so pointers to them stay valid.
  std::map<std::string, std::unique_ptr<NSClassInfo>, std::less<>> classes;
};

ClassTable& classTable() {
  static ClassTable table;
  return table;
}

}  // namespace

const NSClassInfo* NSClassInfoNamed(std::string_view name) {
  ClassTable& table = classTable();
  std::lock_guard guard(table.lock);
  auto found = table.classes.find(name);
  return found == table.classes.end() ? nullptr : found->second.get();
}

void NSRegisterClassInfo(const NSClassInfo& info) {
  ClassTable& table = classTable();
  std::lock_guard guard(table.lock);
  table.add(info);
}
