// The keyed archiver: an object graph to a binary property list.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/BinaryPlistCheck.h"
#include "foundation/BinaryPlistWriter.h"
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

// libplist keeps strings NUL-terminated and in UTF-8, so a string with a
// NUL or a lone surrogate would not come back as it went in; such strings
// are refused rather than changed.
std::optional<std::string> storableText(const NSString& string) {
  // Walks the UTF-16 units. A NUL is refused. A high surrogate must be followed by a low one,
  // which is then skipped. A low surrogate on its own is refused. For example, u"a\0b" is refused,
  // while D83D DE00 passes and becomes four UTF-8 bytes.
  const std::u16string_view units = string.view();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit == 0) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return utf8FromUTF16(units);
}

// A data node of the bytes. libplist copies from the pointer even for no
// bytes, so empty data never hands it a null one.
plist_t dataNode(const NSData& data) {
  const char* bytes = data.length() ? reinterpret_cast<const char*>(data.bytes()) : "";
  return plist_new_data(bytes, data.length());
}

// Builds the archive's object table in objects_, where an object's UID is its index. Entry 0 is
// the null name, so UID 0 stands for a null object. Objects are appended the first time they are
// seen. The first failure message sticks, and once it is set, encoding and setting values do
// nothing.
class KeyedArchiver final : public NSCoder {
 public:
  // Putting the null entry first makes the first real object UID 1.
  KeyedArchiver() : objects_(plist_new_array()) { plist_array_append_item(objects_.get(), plist_new_string(kNullName.data())); }

  // The whole graph is encoded by uidOf(root) before the wrapper dictionaries are built. The
  // wrapper holds the version, the archiver name, the top dictionary (which gives the root's UID)
  // and the object table.
  RefPtr<NSData> archive(const NSObject& root, RefPtr<NSError>* error) {
    const uint64_t rootUid = uidOf(root);
    if (!failure_.empty()) return failed(error);

    PlistNode top(plist_new_dict());
    plist_dict_set_item(top.get(), kRootKey, plist_new_uid(rootUid));
    PlistNode archive(plist_new_dict());
    plist_dict_set_item(archive.get(), kVersionKey, plist_new_uint(kVersion));
    plist_dict_set_item(archive.get(), kArchiverKey, plist_new_string(std::string(kArchiverName).c_str()));
    plist_dict_set_item(archive.get(), kTopKey, top.release());
    plist_dict_set_item(archive.get(), kObjectsKey, objects_.release());

    std::optional<std::vector<uint8_t>> written = binaryPlistFromTree(archive.get());
    if (!written) {
      failure_ = "the property list could not be written";
      return failed(error);
    }
    // An archive that the unarchiver would refuse is no archive.
    if (const char* problem = binaryPlistProblem(*written, kPropertyListLimits)) {
      failure_ = std::string("the archive exceeds what can be decoded: ") + problem;
      return failed(error);
    }
    return NSData::create(std::move(*written));
  }

  // uidOf fully encodes a nested object, saving and then restoring current_, before setValue runs.
  // The UID therefore lands in the encoding object's own dictionary. A null object is written as
  // UID 0.
  void encodeObject(const NSObject* object, std::string_view key) override {
    const uint64_t uid = object ? uidOf(*object) : 0;
    if (failure_.empty()) setValue(key, PlistNode(plist_new_uid(uid)));
  }
  // A negative value is stored as its bit pattern, so -1 becomes all ones, which reads back as -1
  // because integers are read back as signed.
  void encodeInt64(int64_t value, std::string_view key) override {
    setValue(key, PlistNode(plist_new_uint(static_cast<uint64_t>(value))));
  }
  void encodeBool(bool value, std::string_view key) override { setValue(key, PlistNode(plist_new_bool(value))); }
  void encodeDouble(double value, std::string_view key) override { setValue(key, PlistNode(plist_new_real(value))); }

  // An archiver decodes nothing.
  bool containsValueForKey(std::string_view) const override { return false; }
  RefPtr<NSObject> decodeObjectOfClasses(const std::vector<const NSClassInfo*>&, std::string_view) override {
    return nullptr;
  }
  int64_t decodeInt64ForKey(std::string_view) override { return 0; }
  bool decodeBoolForKey(std::string_view) override { return false; }
  double decodeDoubleForKey(std::string_view) override { return 0; }

  // Lets an encodeWithCoder report a failure. Any earlier message is kept.
  void failWithError() override { fail("an object could not be encoded"); }
  bool hasFailed() const override { return !failure_.empty(); }

 private:
  // Only the first message is kept, so the error names the earliest cause.
  void fail(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
  }

  RefPtr<NSData> failed(RefPtr<NSError>* error) const {
    if (error) *error = NSError::errorWithMessage(NSCocoaErrorDomain, NSCoderInvalidValueError, failure_);
    return nullptr;
  }

  // Writes under the key into the dictionary of the object being encoded.
  void setValue(std::string_view key, PlistNode value) {
    // A value encoded with no object being encoded, or after a failure, is dropped.
    if (!current_ || !failure_.empty()) return;
    plist_dict_set_item(current_, storedKey(key).c_str(), value.release());
  }

  // The UID is the table size before appending. Right after construction that size is 1.
  uint64_t append(PlistNode node) {
    const uint64_t uid = plist_array_get_size(objects_.get());
    plist_array_append_item(objects_.get(), node.release());
    return uid;
  }

  // The UID of the object, encoding it on first sight; 0 after a failure.
  uint64_t uidOf(const NSObject& object) {
    if (!failure_.empty()) return 0;
    // A shared object is stored once, and every parent refers to the same UID. If the object is
    // still in progress it is an ancestor, so there is a cycle. The UID is still returned, but the
    // failure makes archive() refuse.
    if (auto known = uids_.find(&object); known != uids_.end()) {
      if (inProgress_.contains(&object)) fail("the object graph has a cycle");
      return known->second;
    }
    // inProgress_ holds the chain of objects being encoded, so its size is the current nesting
    // depth.
    if (inProgress_.size() >= kMaxObjectDepth) {
      fail("the object graph is nested too deeply");
      return 0;
    }
    // Plain values have no children, so they never enter inProgress_.
    if (std::optional<PlistNode> plain = plainValue(object)) {
      if (!*plain) return 0;
      const uint64_t uid = append(std::move(*plain));
      uids_.emplace(&object, uid);
      return uid;
    }

    const auto* coding = dynamic_cast<const NSSecureCoding*>(&object);
    if (!isValueClass(object) && !coding) {
      fail("Class '" + std::string(object.className()) + "' does not adopt NSSecureCoding");
      return 0;
    }
    // The dictionary is appended and its UID recorded before the contents are encoded, so a child
    // that refers back finds the UID and trips the cycle check.
    PlistNode owned(plist_new_dict());
    plist_t dictionary = owned.get();
    const uint64_t uid = append(std::move(owned));
    uids_.emplace(&object, uid);
    inProgress_.insert(&object);
    // The class record is appended after the object, so its UID is higher than the object's. Later
    // objects of the same class reuse it.
    plist_dict_set_item(dictionary, kClassKey, plist_new_uid(classUidOf(object)));

    // current_ is saved and restored so that nested encodes write into their own dictionary, and
    // the outer one then resumes.
    plist_t outer = current_;
    current_ = dictionary;
    if (coding) {
      coding->encodeWithCoder(*this);
    } else {
      encodeValueClass(object, dictionary);
    }
    current_ = outer;
    inProgress_.erase(&object);
    // Returns 0 when anything under this object failed.
    return failure_.empty() ? uid : 0;
  }

  static bool isValueClass(const NSObject& object) {
    // Compares the exact class name, so a class with any other name needs NSSecureCoding.
    const std::string_view name = object.className();
    return name == NSMutableData::kClassName || name == NSDate::kClassName || name == NSArray::kClassName ||
           name == NSMutableArray::kClassName || name == NSDictionary::kClassName ||
           name == NSMutableDictionary::kClassName || name == NSNull::kClassName;
  }

  // Strings, numbers and immutable data are stored as plain values. Nothing
  // for any other object; a null node when the value cannot be stored.
  std::optional<PlistNode> plainValue(const NSObject& object) {
    // This has three outcomes: nullopt means the object is not a plain value, a null node means it
    // failed, and otherwise the node holds the value. Only the exact names count, so NSMutableData
    // goes to encodeValueClass instead.
    const std::string_view name = object.className();
    if (name == NSString::kClassName) {
      std::optional<std::string> text = storableText(static_cast<const NSString&>(object));
      if (!text) {
        fail("a string holds a NUL character or a lone surrogate");
        return PlistNode();
      }
      return PlistNode(plist_new_string(text->c_str()));
    }
    if (name == NSData::kClassName) {
      return PlistNode(dataNode(static_cast<const NSData&>(object)));
    }
    if (name == NSNumber::kClassName) {
      const NSNumber::Value& value = static_cast<const NSNumber&>(object).value();
      if (const bool* flag = std::get_if<bool>(&value)) return PlistNode(plist_new_bool(*flag));
      if (const double* real = std::get_if<double>(&value)) return PlistNode(plist_new_real(*real));
      if (const int64_t* integer = std::get_if<int64_t>(&value)) {
        return PlistNode(plist_new_uint(static_cast<uint64_t>(*integer)));
      }
      const uint64_t unsignedValue = std::get<uint64_t>(value);
      // Integers are written in at most 8 bytes and read back as signed
      // numbers; a larger unsigned one would come back negative.
      if (unsignedValue > static_cast<uint64_t>(INT64_MAX)) {
        fail("an unsigned number is too large for the archive");
        return PlistNode();
      }
      return PlistNode(plist_new_uint(unsignedValue));
    }
    return std::nullopt;
  }

  // A date is stored as seconds counted from 2001, so a timeIntervalSince1970 equal to
  // kSecondsFrom1970To2001 is written as 0. A dictionary gets two UID lists built from the same
  // entries, so key i pairs with value i. On failure nothing is set, and failure_ already holds
  // the reason.
  void encodeValueClass(const NSObject& object, plist_t dictionary) {
    if (const auto* data = dynamic_cast<const NSMutableData*>(&object)) {
      plist_dict_set_item(dictionary, kDataKey, dataNode(*data));
    } else if (const auto* date = dynamic_cast<const NSDate*>(&object)) {
      plist_dict_set_item(dictionary, kTimeKey, plist_new_real(date->timeIntervalSince1970() - kSecondsFrom1970To2001));
    } else if (const auto* array = dynamic_cast<const NSArray*>(&object)) {
      PlistNode members = uidList(array->objects(), [](const Ref<NSObject>& member) -> const NSObject& { return *member; });
      if (members) plist_dict_set_item(dictionary, kObjectsOfCollectionKey, members.release());
    } else if (const auto* dictionaryObject = dynamic_cast<const NSDictionary*>(&object)) {
      const auto& entries = dictionaryObject->entries();
      PlistNode keys = uidList(entries, [](const NSDictionary::Entry& entry) -> const NSObject& { return *entry.first; });
      PlistNode values = uidList(entries, [](const NSDictionary::Entry& entry) -> const NSObject& { return *entry.second; });
      if (keys && values) {
        plist_dict_set_item(dictionary, kKeysOfDictionaryKey, keys.release());
        plist_dict_set_item(dictionary, kObjectsOfCollectionKey, values.release());
      }
    }
    // NSNull: the class says it all.
  }

  // Maps each item through `member` to an object's UID. At the first failure it returns a null
  // node and abandons the partial list.
  template <class List, class Member>
  PlistNode uidList(const List& list, Member member) {
    PlistNode uids(plist_new_array());
    for (const auto& item : list) {
      const uint64_t uid = uidOf(member(item));
      if (!failure_.empty()) return PlistNode();
      plist_array_append_item(uids.get(), plist_new_uid(uid));
    }
    return uids;
  }

  // There is one record per class name, holding the name and the class chain. The std::less<>
  // comparator lets a string_view look up a std::string key.
  uint64_t classUidOf(const NSObject& object) {
    const std::string_view name = object.className();
    if (auto known = classUids_.find(name); known != classUids_.end()) return known->second;
    PlistNode chain(plist_new_array());
    for (std::string_view member : object.classChain()) {
      plist_array_append_item(chain.get(), plist_new_string(std::string(member).c_str()));
    }
    PlistNode record(plist_new_dict());
    plist_dict_set_item(record.get(), kClassNameKey, plist_new_string(std::string(name).c_str()));
    plist_dict_set_item(record.get(), kClassesKey, chain.release());
    const uint64_t uid = append(std::move(record));
    classUids_.emplace(std::string(name), uid);
    return uid;
  }

  PlistNode objects_;
  // Objects are keyed by address, so equal but distinct objects are stored twice.
  std::unordered_map<const NSObject*, uint64_t> uids_;
  std::unordered_set<const NSObject*> inProgress_;
  std::map<std::string, uint64_t, std::less<>> classUids_;
  plist_t current_ = nullptr;  // the dictionary of the object being encoded
  std::string failure_;
};

}  // namespace

namespace NSKeyedArchiver {

RefPtr<NSData> archivedDataWithRootObject(const NSObject& root, bool requiringSecureCoding, RefPtr<NSError>* error) {
  // Every class that can be archived here adopts NSSecureCoding, so the
  // archive is the same with or without the requirement.
  (void)requiringSecureCoding;
  // A fresh archiver for each call means no UIDs or failure carry over from one archive to the
  // next.
  return KeyedArchiver().archive(root, error);
}

}  // namespace NSKeyedArchiver
