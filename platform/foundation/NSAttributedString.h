// Text with attributes: each stretch of the text carries a dictionary of
// attributes (possibly empty). `NSMutableAttributedString` grows by
// appending; that is all this system asks of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

class NSAttributedString : public NSObject {
  NS_OBJECT_CLASS(NSAttributedString, NSObject)

 public:
  // A stretch of text that carries the same attributes.
  struct Run {
    std::size_t length;
    Ref<NSDictionary> attributes;
  };

  NSAttributedString(CreateKey key, std::u16string text, std::vector<Run> runs);

  // The whole string carries the attributes as they are at the call (a
  // mutable dictionary is copied); null attributes are none.
  static Ref<NSAttributedString> create(const NSString& string, const RefPtr<NSDictionary>& attributes = nullptr);

  Ref<NSString> string() const { return NSString::create(text_); }
  std::size_t length() const { return text_.size(); }
  std::u16string_view view() const { return text_; }
  const std::vector<Run>& runs() const { return runs_; }
  // The attributes at index (which must be inside the text), and the whole
  // stretch around it that carries them when effectiveRange is not null.
  Ref<NSDictionary> attributesAtIndex(std::size_t index, NSRange* effectiveRange) const;

 protected:
  std::u16string text_;
  std::vector<Run> runs_;  // in text order, lengths summing to the text's
};

class NSMutableAttributedString final : public NSAttributedString {
  NS_OBJECT_CLASS(NSMutableAttributedString, NSAttributedString)

 public:
  NSMutableAttributedString(CreateKey key, std::u16string text, std::vector<Run> runs)
      : NSAttributedString(key, std::move(text), std::move(runs)) {}

  static Ref<NSMutableAttributedString> create() { return create(*NSString::create()); }
  static Ref<NSMutableAttributedString> create(const NSString& string, const RefPtr<NSDictionary>& attributes = nullptr);

  void appendAttributedString(const NSAttributedString& other);
};
