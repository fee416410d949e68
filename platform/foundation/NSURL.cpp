#include "foundation/NSURL.h"

#include <uriparser/Uri.h>

#include <string>

namespace {

// Frees what uriparser allocated for one parse.
class ParsedURI {
 public:
  ParsedURI() = default;
  ParsedURI(const ParsedURI&) = delete;
  ParsedURI& operator=(const ParsedURI&) = delete;
  ~ParsedURI() {
    if (parsed_) uriFreeUriMembersA(&uri_);
  }

  bool parse(const std::string& text) {
    parsed_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), nullptr) == URI_SUCCESS;
    return parsed_;
  }
  const UriUriA& uri() const { return uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

RefPtr<NSString> decodedHost(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == range.first) return nullptr;
  std::string host(range.first, range.afterLast);
  const char* end = uriUnescapeInPlaceExA(host.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  host.resize(static_cast<std::size_t>(end - host.data()));
  if (host.empty()) return nullptr;
  return NSString::fromUTF8Lossy(host);
}

}  // namespace

RefPtr<NSURL> NSURL::URLWithString(const RefPtr<NSString>& string) {
  if (!string) return nullptr;
  // The whole text goes to the parser, a zero unit included: it is no URI
  // character, so such a text is refused rather than cut short.
  const std::string text = utf8FromUTF16(string->view());
  ParsedURI parsed;
  if (!parsed.parse(text)) return nullptr;
  return makeRef<NSURL>(CreateKey(), Ref<NSString>::adopt(string), decodedHost(parsed.uri().hostText));
}
