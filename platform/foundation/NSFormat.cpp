#include "foundation/NSFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// An argument's place: 1 for the first argument passed. A directive that
// names none takes the next one in order.
constexpr std::size_t kNextArgument = 0;
constexpr std::size_t kNoSuchArgument = SIZE_MAX;

struct Directive {
  std::size_t position = kNextArgument;  // "%2$d"
  std::size_t widthPosition = kNextArgument;      // "%*2$d"
  std::size_t precisionPosition = kNextArgument;  // "%.*2$d"
  std::string flags;
  std::string width;      // digits, or "*" taken from an argument
  std::string precision;  // "" none, else "." followed by digits or "*"
  std::string length;     // hh h l ll q L z t j
  char conversion = 0;
};

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A width or precision; formats come from code, but stay safe on any text.
std::size_t parseCount(std::string_view digits) {
  std::size_t count = 0;
  for (char c : digits) {
    if (!isDigit(c)) break;
    count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(c - '0'), 1 << 16);
  }
  return count;
}

int64_t asInteger(const NSFormatArgument::Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&value)) return static_cast<int64_t>(*u);
  if (const auto* f = std::get_if<double>(&value)) return static_cast<int64_t>(*f);
  return 0;
}

// An argument position "n$" at `i`, if there is one; kNoSuchArgument for
// "0$" and for a number too large to be an argument's.
std::size_t parsePosition(std::string_view format, std::size_t& i) {
  std::size_t end = i;
  while (end < format.size() && isDigit(format[end])) ++end;
  if (end == i || end >= format.size() || format[end] != '$') return kNextArgument;
  std::size_t position = 0;
  for (std::size_t k = i; k < end && position != kNoSuchArgument; ++k) {
    const auto digit = static_cast<std::size_t>(format[k] - '0');
    position = position > (kNoSuchArgument - 1 - digit) / 10 ? kNoSuchArgument : position * 10 + digit;
  }
  i = end + 1;
  return position == 0 ? kNoSuchArgument : position;
}

// Parses the directive after '%' at `i`; returns false when the text ends
// before a conversion character.
bool parseDirective(std::string_view format, std::size_t& i, Directive& d) {
  d.position = parsePosition(format, i);
  while (i < format.size() && isFlag(format[i])) d.flags += format[i++];
  if (i < format.size() && format[i] == '*') {
    d.width = "*";
    ++i;
    d.widthPosition = parsePosition(format, i);
  } else {
    while (i < format.size() && isDigit(format[i])) d.width += format[i++];
  }
  if (i < format.size() && format[i] == '.') {
    d.precision = ".";
    ++i;
    if (i < format.size() && format[i] == '*') {
      d.precision += '*';
      ++i;
      d.precisionPosition = parsePosition(format, i);
    } else {
      while (i < format.size() && isDigit(format[i])) d.precision += format[i++];
    }
  }
  while (i < format.size() && std::string_view("hlqLztj").find(format[i]) != std::string_view::npos) {
    d.length += format[i++];
  }
  if (i >= format.size()) return false;
  d.conversion = format[i++];
  return true;
}

class Writer {
 public:
  explicit Writer(std::span<const NSFormatArgument> arguments) : arguments_(arguments) {}

  // The argument at `position`, or the next one in order; null when it was
  // not passed.
  const NSFormatArgument* take(std::size_t position) {
    if (position == kNextArgument) return next_ < arguments_.size() ? &arguments_[next_++] : nullptr;
    return position <= arguments_.size() ? &arguments_[position - 1] : nullptr;
  }

  // A '*' width or precision: the argument if it is an integer.
  std::string takeStar(std::size_t position) {
    const NSFormatArgument* argument = take(position);
    if (!argument) return "";
    if (const auto* i = std::get_if<int64_t>(&argument->value())) return std::to_string(*i);
    if (const auto* u = std::get_if<uint64_t>(&argument->value())) return std::to_string(*u);
    return "";
  }

  std::u16string out;

  void appendUTF8(std::string_view text) { out += utf16FromUTF8Lossy(text); }

  // Formats one value with the C library, the directive rebuilt with a
  // length modifier that matches the value's C type.
  template <class T>
  void appendC(const Directive& d, std::string_view length, char conversion, T value) {
    const std::string cFormat = "%" + d.flags + d.width + d.precision + std::string(length) + conversion;
    char buffer[512];
    int written = std::snprintf(buffer, sizeof buffer, cFormat.c_str(), value);
    if (written < 0) return;
    if (static_cast<std::size_t>(written) < sizeof buffer) {
      appendUTF8(std::string_view(buffer, static_cast<std::size_t>(written)));
      return;
    }
    std::string large(static_cast<std::size_t>(written) + 1, '\0');
    std::snprintf(large.data(), large.size(), cFormat.c_str(), value);
    large.resize(static_cast<std::size_t>(written));
    appendUTF8(large);
  }

  void appendText(const Directive& d, std::u16string_view text) {
    // Precision cuts, width pads, as %s does; counted in UTF-16 units.
    if (d.precision.size() > 1 && d.precision[1] != '*') {
      text = text.substr(0, parseCount(std::string_view(d.precision).substr(1)));
    }
    const std::size_t width = parseCount(d.width);
    const std::size_t pad = width > text.size() ? width - text.size() : 0;
    const bool left = d.flags.find('-') != std::string::npos;
    if (!left) out.append(pad, u' ');
    out += text;
    if (left) out.append(pad, u' ');
  }

  void appendObject(const Directive& d, const NSObject* object) { appendText(d, NSDescriptionOf(object)->view()); }

  void appendInteger(const Directive& d, const NSFormatArgument::Value& value) {
    const bool isSigned = d.conversion == 'd' || d.conversion == 'i' || d.conversion == 'D';
    const char conversion = d.conversion == 'D' ? 'd' : d.conversion == 'U' ? 'u' : d.conversion == 'O' ? 'o' : d.conversion;
    const bool wide = d.conversion == 'D' || d.conversion == 'U' || d.conversion == 'O' ||
                      d.length.find_first_of("lqjzt") != std::string::npos;
    const int64_t bits = asInteger(value);
    if (wide) {
      if (isSigned) return appendC(d, "ll", conversion, static_cast<long long>(bits));
      return appendC(d, "ll", conversion, static_cast<unsigned long long>(bits));
    }
    // Without a wide length the value is an int, as a C caller would pass it.
    if (d.length == "hh") {
      if (isSigned) return appendC(d, "", conversion, static_cast<int>(static_cast<signed char>(bits)));
      return appendC(d, "", conversion, static_cast<unsigned>(static_cast<unsigned char>(bits)));
    }
    if (d.length == "h") {
      if (isSigned) return appendC(d, "", conversion, static_cast<int>(static_cast<short>(bits)));
      return appendC(d, "", conversion, static_cast<unsigned>(static_cast<unsigned short>(bits)));
    }
    if (isSigned) return appendC(d, "", conversion, static_cast<int>(bits));
    appendC(d, "", conversion, static_cast<unsigned>(bits));
  }

  void appendDirective(Directive& d) {
    if (d.width == "*") d.width = takeStar(d.widthPosition);
    if (d.precision == ".*") d.precision = "." + takeStar(d.precisionPosition);
    if (!d.width.empty() && d.width[0] == '-') {  // a negative '*' width left-justifies
      d.flags += '-';
      d.width.erase(0, 1);
    }
    const NSFormatArgument* argument = take(d.position);
    if (!argument) return;  // never read what was not passed
    const auto& value = argument->value();

    // Text and objects are written as text whatever the directive says.
    if (const auto* object = std::get_if<const NSObject*>(&value)) return appendObject(d, *object);
    if (const auto* text = std::get_if<std::string_view>(&value)) return appendText(d, utf16FromUTF8Lossy(*text));
    if (const auto* units = std::get_if<std::u16string_view>(&value)) return appendText(d, *units);
    if (const auto* pointer = std::get_if<const void*>(&value)) return appendC(d, "", 'p', *pointer);

    switch (d.conversion) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'D': case 'U': case 'O':
        return appendInteger(d, value);
      case 'c': case 'C': {
        const auto code = static_cast<uint32_t>(asInteger(value));
        const char16_t unit = d.conversion == 'c' ? static_cast<char16_t>(code & 0xFF) : static_cast<char16_t>(code);
        return appendText(d, std::u16string(1, unit));
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
        double number = 0;
        if (const auto* f = std::get_if<double>(&value)) number = *f;
        if (const auto* i = std::get_if<int64_t>(&value)) number = static_cast<double>(*i);
        if (const auto* u = std::get_if<uint64_t>(&value)) number = static_cast<double>(*u);
        return appendC(d, "", d.conversion, number);
      }
      case 'p':
        return appendC(d, "", 'p', reinterpret_cast<const void*>(static_cast<uintptr_t>(asInteger(value))));
      default: {  // "%@" or "%s" with a number, or an unknown conversion
        if (const auto* i = std::get_if<int64_t>(&value)) return appendText(d, utf16FromUTF8Lossy(std::to_string(*i)));
        if (const auto* u = std::get_if<uint64_t>(&value)) return appendText(d, utf16FromUTF8Lossy(std::to_string(*u)));
        if (const auto* f = std::get_if<double>(&value)) return appendC(d, "", 'g', *f);
      }
    }
  }

 private:
  std::span<const NSFormatArgument> arguments_;
  std::size_t next_ = 0;
};

}  // namespace

std::u16string NSFormatUTF16(std::string_view format, std::span<const NSFormatArgument> arguments) {
  Writer writer(arguments);
  std::size_t literalStart = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    writer.appendUTF8(format.substr(literalStart, i - literalStart));
    ++i;
    if (i < format.size() && format[i] == '%') {
      writer.out += u'%';
      literalStart = ++i;
      continue;
    }
    Directive directive;
    const std::size_t directiveStart = i - 1;
    if (!parseDirective(format, i, directive)) {
      writer.appendUTF8(format.substr(directiveStart));  // a lone '%' at the end stays as it is
      literalStart = i = format.size();
      break;
    }
    if (static_cast<unsigned char>(directive.conversion) >= 0x80) {
      // No directive ends in a character outside ASCII: the '%' is text, and
      // the character (its first byte here) is kept whole.
      literalStart = directiveStart;
      --i;
      continue;
    }
    writer.appendDirective(directive);
    literalStart = i;
  }
  writer.appendUTF8(format.substr(literalStart));
  return std::move(writer.out);
}
