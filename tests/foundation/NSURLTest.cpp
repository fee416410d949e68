/*
 * Tests URL parsing and host lookup in NSURL, and the full-Unicode lowercasing in NSStringCase. A
 * URL either parses from its whole text or not at all, and a parsed one gives back exactly that
 * text as absoluteString. text() prints a null string as "(null)", so a missing host compares as
 * text.
 */
#include "foundation/NSURL.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/NSStringCase.h"

namespace {

std::string text(const RefPtr<NSString>& string) { return string ? string->UTF8String() : "(null)"; }

TEST(NSURL, ParsesWholeTextsAndFindsTheHost) {
  // The host is expected with percent escapes decoded and IPv6 brackets removed, or "(null)" when
  // there is none. The last case is built with an explicit length, so its embedded NUL stays in
  // the text.
  struct Case {
    std::u16string text;
    bool parses;
    std::string host;
  } cases[] = {
      {u"http://host.example/path?q#f", true, "host.example"},
      {u"https://user:pw@host.example:8443/", true, "host.example"},
      {u"http://[::1]:80/", true, "::1"},
      {u"http://h%41st/", true, "hAst"},
      {u"http://", true, "(null)"},
      {u"http:///path", true, "(null)"},
      {u"mailto:a@b.example", true, "(null)"},
      {u"relative/path", true, "(null)"},
      {u"", true, "(null)"},
      {u"http://a b/", false, ""},
      {u"http://host.example/\u00e4", false, ""},
      {u"http://%zz/", false, ""},
      {u"http://[::1/", false, ""},
      {std::u16string(u"http://a\0b/", 11), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(NSString::create(c.text)));
    const RefPtr<NSURL> url = NSURL::URLWithString(NSString::create(c.text));
    // ASSERT ends the test on a wrong parse outcome, so the later checks never run on a null url.
    ASSERT_EQ(url != nullptr, c.parses);
    if (!url) continue;
    EXPECT_EQ(text(url->host()), c.host);
    EXPECT_EQ(url->absoluteString()->view(), c.text);
  }
  EXPECT_EQ(NSURL::URLWithString(nullptr), nullptr);
}

TEST(NSStringCase, LowercaseStringMapsFullUnicode) {
  struct Case {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u"Host.EXAMPLE", u"host.example"},
      {u"\u00c4\u00d6\u00dc", u"\u00e4\u00f6\u00fc"},
      {u"\u0130", u"i\u0307"},     // longer than the text
      {u"\u212a", u"k"},            // Kelvin sign
      {u"I", u"i"},                 // not the Turkish dotless i, whatever the locale
      {u"\xD800x", u"\xD800x"},     // an unpaired surrogate stays
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(NSString::create(c.text)));
    EXPECT_EQ(lowercaseString(*NSString::create(c.text))->view(), c.expected);
  }
  // Each U+0130 lowers to two code units, so 1000 of them must give 2000, a result longer than its
  // input.
  const std::u16string many(1000, u'\u0130');
  EXPECT_EQ(lowercaseString(*NSString::create(many))->length(), 2000u);
}

}  // namespace
