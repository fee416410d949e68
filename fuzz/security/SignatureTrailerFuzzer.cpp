// The reader of an appended signature on any file image: the trailer is
// found or refused, and a block that decodes names a valid identifier and a
// signer, and lies inside the image exactly where the trailer says.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "security/SignatureReader.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> image(data, size);
  const size_t tailSize = size < kSignatureTrailerSize ? size : kSignatureTrailerSize;
  auto location = locateSignature(image.last(tailSize), size);
  if (!location) {
    const OSStatus status = location.error().status;
    require(status == errSecCodeUnsigned || status == errSecCodeMalformed);
    return 0;
  }
  require(location->codeLength + location->signatureLength + kSignatureTrailerSize == size);
  require(location->signatureLength > 0 && location->signatureLength <= kMaxSignatureSize);
  const auto trailer = encodeSignatureTrailer(location->signatureLength);
  require(std::equal(trailer.begin(), trailer.end(), image.last(kSignatureTrailerSize).begin()));

  auto signature = decodeSignature(image.subspan(location->codeLength, location->signatureLength));
  if (!signature) {
    const OSStatus status = signature.error().status;
    require(status == errSecCodeMalformed || status == errSecCodeSignatureInvalid);
    return 0;
  }
  require(isValidSigningIdentifier(signature->manifest.identifier));
  require(signature->signer != nullptr && signature->certificates != nullptr);
  // Whether the code matches is the digest's business; it must not matter
  // to the decoding above.
  (void)(digestOf(image.first(location->codeLength)) == signature->manifest.codeDigest);
  return 0;
}
