/*
 * Classifies errors by domain and code and turns an error into one line of text for a user. Every
 * predicate rejects a null error before touching it, then matches the domain and the code.
 * errorPrintDescription tries fixed special cases in order, some answering with a sentence from
 * localized(), and otherwise formats the domain and code, recursing into the first underlying
 * error so a chain of errors nests in brackets.
 */
#include "kit/TRError.h"

#include <cerrno>

#include "foundation/NSArray.h"
#include "foundation/NSBundle.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSFormat.h"
#include "foundation/NSLocale.h"

const Ref<NSString>& TRErrorDomain = NSStringConstant("TRErrorDomain");

namespace {

bool domainIs(const NSError& error, std::u16string_view domain) { return error.domain()->view() == domain; }
bool domainIs(const NSError& error, const NSString& domain) { return error.domain()->isEqualToString(domain); }

bool isPOSIXErrorWithCode(const RefPtr<NSError>& error, int code) { return isPOSIXError(error) && error->code() == code; }

// A user-facing sentence in its two built-in languages; the English text is
// also its key in the main bundle's "LocalizedString" table.
struct LocalizedText {
  std::u16string_view english;
  std::u16string_view simplifiedChinese;
};

constexpr LocalizedText kICloudNetworkText = {
    u"Failed to access iCloud, please confirm the network connection.",
    u"访问 iCloud 失败，请确认网络连接。",
};
constexpr LocalizedText kDNSOrURLText = {
    u"DNS failed or URL is invalid.",
    u"DNS 解析失败或 URL 无效。",
};
constexpr LocalizedText kICloudStatusText = {
    u"iCloud status is abnormal. Please check whether your iCloud account is functioning properly in the system "
    u"settings. It may also be a temporary issue caused by an Apple server failure.",
    u"iCloud 状态异常，请在系统设置中检查你的 iCloud 账号是否正常。也有可能是 Apple 服务器故障导致的临时问题。",
};
// A format with one "%@".
constexpr LocalizedText kAppStoreText = {
    u"App Store server error, please try to uninstall Tarvo and reinstall it.\n%@",
    u"App Store 服务器错误，请尝试删除 Tarvo 后重新安装。\n%@",
};

// Looked up afresh every time: the languages and the table may change.
Ref<NSString> localized(const LocalizedText& text) {
  // Only the first preferred language counts: "zh-Hans-CN" picks the Chinese text, while
  // "zh-Hant-TW" or a non-string entry picks English.
  const RefPtr<NSObject> first = NSLocale::preferredLanguages()->firstObject();
  const auto* language = dynamic_cast<const NSString*>(first.get());
  const bool chinese = language && language->hasPrefix(u"zh-Hans");
  // The key is always the English sentence; the chosen text is what comes back when the table has
  // no entry for it.
  return NSBundle::mainBundle()->localizedStringForKey(NSString::create(text.english),
                                                       NSString::create(chinese ? text.simplifiedChinese : text.english),
                                                       "LocalizedString"_ns);
}

}  // namespace

bool isPOSIXError(const RefPtr<NSError>& error) {
  // Either domain name counts as POSIX, so the errno predicates and the "POSIX" label treat both
  // alike.
  return error && (domainIs(*error, *NSPOSIXErrorDomain) || domainIs(*error, u"kNWErrorDomainPOSIX"));
}

bool isDNSFailed(const RefPtr<NSError>& error) {
  // For example, code 105 in TRErrorDomain gives true; code 110, or code 105 in another domain,
  // gives false.
  return error && error->code() >= 100 && error->code() <= 109 && domainIs(*error, *TRErrorDomain);
}

bool isConnectionRefused(const RefPtr<NSError>& error) { return isPOSIXErrorWithCode(error, ECONNREFUSED); }
bool isNoRouteToHost(const RefPtr<NSError>& error) { return isPOSIXErrorWithCode(error, EHOSTUNREACH); }
bool isSocketRSTError(const RefPtr<NSError>& error) { return isPOSIXErrorWithCode(error, ECONNRESET); }
bool isTimeoutError(const RefPtr<NSError>& error) { return isPOSIXErrorWithCode(error, ETIMEDOUT); }
bool isAddressFamilyNotSupportedError(const RefPtr<NSError>& error) { return isPOSIXErrorWithCode(error, EAFNOSUPPORT); }
bool isCannotAssignAddressError(const RefPtr<NSError>& error) { return isPOSIXErrorWithCode(error, EADDRNOTAVAIL); }

bool isTLSClosedGracefulError(const RefPtr<NSError>& error) {
  return error && domainIs(*error, *TRErrorDomain) && error->code() == 80;
}

bool TR_isTRErrorCode(const RefPtr<NSError>& error, int32_t code) {
  return error && domainIs(*error, *TRErrorDomain) && error->code() == static_cast<int64_t>(code);
}

bool LX_isErrorInDomain(const RefPtr<NSError>& error, const RefPtr<NSObject>& domain, int64_t code) {
  // The given domain's own isEqual decides the match; a null domain gives false.
  return error && domain && domain->isEqual(*error->domain()) && error->code() == code;
}

RefPtr<NSString> errorPrintDescription(const RefPtr<NSError>& error) {
  if (!error) return nullptr;
  const NSError& e = *error;
  const int64_t code = e.code();
  const RefPtr<NSString> message = e.localizedDescription();

  // Order matters: a TRErrorDomain error without a description skips this and falls through to the
  // generic "DOMAIN:CODE" form below.
  if (domainIs(e, *TRErrorDomain) && message) return message;
  // Returned as is, even when null, so such an error never gets the domain-and-code form.
  if (domainIs(e, u"LXSimpleError")) return message;
  if (domainIs(e, u"CKErrorDomain") && code == 4) return localized(kICloudNetworkText);
  if (domainIs(e, *NSURLErrorDomain) && (code == -1000 || code == -1002)) return localized(kDNSOrURLText);

  // Only the first underlying error is ever looked at.
  const RefPtr<NSError> underlying = dynamicRefCast<NSError>(e.underlyingErrors()->firstObject());
  if (domainIs(e, u"CKErrorDomain") && underlying && domainIs(*underlying, u"CKInternalErrorDomain")) {
    return localized(kICloudStatusText);
  }

  // Example: message "bad", domain "Foo", code 3 gives "bad (Foo:3)"; with no message, just
  // "Foo:3".
  const Ref<NSString> label = isPOSIXError(error) ? "POSIX"_ns : e.domain();
  const Ref<NSString> base =
      message ? NSStringWithFormat("%@ (%@:%ld)", message, label, code) : NSStringWithFormat("%@:%ld", label, code);

  // Matches the error itself or its first underlying error, and returns before the bracketed
  // suffix, so no nested description follows.
  if (domainIs(e, u"ASDServerErrorDomain") || (underlying && domainIs(*underlying, u"ASDServerErrorDomain"))) {
    // Without an underlying error the second pair reads "(null):0".
    const RefPtr<NSString> underlyingDomain = underlying ? RefPtr<NSString>(underlying->domain()) : nullptr;
    // Example: label "X", code 2, underlying domain "Y", code 7 gives "(X:2, Y:7)", which fills
    // the sentence's one "%@".
    const Ref<NSString> pair = NSStringWithFormat("(%@:%ld, %@:%ld)", label, code, underlyingDomain,
                                                  underlying ? underlying->code() : int64_t{0});
    // The looked-up text is itself the format; the layer's formatting writes
    // nothing for a directive without an argument, so a table entry cannot
    // make it read past the one argument given.
    return NSStringWithFormat(localized(kAppStoreText)->UTF8String(), pair);
  }
  // Recursing on the first underlying error adds one bracket per level; the chain ends at an error
  // with none.
  if (underlying) return NSStringWithFormat("%@ [%@]", base, errorPrintDescription(underlying));
  return base;
}
