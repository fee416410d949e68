/*
 * Tests the TRError helpers that classify NSError values by domain and code, and
 * errorPrintDescription, which renders an error for display. Each predicate case runs against
 * every predicate in kPredicates, so a case lists all that must hold and every other must be
 * false. Rendering cases each set LANGUAGE in a scoped environment. They compare with sentences
 * spelled out here or with entries of the string tables the main bundle reads from the test
 * resources.
 */
#include "kit/TRError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSBundle.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSNumber.h"
#include "support/ScopedLocaleEnvironment.h"

namespace {

// An error with an optional localized description and underlying error.
Ref<NSError> makeError(const Ref<NSString>& domain, int64_t code, const char* description = nullptr,
                       RefPtr<NSError> underlying = nullptr) {
  // Only the parts given become keys, so without a description NSLocalizedDescriptionKey is
  // absent, not empty. adopt turns the RefPtr, known to be non-null here, into a Ref.
  std::vector<NSDictionary::Entry> info;
  if (description) info.emplace_back(NSLocalizedDescriptionKey, NSString::fromUTF8Lossy(description));
  if (underlying) info.emplace_back(NSUnderlyingErrorKey, Ref<NSError>::adopt(std::move(underlying)));
  return NSError::errorWithDomain(domain, code, NSDictionary::create(std::move(info)));
}

Ref<NSString> text(const char* utf8) { return NSString::fromUTF8Lossy(utf8); }

using Predicate = bool (*)(const RefPtr<NSError>&);

struct NamedPredicate {
  const char* name;
  Predicate predicate;
};

// Every predicate under test, by name, so each case must state the full set that holds for it.
const NamedPredicate kPredicates[] = {
    {"isPOSIXError", isPOSIXError},
    {"isDNSFailed", isDNSFailed},
    {"isConnectionRefused", isConnectionRefused},
    {"isNoRouteToHost", isNoRouteToHost},
    {"isSocketRSTError", isSocketRSTError},
    {"isTimeoutError", isTimeoutError},
    {"isAddressFamilyNotSupportedError", isAddressFamilyNotSupportedError},
    {"isCannotAssignAddressError", isCannotAssignAddressError},
    {"isTLSClosedGracefulError", isTLSClosedGracefulError},
};

TEST(TRErrorPredicates, EachErrorMatchesExactlyItsPredicates) {
  // This second POSIX domain must classify the same as NSPOSIXErrorDomain.
  const Ref<NSString> nwPOSIX = "kNWErrorDomainPOSIX"_ns;
  // The own-domain rows probe edges: 99 and 110 fail while 100 and 109 are DNS failures,
  // bracketing the range 100 through 109. Code 80 is a graceful TLS close only in the own domain,
  // and errno codes count only in a POSIX domain.
  struct Case {
    const char* what;
    RefPtr<NSError> error;
    std::vector<std::string> trueFor;
  } cases[] = {
      {"POSIX ECONNREFUSED", makeError(NSPOSIXErrorDomain, ECONNREFUSED), {"isPOSIXError", "isConnectionRefused"}},
      {"network POSIX ECONNREFUSED", makeError(nwPOSIX, ECONNREFUSED), {"isPOSIXError", "isConnectionRefused"}},
      {"POSIX EHOSTUNREACH", makeError(NSPOSIXErrorDomain, EHOSTUNREACH), {"isPOSIXError", "isNoRouteToHost"}},
      {"POSIX ECONNRESET", makeError(NSPOSIXErrorDomain, ECONNRESET), {"isPOSIXError", "isSocketRSTError"}},
      {"network POSIX ETIMEDOUT", makeError(nwPOSIX, ETIMEDOUT), {"isPOSIXError", "isTimeoutError"}},
      {"POSIX EAFNOSUPPORT", makeError(NSPOSIXErrorDomain, EAFNOSUPPORT),
       {"isPOSIXError", "isAddressFamilyNotSupportedError"}},
      {"POSIX EADDRNOTAVAIL", makeError(NSPOSIXErrorDomain, EADDRNOTAVAIL),
       {"isPOSIXError", "isCannotAssignAddressError"}},
      {"POSIX 80 is no TLS close", makeError(NSPOSIXErrorDomain, 80), {"isPOSIXError"}},
      {"POSIX 100 is no DNS failure", makeError(NSPOSIXErrorDomain, 100), {"isPOSIXError"}},
      {"own domain, ECONNREFUSED's number", makeError(TRErrorDomain, ECONNREFUSED), {}},
      {"own domain 80", makeError(TRErrorDomain, 80), {"isTLSClosedGracefulError"}},
      {"own domain 99", makeError(TRErrorDomain, 99), {}},
      {"own domain 100", makeError(TRErrorDomain, 100), {"isDNSFailed"}},
      {"own domain 109", makeError(TRErrorDomain, 109), {"isDNSFailed"}},
      {"own domain 110", makeError(TRErrorDomain, 110), {}},
      {"another domain 105", makeError("OtherDomain"_ns, 105), {}},
      {"domains compare case-sensitively", makeError("nsposixerrordomain"_ns, ECONNREFUSED), {}},
      {"own domain in another case", makeError("trerrordomain"_ns, 80), {}},
      {"null error", nullptr, {}},
  };
  for (const auto& c : cases) {
    for (const auto& [name, predicate] : kPredicates) {
      SCOPED_TRACE(std::string(c.what) + ": " + name);
      // A predicate not listed must be false, so a predicate that starts matching extra errors
      // fails here too.
      const bool expected = std::find(c.trueFor.begin(), c.trueFor.end(), name) != c.trueFor.end();
      EXPECT_EQ(predicate(c.error), expected);
    }
  }
}

// TR_isTRErrorCode compares the whole 64-bit code with the 32-bit argument. So 0xFFFFFFFF stays
// 4294967295 and does not equal -1, and 2^31 does not equal INT32_MIN.
TEST(TRErrorPredicates, CodeAndDomainTests) {
  const Ref<NSString> other = "OtherDomain"_ns;
  RefPtr<NSError> none;
  RefPtr<NSObject> noDomain;
  // LX_isErrorInDomain takes the domain as any object and matches only a string equal in case. A
  // number or a null domain gives false.
  struct Case {
    const char* what;
    bool actual;
    bool expected;
  } cases[] = {
      {"own domain, -1", TR_isTRErrorCode(makeError(TRErrorDomain, -1), -1), true},
      {"own domain, 0", TR_isTRErrorCode(makeError(TRErrorDomain, 0), 0), true},
      {"own domain, other code", TR_isTRErrorCode(makeError(TRErrorDomain, 1), 0), false},
      {"code past 32 bits is not -1", TR_isTRErrorCode(makeError(TRErrorDomain, int64_t{0xFFFFFFFF}), -1), false},
      {"code past 32 bits is not INT32_MIN", TR_isTRErrorCode(makeError(TRErrorDomain, int64_t{1} << 31), INT32_MIN),
       false},
      {"other domain", TR_isTRErrorCode(makeError(other, 5), 5), false},
      {"null error, code", TR_isTRErrorCode(none, 0), false},
      {"same domain and code", LX_isErrorInDomain(makeError(other, 5), "OtherDomain"_ns, 5), true},
      {"own domain constant", LX_isErrorInDomain(makeError(TRErrorDomain, -7), TRErrorDomain, -7), true},
      {"other code", LX_isErrorInDomain(makeError(other, 5), other, 6), false},
      {"domain in another case", LX_isErrorInDomain(makeError(other, 5), "otherdomain"_ns, 5), false},
      {"domain that is no string", LX_isErrorInDomain(makeError(other, 5), NSNumber::numberWithLongLong(5), 5), false},
      {"null domain", LX_isErrorInDomain(makeError(other, 5), noDomain, 5), false},
      {"null error, domain", LX_isErrorInDomain(none, other, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// The built-in sentences, spelled out here so that a changed letter fails.
const std::string kDNSEnglish = "DNS failed or URL is invalid.";
const std::string kDNSChinese = "DNS 解析失败或 URL 无效。";
const std::string kICloudNetworkChinese = "访问 iCloud 失败，请确认网络连接。";
const std::string kICloudNetworkEnglish = "Failed to access iCloud, please confirm the network connection.";
const std::string kICloudStatusEnglish =
    "iCloud status is abnormal. Please check whether your iCloud account is functioning properly in the system "
    "settings. It may also be a temporary issue caused by an Apple server failure.";
const std::string kICloudStatusChinese =
    "iCloud 状态异常，请在系统设置中检查你的 iCloud 账号是否正常。也有可能是 Apple 服务器故障导致的临时问题。";
const std::string kAppStoreEnglish = "App Store server error, please try to uninstall Tarvo and reinstall it.\n";
const std::string kAppStoreChinese = "App Store 服务器错误，请尝试删除 Tarvo 后重新安装。\n";
// Entries of the fixture tables in tests/kit/Resources.
const std::string kICloudNetworkEnTable = "iCloud cannot be reached (en table).";
const std::string kICloudStatusZhTable = "iCloud 状态异常（zh-Hans 表）。";

// The table cases below need the main bundle to read the test resources, so that is checked on its
// own first.
TEST(TRErrorPrintDescription, MainBundleReadsTheTestTables) {
  EXPECT_EQ(NSBundle::mainBundle()->resourcePath(), KIT_TEST_RESOURCES);
}

TEST(TRErrorPrintDescription, Renders) {
  const Ref<NSString> ck = "CKErrorDomain"_ns;
  const Ref<NSString> ckInternal = "CKInternalErrorDomain"_ns;
  const Ref<NSString> asd = "ASDServerErrorDomain"_ns;
  // The code is kept as text, since errno values differ across platforms.
  const std::string refused = std::to_string(ECONNREFUSED);
  const auto ckInternalError = makeError(ckInternal, 1011, "internal");
  // URL domain codes -1000 and -1002 become the DNS sentence. CKErrorDomain code 4 gives its
  // sentence whatever lies beneath it; code 2 gives its own only over a CKInternalErrorDomain
  // error and otherwise renders normally. An ASDServerErrorDomain error, at the top or as the
  // first underlying error, replaces the line with its sentence. That sentence is followed by the
  // top error's label:code and its first underlying error's, shown as (null):0 when absent. A
  // table entry, where one exists, serves as the format for that pair.
  const auto asdError = makeError(asd, 500, "server");

  // An own-domain or LXSimpleError error prints only its message and ignores any underlying error.
  // Without a message, the own domain gives label:code and LXSimpleError gives null. Any other
  // error prints "message (label:code)", or just label:code, with the full 64-bit code and both
  // POSIX domains labelled POSIX. Only the first underlying error follows in brackets,
  // recursively, until a fixed sentence or an own error ends the chain.
  struct Case {
    const char* what;
    const char* language;  // LANGUAGE; no locale variable is set when null
    RefPtr<NSError> error;
    std::optional<std::string> expected;  // nullopt: a null text
  } cases[] = {
      // Own domain and simple errors.
      {"own error shows its message alone", "en_US",
       makeError(TRErrorDomain, 0, "Invalid utun device.", makeError(text("X"), 1, "under")), "Invalid utun device."},
      {"own error without message", "en_US", makeError(TRErrorDomain, 5), "TRErrorDomain:5"},
      {"simple error", "en_US", makeError("LXSimpleError"_ns, 3, "Just this.", makeError(text("X"), 1)),
       "Just this."},
      {"simple error without message", "en_US", makeError("LXSimpleError"_ns, 3), std::nullopt},
      // Labels and codes.
      {"POSIX error", "en_US", makeError(NSPOSIXErrorDomain, ECONNREFUSED, "Connection refused"),
       "Connection refused (POSIX:" + refused + ")"},
      {"network POSIX error", "en_US", makeError("kNWErrorDomainPOSIX"_ns, ECONNREFUSED, "Connection refused"),
       "Connection refused (POSIX:" + refused + ")"},
      {"negative code, domain as label", "en_US", makeError(NSURLErrorDomain, -1003, "no such host"),
       "no such host (NSURLErrorDomain:-1003)"},
      {"code past 32 bits", "en_US", makeError(text("X"), int64_t{1} << 40), "X:1099511627776"},
      // The chain of first underlying errors.
      {"two levels", "en_US", makeError(text("X"), 1, "A", makeError(text("Y"), 2, "B")), "A (X:1) [B (Y:2)]"},
      {"three levels", "en_US",
       makeError(text("X"), 1, "A", makeError(text("Y"), 2, "B", makeError(text("Z"), 3, "C"))),
       "A (X:1) [B (Y:2) [C (Z:3)]]"},
      {"chain ends at a fixed sentence", "en_US", makeError(text("X"), 1, nullptr, makeError(NSURLErrorDomain, -1002)),
       "X:1 [" + kDNSEnglish + "]"},
      {"chain ends at an own error", "en_US",
       makeError(text("X"), 1, "A", makeError(TRErrorDomain, 0, "own", makeError(text("Z"), 3, "C"))),
       "A (X:1) [own]"},
      {"only the first underlying error", "en_US",
       NSError::errorWithDomain(
           text("X"), 1,
           NSDictionary::create({{NSUnderlyingErrorKey, makeError(text("Y"), 2, "B")},
                                 {NSMultipleUnderlyingErrorsKey, NSArray::create({makeError(text("Z"), 3, "C")})}})),
       "X:1 [B (Y:2)]"},
      // URL errors.
      {"bad URL", "en_US", makeError(NSURLErrorDomain, -1000, "bad"), kDNSEnglish},
      {"unsupported URL", "en_US", makeError(NSURLErrorDomain, -1002), kDNSEnglish},
      // iCloud.
      {"iCloud network before its underlying error", "de_DE",
       makeError(ck, 4, "net", makeError(ckInternal, 1)), kICloudNetworkEnglish},
      {"iCloud network, App Store underlying error", "zh_CN", makeError(ck, 4, "net", asdError),
       kICloudNetworkChinese},
      {"iCloud status", "en_US", makeError(ck, 2, "status", ckInternalError), kICloudStatusEnglish},
      {"iCloud status needs the underlying error", "en_US", makeError(ck, 2, "status"), "status (CKErrorDomain:2)"},
      {"iCloud status, other underlying error", "en_US", makeError(ck, 2, nullptr, makeError(text("Y"), 9)),
       "CKErrorDomain:2 [Y:9]"},
      // App Store.
      {"App Store underlying error", "en_US", makeError(NSPOSIXErrorDomain, ECONNREFUSED, "refused", asdError),
       kAppStoreEnglish + "(POSIX:" + refused + ", ASDServerErrorDomain:500)"},
      {"App Store underlying error in Chinese", "zh_CN",
       makeError(NSPOSIXErrorDomain, ECONNREFUSED, "refused", asdError),
       kAppStoreChinese + "(POSIX:" + refused + ", ASDServerErrorDomain:500)"},
      {"App Store error without underlying error", "en_US", makeError(asd, 7, "server"),
       kAppStoreEnglish + "(ASDServerErrorDomain:7, (null):0)"},
      {"App Store error with another underlying error", "en_US", makeError(asd, 7, nullptr, makeError(text("Y"), 2)),
       kAppStoreEnglish + "(ASDServerErrorDomain:7, Y:2)"},
      {"App Store text from a table, used as the format", "de_DE", makeError(text("X"), 1, "A", asdError),
       "App-Store-Serverfehler (X:1, ASDServerErrorDomain:500) (de table)"},
      // Language choices without a table entry.
      {"DNS, zh-Hans", "zh-Hans", makeError(NSURLErrorDomain, -1000), kDNSChinese},
      {"DNS, zh_CN is zh-Hans-CN", "zh_CN", makeError(NSURLErrorDomain, -1000), kDNSChinese},
      {"DNS, zh_SG is zh-Hans-SG", "zh_SG", makeError(NSURLErrorDomain, -1000), kDNSChinese},
      {"DNS, zh_TW is zh-Hant-TW", "zh_TW", makeError(NSURLErrorDomain, -1000), kDNSEnglish},
      {"DNS, en_US", "en_US", makeError(NSURLErrorDomain, -1000), kDNSEnglish},
      {"DNS, only the first language counts", "en_US:zh_CN", makeError(NSURLErrorDomain, -1000), kDNSEnglish},
      {"DNS, no languages", nullptr, makeError(NSURLErrorDomain, -1000), kDNSEnglish},
      {"iCloud status, English table lacks it", "en_US", makeError(ck, 2, nullptr, ckInternalError),
       kICloudStatusEnglish},
      {"iCloud network, Chinese table lacks it", "zh_CN", makeError(ck, 4), kICloudNetworkChinese},
      // Language choices with a table entry.
      {"iCloud network from the English table", "en_US", makeError(ck, 4), kICloudNetworkEnTable},
      {"iCloud network, zh-Hant falls back to the English table", "zh_TW", makeError(ck, 4), kICloudNetworkEnTable},
      {"iCloud network, no languages: English table", nullptr, makeError(ck, 4), kICloudNetworkEnTable},
      {"iCloud status from the Chinese table", "zh_CN", makeError(ck, 2, nullptr, ckInternalError),
       kICloudStatusZhTable},
  };
  for (const auto& c : cases) {
    // The trace names each case's language, so a failure shows which setting it ran under.
    SCOPED_TRACE(std::string(c.what) + " [" + (c.language ? c.language : "no languages") + "]");
    // By the cases, only LANGUAGE's first entry counts. zh-Hans, zh_CN and zh_SG pick Chinese
    // sentences, while zh_TW and an unset LANGUAGE read the English table. A table entry wins over
    // the built-in sentence, and a missing entry falls back to the built-in sentence.
    ScopedLocaleEnvironment environment({{"LANGUAGE", c.language}});
    const RefPtr<NSString> description = errorPrintDescription(c.error);
    // nullopt means the renderer must give null, and that is checked before any dereference.
    if (!c.expected) {
      EXPECT_EQ(description, nullptr);
      continue;
    }
    // ASSERT ends the test here rather than dereference a null text.
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->UTF8String(), *c.expected);
  }
  // A null error renders as null.
  EXPECT_EQ(errorPrintDescription(nullptr), nullptr);
}

}  // namespace
