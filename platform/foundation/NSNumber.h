// A boxed number: a signed or unsigned integer, a floating-point value or a
// Boolean, with the platform's conversions between them.
#pragma once

#include <cstdint>
#include <variant>

#include "foundation/NSObject.h"

class NSNumber final : public NSObject {
  NS_OBJECT_CLASS(NSNumber, NSObject)

 public:
  using Value = std::variant<bool, int64_t, uint64_t, double>;

  NSNumber(CreateKey key, Value value) : NSObject(key), value_(value) {}

  static Ref<NSNumber> numberWithBool(bool value);
  static Ref<NSNumber> numberWithInt(int32_t value) { return numberWithLongLong(value); }
  static Ref<NSNumber> numberWithLongLong(int64_t value);
  static Ref<NSNumber> numberWithUnsignedLongLong(uint64_t value);
  static Ref<NSNumber> numberWithDouble(double value);

  const Value& value() const { return value_; }
  bool isBoolean() const { return std::holds_alternative<bool>(value_); }
  bool isFloatingPoint() const { return std::holds_alternative<double>(value_); }

  // C conversions: a fraction is dropped, a wider integer keeps its low bits;
  // a floating-point value outside the target's range saturates.
  int32_t intValue() const;
  int64_t longLongValue() const;
  uint64_t unsignedLongLongValue() const;
  double doubleValue() const;
  bool boolValue() const;

  Ref<NSString> stringValue() const;
  RefPtr<NSString> description() const override { return stringValue(); }
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override;
  // Orders by numeric value: -1, 0 or 1.
  int compare(const NSNumber& other) const;

 private:
  Value value_;
};

// What the platform's intValue message answers for any object: a number's
// or a text's own intValue (the decimal number at the start of the text),
// 0 for any other object or for none.
int32_t NSIntValueOf(const RefPtr<NSObject>& object);
