// The keyed unarchiver: a binary property list back to an object graph,
// with secure coding always on.
//
// Each object of the archive is decoded at most once (a table by UID keeps
// it for every other reference), and it is decoded only when its class is
// one of those allowed at the place that refers to it. Members of the
// Foundation collections are held to the allowed classes of the collection.

#include <algorithm>
#include <map>
#include <string>

#include "foundation/BinaryPlistCheck.h"
#include "foundation/KeyedArchiveFormat.h"
#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "foundation/PlistNode.h"

namespace {

using namespace keyed_archive;

// A one-shot decoder: unarchivedObjectOfClasses makes a new instance for each call, because its
// tables by UID, its cached class records and failure_ are filled during one decodeArchive and are
// never reset. Once the first problem is stored in failure_, objectAt and valueFor return null, so
// every caller unwinds without decoding anything further.
class KeyedUnarchiver final : public NSCoder {
 public:
  // Failure is judged by failure_ and not by a null root, because a root UID of 0 gives null with
  // no failure. In that case the caller gets null and *error is left untouched.
  RefPtr<NSObject> unarchive(const std::vector<const NSClassInfo*>& allowed, const NSData& data,
                             RefPtr<NSError>* error) {
    RefPtr<NSObject> root = decodeArchive(allowed, data);
    if (!failure_.empty()) {
      if (error) *error = NSError::errorWithMessage(NSCocoaErrorDomain, NSCoderReadCorruptError, failure_);
      return nullptr;
    }
    return root;
  }

  // An unarchiver encodes nothing.
  void encodeObject(const NSObject*, std::string_view) override {}
  void encodeInt64(int64_t, std::string_view) override {}
  void encodeBool(bool, std::string_view) override {}
  void encodeDouble(double, std::string_view) override {}

  // This looks only in the dictionary of the object whose decoder is running. Outside a decoder,
  // or after a failure, every key reads as absent.
  bool containsValueForKey(std::string_view key) const override { return valueFor(key) != nullptr; }

  // An absent key gives null without failing, but a present value that is not a UID reference
  // fails the whole archive. The classes passed here replace those of the enclosing object, so the
  // referenced object is checked only against this set.
  RefPtr<NSObject> decodeObjectOfClasses(const std::vector<const NSClassInfo*>& allowed,
                                         std::string_view key) override {
    plist_t value = valueFor(key);
    if (!value) return nullptr;
    if (!plistIs(value, PLIST_UID)) {
      fail("the value for key '" + std::string(key) + "' is not an object reference");
      return nullptr;
    }
    uint64_t uid = 0;
    plist_get_uid_val(value, &uid);
    return objectAt(uid, allowedSetOf(allowed));
  }

  // The three scalar decoders each accept an integer, a real or a boolean, and they convert by
  // calling one another. Every hop lands on a branch that reads the stored type directly, so the
  // calls never loop. An absent key gives 0 without failing.
  int64_t decodeInt64ForKey(std::string_view key) override {
    plist_t value = valueFor(key);
    if (plistIs(value, PLIST_UINT)) {
      uint64_t number = 0;
      plist_get_uint_val(value, &number);
      return static_cast<int64_t>(number);
    }
    if (plistIs(value, PLIST_BOOLEAN)) return decodeBoolForKey(key) ? 1 : 0;
    // A real becomes an integer through NSNumber's longLongValue, so that method's handling of
    // fractions applies here.
    if (plistIs(value, PLIST_REAL)) return NSNumber::numberWithDouble(decodeDoubleForKey(key))->longLongValue();
    return wrongType(value, key);
  }

  bool decodeBoolForKey(std::string_view key) override {
    plist_t value = valueFor(key);
    if (plistIs(value, PLIST_BOOLEAN)) {
      uint8_t flag = 0;
      plist_get_bool_val(value, &flag);
      return flag != 0;
    }
    // Example: a stored integer 2 goes through decodeDoubleForKey to decodeInt64ForKey, comes back
    // as 2.0 and reads as true; a stored 0.0 reads as false.
    if (plistIs(value, PLIST_UINT) || plistIs(value, PLIST_REAL)) return decodeDoubleForKey(key) != 0;
    return wrongType(value, key) != 0;
  }

  double decodeDoubleForKey(std::string_view key) override {
    plist_t value = valueFor(key);
    if (plistIs(value, PLIST_REAL)) {
      double number = 0;
      plist_get_real_val(value, &number);
      return number;
    }
    if (plistIs(value, PLIST_UINT)) return static_cast<double>(decodeInt64ForKey(key));
    if (plistIs(value, PLIST_BOOLEAN)) return decodeBoolForKey(key) ? 1 : 0;
    return static_cast<double>(wrongType(value, key));
  }

  // This lets a class's decode function fail the whole archive. Because fail keeps only the first
  // message, an earlier and more specific failure is not overwritten.
  void failWithError() override { fail("an object's decoder refused its state"); }
  bool hasFailed() const override { return !failure_.empty(); }

 private:
  // An allowed set, sorted, as an index into allowedSets_.
  using AllowedSet = std::size_t;

  // This is the decoding state of one archived object, stored in entries_ at the index of its UID.
  // kDecoding is set before the contents are decoded and kDone after, so meeting kDecoding again
  // means the objects form a cycle.
  struct Entry {
    enum State : uint8_t { kNew, kDecoding, kDone } state = kNew;
    RefPtr<NSObject> object;
    // This is recorded at the first decoding so that recheck can test later references against
    // other allowed sets without reading the plist again.
    const NSClassInfo* info = nullptr;
    // For a Foundation collection: the UIDs of its members and keys.
    std::vector<uint64_t> members;
    // The allowed sets this object (with its members) has been checked against.
    std::vector<AllowedSet> checkedFor;
  };

  // Only the first message is kept. A nested failure therefore travels up through callers whose
  // own fail calls leave it unchanged.
  void fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
  }

  // An absent key (a null value) reads as 0 without failing; only a present value of the wrong
  // type fails.
  int64_t wrongType(plist_t value, std::string_view key) {
    if (value) fail("the value for key '" + std::string(key) + "' is of the wrong type");
    return 0;
  }

  // The raw bytes are checked against kPropertyListLimits before the parser sees them. Then the
  // top-level keys are checked: archiver name, version, a top dictionary, and an objects array
  // whose slot 0 is the null name, so that UID 0 can stand for nil.
  RefPtr<NSObject> decodeArchive(const std::vector<const NSClassInfo*>& allowed, const NSData& data) {
    if (const char* problem = binaryPlistProblem(data.span(), kPropertyListLimits)) {
      fail(std::string("the data is not a valid binary property list: ") + problem);
      return nullptr;
    }
    plist_t parsed = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(data.bytes()), static_cast<uint32_t>(data.length()), &parsed);
    // root_ owns the parsed tree. objects_ and every plist_t handed out below borrow from it, so
    // it must outlive the decoding.
    root_.reset(parsed);
    if (!plistIs(parsed, PLIST_DICT)) {
      fail("the data is not a keyed archive");
      return nullptr;
    }

    std::optional<std::string_view> archiver = plistStringView(plist_dict_get_item(parsed, kArchiverKey));
    plist_t version = plist_dict_get_item(parsed, kVersionKey);
    uint64_t versionNumber = 0;
    if (plistIs(version, PLIST_UINT)) plist_get_uint_val(version, &versionNumber);
    plist_t top = plist_dict_get_item(parsed, kTopKey);
    plist_t objects = plist_dict_get_item(parsed, kObjectsKey);
    if (archiver != kArchiverName || versionNumber != kVersion || !plistIs(top, PLIST_DICT) ||
        !plistIs(objects, PLIST_ARRAY)) {
      fail("the data is not a keyed archive");
      return nullptr;
    }
    // objects_ gives constant-time access by UID instead of walking the plist array at each
    // reference.
    PlistArrayWalk walk(objects);
    while (plist_t object = walk.next()) objects_.push_back(object);
    if (objects_.empty() || plistStringView(objects_.front()) != kNullName) {
      fail("the archive's objects do not begin with $null");
      return nullptr;
    }
    // There is one Entry per archived object, so a UID is valid exactly when it is below
    // entries_.size().
    entries_.resize(objects_.size());

    plist_t root = plist_dict_get_item(top, kRootKey);
    if (!plistIs(root, PLIST_UID)) {
      fail("the archive has no root object");
      return nullptr;
    }
    uint64_t rootUid = 0;
    plist_get_uid_val(root, &rootUid);
    return objectAt(rootUid, allowedSetOf(allowed));
  }

  // This turns a list of classes into a small index, so that Entry::checkedFor can compare allowed
  // sets by number. Nulls are dropped and the pointers are sorted and made unique, so {B, A, A}
  // and {A, B} map to the same index. Each distinct set is stored once and found again by linear
  // search.
  AllowedSet allowedSetOf(const std::vector<const NSClassInfo*>& allowed) {
    std::vector<const NSClassInfo*> set;
    for (const NSClassInfo* info : allowed) {
      if (info) set.push_back(info);
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    auto known = std::find(allowedSets_.begin(), allowedSets_.end(), set);
    if (known != allowedSets_.end()) return static_cast<AllowedSet>(known - allowedSets_.begin());
    allowedSets_.push_back(std::move(set));
    return allowedSets_.size() - 1;
  }

  // True when the class is one of the allowed ones or a subclass of one, by
  // the superclass chain this process knows for it.
  bool isAllowed(const NSClassInfo& info, AllowedSet allowed) const {
    for (const NSClassInfo* candidate : allowedSets_[allowed]) {
      // Matching is by name against every name in info.chain, not by pointer identity.
      if (std::find(info.chain.begin(), info.chain.end(), candidate->name) != info.chain.end()) return true;
    }
    return false;
  }

  bool checkAllowed(const NSClassInfo& info, AllowedSet allowed) {
    if (isAllowed(info, allowed)) return true;
    fail("an object of class '" + std::string(info.name) + "' is not allowed here");
    return false;
  }

  // The object under the UID, decoded on first use. Null for UID 0 (the
  // null object), and null with the decoding failed on any problem.
  RefPtr<NSObject> objectAt(uint64_t uid, AllowedSet allowed) {
    // After a failure every further lookup stops at once, so nothing more of a failing archive is
    // decoded.
    if (!failure_.empty() || uid == 0) return nullptr;
    if (uid >= entries_.size()) {
      fail("an object reference is out of range");
      return nullptr;
    }
    // entries_ never grows after the start, so the reference stays valid.
    Entry& entry = entries_[uid];
    // kDecoding means this UID is already among the decodes in progress: an object contains
    // itself, directly or through others.
    if (entry.state == Entry::kDecoding) {
      fail("the archive's objects refer to each other in a cycle");
      return nullptr;
    }
    // depth_ counts nested objectAt calls, including rechecks of members. Deep chains of
    // collections therefore end in a failure instead of exhausting the stack.
    if (depth_ >= kMaxObjectDepth) {
      fail("the archive's objects are nested too deeply");
      return nullptr;
    }
    ++depth_;
    // An object that is already decoded is not decoded again; it is only checked against the
    // allowed set of this place.
    RefPtr<NSObject> object = entry.state == Entry::kDone ? recheck(entry, allowed) : decodeEntry(uid, entry, allowed);
    --depth_;
    // A decoder or a recheck may fail after producing an object, so the result is dropped whenever
    // failure_ is set.
    return failure_.empty() ? object : nullptr;
  }

  // An object decoded before, reached again: its class (and its members'
  // classes) must be allowed at this place too.
  RefPtr<NSObject> recheck(Entry& entry, AllowedSet allowed) {
    // Results are cached by allowed-set index, so an object reached many times from places with
    // the same allowed classes is walked only once.
    if (std::find(entry.checkedFor.begin(), entry.checkedFor.end(), allowed) != entry.checkedFor.end()) {
      return entry.object;
    }
    if (!checkAllowed(*entry.info, allowed)) return nullptr;
    // Members are checked against the same set as their collection. Because each goes back through
    // objectAt, a member collection has its own members rechecked in turn.
    for (uint64_t member : entry.members) {
      if (!objectAt(member, allowed)) return nullptr;
    }
    entry.checkedFor.push_back(allowed);
    return entry.object;
  }

  RefPtr<NSObject> decodeEntry(uint64_t uid, Entry& entry, AllowedSet allowed) {
    // The entry is marked before any member is decoded, so that a reference back to this UID is
    // caught as a cycle.
    entry.state = Entry::kDecoding;
    plist_t node = objects_[uid];
    RefPtr<NSObject> object;
    // Plain strings, numbers and data in the objects array stand directly for NSString, NSNumber
    // and NSData. A dictionary is an object with a class record. Any other node kind fails,
    // including an array or a UID.
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        entry.info = NSClassInfoNamed(NSString::kClassName);
        if (!checkAllowed(*entry.info, allowed)) return nullptr;
        object = NSString::fromUTF8(*plistStringView(node));
        if (!object) fail("a string is not valid UTF-8");
        break;
      }
      case PLIST_UINT:
      case PLIST_REAL:
      case PLIST_BOOLEAN:
        entry.info = NSClassInfoNamed(NSNumber::kClassName);
        if (!checkAllowed(*entry.info, allowed)) return nullptr;
        object = numberOf(node);
        break;
      case PLIST_DATA: {
        entry.info = NSClassInfoNamed(NSData::kClassName);
        if (!checkAllowed(*entry.info, allowed)) return nullptr;
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        object = NSData::create(bytes, length);
        break;
      }
      case PLIST_DICT:
        object = decodeDictionaryObject(node, entry, allowed);
        break;
      default:
        fail("an archived object is of an unsupported kind");
        break;
    }
    if (!failure_.empty()) return nullptr;
    // A null result with no failure recorded is still treated as a failure, so a non-zero UID
    // never decodes to nil.
    if (!object) {
      fail("an object of class '" + std::string(entry.info->name) + "' could not be decoded");
      return nullptr;
    }
    // The entry is marked done only after success. The allowed set of this first use is recorded,
    // so later references from the same kind of place need no recheck.
    entry.state = Entry::kDone;
    entry.object = object;
    entry.checkedFor.push_back(allowed);
    return object;
  }

  static RefPtr<NSObject> numberOf(plist_t node) {
    switch (plist_get_node_type(node)) {
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return NSNumber::numberWithLongLong(static_cast<int64_t>(value));
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return NSNumber::numberWithDouble(value);
      }
      // Booleans are the only other node kind that decodeEntry sends here.
      default: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return NSNumber::numberWithBool(value != 0);
      }
    }
  }

  // The class that a "$class" reference names, checked against what this
  // process knows of it.
  const NSClassInfo* classAt(plist_t reference) {
    if (!plistIs(reference, PLIST_UID)) {
      fail("an archived object has no class reference");
      return nullptr;
    }
    uint64_t uid = 0;
    plist_get_uid_val(reference, &uid);
    // Class records are cached by UID, so each one is checked once however many objects refer to
    // it.
    if (auto known = classes_.find(uid); known != classes_.end()) return known->second;
    // UID 0 is the null slot, so it can never hold a class record.
    if (uid == 0 || uid >= objects_.size() || !plistIs(objects_[uid], PLIST_DICT)) {
      fail("a class reference does not lead to a class record");
      return nullptr;
    }
    plist_t record = objects_[uid];
    std::optional<std::string_view> name = plistStringView(plist_dict_get_item(record, kClassNameKey));
    plist_t chainNode = plist_dict_get_item(record, kClassesKey);
    if (!name || !plistIs(chainNode, PLIST_ARRAY)) {
      fail("a class record is malformed");
      return nullptr;
    }
    // The named class must be one that NSClassInfoNamed knows; an archive cannot bring in classes
    // of its own.
    const NSClassInfo* info = NSClassInfoNamed(*name);
    if (!info) {
      fail("the archive holds an object of class '" + std::string(*name) + "', which this process does not know");
      return nullptr;
    }
    // The record must tell the same superclasses as the process knows.
    std::size_t index = 0;
    bool matches = true;
    PlistArrayWalk walk(chainNode);
    while (plist_t member = walk.next()) {
      std::optional<std::string_view> memberName = plistStringView(member);
      // The archived list must equal info->chain name by name and in order. Example: with two
      // names in info->chain, a list that stops after the first leaves index at 1 and fails the
      // length check below, while a list with a third name fails here.
      if (!memberName || index >= info->chain.size() || *memberName != info->chain[index]) {
        matches = false;
        break;
      }
      ++index;
    }
    if (!matches || index != info->chain.size()) {
      fail("the class record of '" + std::string(*name) + "' does not match the class");
      return nullptr;
    }
    classes_.emplace(uid, info);
    return info;
  }

  // The class is taken from its record and checked before any contents are read, so a disallowed
  // object's members are never decoded. Arrays, dictionaries, dates, mutable data and null are
  // built here; any other class needs its own decode function.
  RefPtr<NSObject> decodeDictionaryObject(plist_t node, Entry& entry, AllowedSet allowed) {
    entry.info = classAt(plist_dict_get_item(node, kClassKey));
    if (!entry.info || !checkAllowed(*entry.info, allowed)) return nullptr;
    const std::string_view name = entry.info->name;

    if (name == NSArray::kClassName || name == NSMutableArray::kClassName) {
      std::vector<Ref<NSObject>> members;
      // Members are held to the collection's own allowed set.
      if (!collectMembers(plist_dict_get_item(node, kObjectsOfCollectionKey), allowed, entry, members)) return nullptr;
      if (name == NSMutableArray::kClassName) return NSMutableArray::create(std::move(members));
      return NSArray::create(std::move(members));
    }
    if (name == NSDictionary::kClassName || name == NSMutableDictionary::kClassName) {
      std::vector<Ref<NSObject>> keys;
      std::vector<Ref<NSObject>> values;
      if (!collectMembers(plist_dict_get_item(node, kKeysOfDictionaryKey), allowed, entry, keys) ||
          !collectMembers(plist_dict_get_item(node, kObjectsOfCollectionKey), allowed, entry, values)) {
        return nullptr;
      }
      if (keys.size() != values.size()) {
        fail("a dictionary has more keys than values or the reverse");
        return nullptr;
      }
      std::vector<NSDictionary::Entry> entries;
      entries.reserve(keys.size());
      // Keys and values are paired by position in their two lists.
      for (std::size_t i = 0; i < keys.size(); ++i) entries.emplace_back(keys[i], values[i]);
      if (name == NSMutableDictionary::kClassName) return NSMutableDictionary::create(std::move(entries));
      return NSDictionary::create(std::move(entries));
    }
    if (name == NSDate::kClassName) {
      plist_t time = plist_dict_get_item(node, kTimeKey);
      double seconds = 0;
      if (plistIs(time, PLIST_REAL)) {
        plist_get_real_val(time, &seconds);
      } else if (plistIs(time, PLIST_UINT)) {
        uint64_t whole = 0;
        plist_get_uint_val(time, &whole);
        seconds = static_cast<double>(static_cast<int64_t>(whole));
      } else {
        fail("a date has no time");
        return nullptr;
      }
      // The archived seconds are shifted by kSecondsFrom1970To2001 before being handed to
      // dateWithTimeIntervalSince1970.
      return NSDate::dateWithTimeIntervalSince1970(seconds + kSecondsFrom1970To2001);
    }
    // A plain data node becomes NSData in decodeEntry. Here only an NSMutableData record reads its
    // bytes from the data key.
    if (name == NSMutableData::kClassName) {
      plist_t bytes = plist_dict_get_item(node, kDataKey);
      if (!plistIs(bytes, PLIST_DATA)) {
        fail("a data object has no bytes");
        return nullptr;
      }
      uint64_t length = 0;
      const char* start = plist_get_data_ptr(bytes, &length);
      return NSMutableData::create(std::vector<uint8_t>(start, start + length));
    }
    if (name == NSNull::kClassName) return NSNull::null();

    if (!entry.info->decode) {
      fail("objects of class '" + std::string(name) + "' cannot be decoded here");
      return nullptr;
    }
    // The decoder's ...ForKey calls read this node through valueFor. Popping it afterwards makes
    // the enclosing decoder's dictionary current again once a nested decoder returns.
    dictionaries_.push_back(node);
    RefPtr<NSObject> object = entry.info->decode(*this);
    dictionaries_.pop_back();
    // The result must be of the named class or a subclass, so a decode function cannot hand back
    // an object of an unchecked class.
    if (object && !object->isKindOfClass(name)) {
      fail("the decoder of class '" + std::string(name) + "' made an object of another class");
      return nullptr;
    }
    return object;
  }

  // The objects that a list of UIDs refers to, each of an allowed class.
  bool collectMembers(plist_t list, AllowedSet allowed, Entry& entry, std::vector<Ref<NSObject>>& members) {
    // A missing or non-array list fails, while an empty list gives an empty collection.
    if (!plistIs(list, PLIST_ARRAY)) {
      fail("a collection has no list of members");
      return false;
    }
    PlistArrayWalk walk(list);
    while (plist_t reference = walk.next()) {
      uint64_t uid = 0;
      // A non-UID entry keeps uid 0, which objectAt turns into null, so it fails below as a null
      // member; collections cannot hold nil.
      if (plistIs(reference, PLIST_UID)) plist_get_uid_val(reference, &uid);
      RefPtr<NSObject> member = objectAt(uid, allowed);
      if (!member) {
        fail("a collection holds a null or invalid member");
        return false;
      }
      // The UIDs are recorded so recheck can walk the same members later. For a dictionary, its
      // keys are recorded before its values.
      entry.members.push_back(uid);
      members.push_back(Ref<NSObject>::adopt(std::move(member)));
    }
    return true;
  }

  // The value under the key in the dictionary of the object being decoded.
  plist_t valueFor(std::string_view key) const {
    if (dictionaries_.empty() || !failure_.empty()) return nullptr;
    return plist_dict_get_item(dictionaries_.back(), storedKey(key).c_str());
  }

  PlistNode root_;
  std::vector<plist_t> objects_;  // borrowed from root_, by UID
  std::vector<Entry> entries_;    // by UID
  // This maps a class-record UID to its class and is filled by classAt.
  std::map<uint64_t, const NSClassInfo*> classes_;
  // This is indexed by AllowedSet. Sets are appended and never removed, so an index stays valid
  // for the whole decoding.
  std::vector<std::vector<const NSClassInfo*>> allowedSets_;
  std::vector<plist_t> dictionaries_;  // of the objects whose decoders are running
  // This is the nesting of objectAt calls, bounded by kMaxObjectDepth.
  std::size_t depth_ = 0;
  // This stays empty until the first failure, and every guard tests it.
  std::string failure_;
};

}  // namespace

namespace NSKeyedUnarchiver {

// Each call uses a new unarchiver, so no decoded objects, class records or failures carry over
// between archives.
RefPtr<NSObject> unarchivedObjectOfClasses(const std::vector<const NSClassInfo*>& allowed, const NSData& data,
                                           RefPtr<NSError>* error) {
  return KeyedUnarchiver().unarchive(allowed, data, error);
}

}  // namespace NSKeyedUnarchiver
