#include "foundation/NSStringSearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <optional>

#include "foundation/NSStringRegularExpressionSearch.h"

namespace {

const icu::Normalizer2& canonicalDecomposition() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) std::abort();  // ICU's data is part of the library
    return nfd;
  }();
  return *instance;
}

const icu::Normalizer2& compatibilityDecomposition() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) std::abort();  // ICU's data is part of the library
    return nfkd;
  }();
  return *instance;
}

// Below U+00C0 no character decomposes, and below U+0300 every character
// starts a new canonical segment. Full case folding maps A-Z to a-z and
// U+00B5 to U+03BC and leaves every other unit below U+00C0 alone; no
// character below U+00C0 is a nonspacing mark or has a width form.
constexpr char16_t kFirstDecomposable = 0xC0;
constexpr char16_t kFirstNonStarter = 0x300;

// A fullwidth or halfwidth form: its wide or narrow compatibility mapping.
bool isWidthForm(UChar32 c) {
  const auto type = static_cast<UDecompositionType>(u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE));
  return type == U_DT_WIDE || type == U_DT_NARROW;
}

// The width form's usual form, or nothing for another character.
std::optional<icu::UnicodeString> usualFormOf(UChar32 c) {
  if (c < kFirstDecomposable || !isWidthForm(c)) return std::nullopt;
  icu::UnicodeString usual;
  if (!compatibilityDecomposition().getRawDecomposition(c, usual)) return std::nullopt;
  return usual;
}

// Every width form in text replaced by its usual form.
void foldWidth(icu::UnicodeString& text) {
  icu::UnicodeString folded;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (auto usual = usualFormOf(c)) {
      folded += *usual;
    } else {
      folded += c;
    }
    i += U16_LENGTH(c);
  }
  text = folded;
}

// text without its nonspacing marks.
void removeNonspacingMarks(icu::UnicodeString& text) {
  icu::UnicodeString kept;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept += c;
    i += U16_LENGTH(c);
  }
  text = kept;
}

char16_t foldLatin(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + (u'a' - u'A'));
  if (c == 0xB5) return 0x3BC;
  return c;
}

std::size_t codePointEnd(std::u16string_view text, std::size_t index) {
  if (U16_IS_LEAD(text[index]) && index + 1 < text.size() && U16_IS_TRAIL(text[index + 1])) return index + 2;
  return index + 1;
}

// Cuts a text into the pieces that compare as a whole, and gives each its
// comparison key. Literal comparison cuts into code points; the platform's
// comparison into canonical segments (a character with a canonical boundary
// before it and every character up to the next such boundary) keyed by
// their canonical decomposition. The insensitive options then change the
// key: width forms become their usual forms, case folding applies full case
// folding, and diacritic insensitivity drops the nonspacing marks.
class SegmentReader {
 public:
  SegmentReader(std::u16string_view text, NSStringCompareOptions options)
      : text_(text),
        literal_((options & NSLiteralSearch) != 0),
        fold_((options & NSCaseInsensitiveSearch) != 0),
        diacritics_((options & NSDiacriticInsensitiveSearch) != 0),
        width_((options & NSWidthInsensitiveSearch) != 0) {}

  std::size_t size() const { return text_.size(); }
  bool folds() const { return fold_; }
  // Whether a segment's key may begin with something other than the
  // decomposition of its first character.
  bool changesKeys() const { return fold_ || diacritics_ || width_; }
  char16_t unitAt(std::size_t index) const { return text_[index]; }
  UChar32 codePointAt(std::size_t index) const {
    const char16_t c = text_[index];
    if (U16_IS_LEAD(c) && index + 1 < text_.size() && U16_IS_TRAIL(text_[index + 1])) {
      return U16_GET_SUPPLEMENTARY(c, text_[index + 1]);
    }
    return c;
  }

  // The first unit of the key of any segment that starts with the unit c
  // below U+00C0.
  char16_t latinKey(char16_t c) const { return fold_ ? foldLatin(c) : c; }

  bool isSegmentStart(std::size_t index) const {
    const char16_t c = text_[index];
    if (c < kFirstNonStarter) return true;
    if (U16_IS_TRAIL(c) && index > 0 && U16_IS_LEAD(text_[index - 1])) return false;
    if (literal_) return true;
    const UChar32 point = codePointAt(index);
    // A halfwidth voiced or semi-voiced mark is a combining mark in its
    // usual form, and joins the letter before it as that one does.
    if (width_) {
      if (auto usual = usualFormOf(point)) return canonicalDecomposition().hasBoundaryBefore(usual->char32At(0));
    }
    return canonicalDecomposition().hasBoundaryBefore(point);
  }

  // Reads the segment that starts at index, makes its key current and
  // returns the segment's end.
  std::size_t read(std::size_t index) {
    const char16_t c = text_[index];
    if (c < kFirstDecomposable && (index + 1 == text_.size() || text_[index + 1] < kFirstNonStarter)) {
      latin_ = latinKey(c);
      key_ = std::u16string_view(&latin_, 1);
      return index + 1;
    }
    std::size_t end = codePointEnd(text_, index);
    if (!literal_) {
      while (end < text_.size() && !isSegmentStart(end)) end = codePointEnd(text_, end);
    }
    makeKey(text_.substr(index, end - index));
    return end;
  }

  std::u16string_view key() const { return key_; }

 private:
  void makeKey(std::u16string_view units) {
    // Made on first use: Latin text never needs them.
    if (!buffers_) buffers_.emplace();
    icu::UnicodeString& key = buffers_->key;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source(false, units.data(), static_cast<int32_t>(units.size()));
    if (literal_) {
      key = source;
    } else {
      canonicalDecomposition().normalize(source, key, status);
    }
    auto decompose = [&] {
      buffers_->scratch = key;
      canonicalDecomposition().normalize(buffers_->scratch, key, status);
    };
    if (width_) {
      foldWidth(key);
      if (!literal_) decompose();
    }
    if (fold_) {
      key.foldCase(U_FOLD_CASE_DEFAULT);
      if (!literal_) decompose();
    }
    if (diacritics_) {
      // Marks come apart from their letters only decomposed, literal or not.
      if (literal_) decompose();
      removeNonspacingMarks(key);
    }
    // Normalisation fails only when memory runs out; the key is then the
    // units themselves.
    if (U_FAILURE(status)) key = source;
    key_ = std::u16string_view(key.getBuffer(), static_cast<std::size_t>(key.length()));
  }

  struct Buffers {
    icu::UnicodeString key;
    icu::UnicodeString scratch;
  };

  std::u16string_view text_;
  bool literal_;
  bool fold_;
  bool diacritics_;
  bool width_;
  char16_t latin_ = 0;
  std::optional<Buffers> buffers_;
  std::u16string_view key_;
};

// Whether a match can start at a character from U+00C0 up, judged without
// reading the segment there. Without folding, a segment's key begins with
// the decomposition of its first character, or that character itself.
bool mayStartMatch(const SegmentReader& reader, char16_t first, std::size_t index, bool rangeStart) {
  const icu::Normalizer2& nfd = canonicalDecomposition();
  const char16_t c = reader.unitAt(index);
  if (!reader.changesKeys() && !U16_IS_SURROGATE(c) && nfd.isInert(c)) return c == first;
  // Combining marks at the start of a text or a range are a segment of their
  // own, whose key holds them in canonical order: any of them may come
  // first there, so only a comparison can tell.
  if (!reader.isSegmentStart(index)) return rangeStart;
  if (reader.changesKeys()) return true;
  icu::UnicodeString decomposition;
  if (nfd.getDecomposition(reader.codePointAt(index), decomposition)) return decomposition.charAt(0) == first;
  return c == first;
}

// The other Latin unit that folds to the Latin key unit, or the unit itself.
char16_t latinUnitFoldingTo(char16_t key) {
  if (key >= u'a' && key <= u'z') return static_cast<char16_t>(key - (u'a' - u'A'));
  if (key == 0x3BC) return 0xB5;
  return key;
}

// The first index from index on that holds one of the two units or a unit
// from U+00C0 up; end when there is none.
std::size_t nextLatinCandidate(const char16_t* units, std::size_t index, std::size_t end, char16_t first,
                               char16_t alternate) {
#if defined(__SSE2__)
  // Eight units at a time: this loop is what a search of Latin text costs.
  const __m128i firsts = _mm_set1_epi16(static_cast<int16_t>(first));
  const __m128i alternates = _mm_set1_epi16(static_cast<int16_t>(alternate));
  const __m128i lastLatin = _mm_set1_epi16(kFirstDecomposable - 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i allOnes = _mm_set1_epi16(-1);
  for (; index + 8 <= end; index += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + index));
    const __m128i equal = _mm_or_si128(_mm_cmpeq_epi16(block, firsts), _mm_cmpeq_epi16(block, alternates));
    // Saturating subtraction leaves 0 exactly in the Latin lanes.
    const __m128i notLatin = _mm_xor_si128(_mm_cmpeq_epi16(_mm_subs_epu16(block, lastLatin), zero), allOnes);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(equal, notLatin)));
    if (hits != 0) return index + static_cast<std::size_t>(__builtin_ctz(hits)) / 2;
  }
#endif
  for (; index < end; ++index) {
    const char16_t c = units[index];
    if (c == first || c == alternate || c >= kFirstDecomposable) break;
  }
  return index;
}

// The whole key of a text: the keys of its segments one after the other.
std::u16string keyOf(std::u16string_view text, NSStringCompareOptions options) {
  SegmentReader reader(text, options);
  std::u16string key;
  for (std::size_t index = 0; index < text.size();) {
    index = reader.read(index);
    key += reader.key();
  }
  return key;
}

// The end of the match of key that starts at index, or NSNotFound. A match
// covers whole segments.
std::size_t matchAt(SegmentReader& reader, std::size_t index, std::u16string_view key) {
  // Latin text: each unit is a segment of its own, except that combining
  // marks after the last one would join it.
  if (index + key.size() <= reader.size()) {
    std::size_t i = 0;
    for (; i < key.size(); ++i) {
      const char16_t c = reader.unitAt(index + i);
      if (c >= kFirstDecomposable) break;
      if (reader.latinKey(c) != key[i]) return NSNotFound;
    }
    if (i == key.size()) {
      const std::size_t end = index + i;
      if (end == reader.size() || reader.isSegmentStart(end)) return end;
      // Marks follow: the segment decides, which diacritic insensitivity
      // can make a match.
    }
  }
  std::size_t matched = 0;
  while (index < reader.size()) {
    index = reader.read(index);
    const std::u16string_view piece = reader.key();
    // A segment that compares as nothing (marks without their letter,
    // dropped by diacritic insensitivity) does not begin a match.
    if (matched == 0 && piece.empty()) return NSNotFound;
    if (piece.size() > key.size() - matched || key.compare(matched, piece.size(), piece) != 0) return NSNotFound;
    matched += piece.size();
    if (matched == key.size()) return index;
  }
  return NSNotFound;
}

}  // namespace

namespace {

constexpr NSStringCompareOptions kKeyOptions =
    NSLiteralSearch | NSCaseInsensitiveSearch | NSDiacriticInsensitiveSearch | NSWidthInsensitiveSearch;

}  // namespace

NSStringSearcher::NSStringSearcher(std::u16string_view target, NSStringCompareOptions options)
    : options_(options), unitwise_((options & kKeyOptions) == NSLiteralSearch) {
  if (options & NSRegularExpressionSearch) {
    regex_ = NSRegularExpressionSearcher::compile(target, options);
    return;
  }
  key_ = unitwise_ ? std::u16string(target) : keyOf(target, options);
}

NSStringSearcher::~NSStringSearcher() = default;

NSRange NSStringSearcher::find(std::u16string_view text, NSRange range) const {
  if (options_ & NSRegularExpressionSearch) return regex_ ? regex_->find(text, range) : kNSRangeNotFound;
  if (key_.empty() || range.length == 0) return kNSRangeNotFound;
  const bool backwards = (options_ & NSBackwardsSearch) != 0;
  const bool anchored = (options_ & NSAnchoredSearch) != 0;
  if (unitwise_) {
    const std::u16string_view inside = text.substr(range.location, range.length);
    std::size_t found = std::u16string_view::npos;
    if (anchored) {
      if (backwards && inside.ends_with(key_)) found = inside.size() - key_.size();
      if (!backwards && inside.starts_with(key_)) found = 0;
    } else {
      found = backwards ? inside.rfind(key_) : inside.find(key_);
    }
    if (found == std::u16string_view::npos) return kNSRangeNotFound;
    return NSRange{range.location + found, key_.size()};
  }

  // Segments never reach past the end of the range.
  SegmentReader reader(text.substr(0, range.end()), options_);
  const char16_t first = key_.front();
  // The Latin units whose key is the first unit of the target's key: first
  // itself and, when folding, the one unit that folds to it.
  const char16_t alternate = reader.folds() ? latinUnitFoldingTo(first) : first;
  auto isCandidate = [&](std::size_t index) {
    const char16_t c = text[index];
    if (c < kFirstDecomposable) return c == first || c == alternate;
    return mayStartMatch(reader, first, index, index == range.location);
  };
  if (anchored && !backwards) {
    const std::size_t end = matchAt(reader, range.location, key_);
    return end == NSNotFound ? kNSRangeNotFound : NSRange{range.location, end - range.location};
  }
  if (backwards) {
    for (std::size_t index = range.end(); index-- > range.location;) {
      if (!isCandidate(index)) continue;
      const std::size_t end = matchAt(reader, index, key_);
      // Anchored backwards: the match must end the range.
      if (end != NSNotFound && (!anchored || end == range.end())) return NSRange{index, end - index};
    }
  } else {
    const char16_t* units = text.data();
    for (std::size_t index = range.location; index < range.end(); ++index) {
      // On Latin text nearly all the work is this loop, which skips the
      // places where a match cannot start.
      index = nextLatinCandidate(units, index, range.end(), first, alternate);
      if (index == range.end()) break;
      if (!isCandidate(index)) continue;
      if (const std::size_t end = matchAt(reader, index, key_); end != NSNotFound) return NSRange{index, end - index};
    }
  }
  return kNSRangeNotFound;
}

NSRange rangeOfString(std::u16string_view text, std::u16string_view target, NSStringCompareOptions options,
                      NSRange range) {
  return NSStringSearcher(target, options).find(text, range);
}

NSRange rangeOfCharacterFromSet(std::u16string_view text, const NSCharacterSet& set, NSStringCompareOptions options,
                                NSRange range) {
  const char16_t* units = text.data();
  const std::size_t start = range.location;
  const std::size_t end = range.end();
  if (options & NSBackwardsSearch) {
    for (std::size_t index = end; index > start;) {
      const std::size_t characterEnd = index;
      UChar32 c;
      U16_PREV(units, start, index, c);
      if (set.longCharacterIsMember(static_cast<char32_t>(c))) return NSRange{index, characterEnd - index};
    }
  } else {
    for (std::size_t index = start; index < end;) {
      const std::size_t characterStart = index;
      UChar32 c;
      U16_NEXT(units, index, end, c);
      if (set.longCharacterIsMember(static_cast<char32_t>(c))) return NSRange{characterStart, index - characterStart};
    }
  }
  return kNSRangeNotFound;
}

NSRange rangeByTrimmingCharactersInSet(std::u16string_view text, const NSCharacterSet& set) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end) {
    std::size_t next = start;
    UChar32 c;
    U16_NEXT(text.data(), next, end, c);
    if (!set.longCharacterIsMember(static_cast<char32_t>(c))) break;
    start = next;
  }
  while (end > start) {
    std::size_t previous = end;
    UChar32 c;
    U16_PREV(text.data(), start, previous, c);
    if (!set.longCharacterIsMember(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return NSRange{start, end - start};
}

Ref<NSString> stringByTrimmingCharactersInSet(const Ref<NSString>& text, const NSCharacterSet& set) {
  const NSRange kept = rangeByTrimmingCharactersInSet(text->view(), set);
  if (kept.length == text->length()) return text;
  return text->substringWithRange(kept);
}
