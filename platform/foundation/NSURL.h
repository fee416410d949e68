// URLs: a text parsed as an RFC 3986 URI reference (by uriparser), kept
// whole, with the parts the kit asks of it.
//
// URLWithString takes the text as it stands: a character that RFC 3986 does
// not allow anywhere in its place (a blank, a byte outside ASCII, a "%" not
// followed by two hex digits) makes the whole text no URL. Nothing is
// escaped or normalised on the way in.
#pragma once

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

class NSURL final : public NSObject {
  NS_OBJECT_CLASS(NSURL, NSObject)

 public:
  NSURL(CreateKey key, Ref<NSString> string, RefPtr<NSString> host)
      : NSObject(key), string_(std::move(string)), host_(std::move(host)) {}

  // The URL of the whole text, or null when the text is null or no URI
  // reference («http://a b», «http://%zz/»).
  static RefPtr<NSURL> URLWithString(const RefPtr<NSString>& string);

  // The text the URL was made from.
  const Ref<NSString>& absoluteString() const { return string_; }
  // The authority's host with percent escapes decoded and without the
  // brackets of an IP literal: «h%41st» for "hAst", «[::1]» for "::1". Null
  // when the URL has no authority or its host is empty («http://»,
  // «mailto:a@b»).
  const RefPtr<NSString>& host() const { return host_; }

  RefPtr<NSString> description() const override { return string_; }

 private:
  Ref<NSString> string_;
  RefPtr<NSString> host_;
};
