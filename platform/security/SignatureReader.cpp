/*
 * Reads a file's attached signature and checks it against the code. fileSize and
 * locateFileSignature find the block through the trailer. decodeSignature verifies the single CMS
 * signer over the embedded manifest. digestOfFile hashes the code so it can be compared with the
 * manifest's digest. Every read goes through readAt, which uses pread at explicit offsets.
 * codeLengthOfFile reuses the trailer lookup to report where the code ends.
 */
#include "security/SignatureReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The errno default is read when ioFailure is called, so it must be called straight after the
// failing system call.
SecFailure ioFailure(const char* what, int error = errno) {
  return SecFailure{errSecCodeIOError, std::string(what) + ": " + std::strerror(error)};
}

// Reads exactly `size` bytes at `offset`; `what` names the read in a failure.
SecStatus readAt(int fd, uint64_t offset, void* buffer, size_t size, const char* what) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    // An interrupted read is retried. A partial read advances the buffer and offset, and the loop
    // continues until all `size` bytes are in.
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return ioFailure(what, EIO);  // the file shrank under us
    if (got < 0) return ioFailure(what);
    out += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return Ok{};
}

SecResult<uint64_t> fileSize(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) < 0) return ioFailure("fstat");
  // Pipes and devices are refused, because the trailer is located from st_size.
  if (!S_ISREG(status.st_mode)) return SecFailure{errSecCodeIOError, "not a regular file"};
  return static_cast<uint64_t>(status.st_size);
}

SecResult<SignatureLocation> locateFileSignature(int fd, uint64_t size) {
  std::array<uint8_t, kSignatureTrailerSize> tail{};
  // A file shorter than the trailer cannot hold one and is reported unsigned without any read.
  if (size < tail.size()) return SecFailure{errSecCodeUnsigned, "no signature trailer"};
  if (auto read = readAt(fd, size - tail.size(), tail.data(), tail.size(), "read trailer"); !read) return read.error();
  return locateSignature(tail, size);
}

SecResult<CodeDigest> digestOfFile(int fd, uint64_t length) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return SecFailure{errSecCodeIOError, "SHA-256: " + takeOpenSSLError()};
  }
  // The code is hashed in 64 KiB chunks, so memory stays fixed however long the code is. The last
  // chunk is cut to the bytes that remain.
  std::vector<uint8_t> chunk(1 << 16);
  for (uint64_t offset = 0; offset < length;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - offset));
    if (auto read = readAt(fd, offset, chunk.data(), size, "read code"); !read) return read.error();
    EVP_DigestUpdate(context.get(), chunk.data(), size);
    offset += size;
  }
  CodeDigest digest{};
  EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
  return digest;
}

}  // namespace

SecResult<DecodedSignature> decodeSignature(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  // d2i advances `cursor` past what it parsed. The check below refuses any bytes left after the
  // one DER structure.
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cms || cursor != der.data() + der.size()) {
    takeOpenSSLError();
    return SecFailure{errSecCodeMalformed, "signature block is not one DER CMS structure"};
  }
  // Only signed data with embedded content is accepted, since the manifest must be taken from
  // inside the block.
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get())) {
    return SecFailure{errSecCodeMalformed, "signature block is not a SignedData with its content"};
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (!signers || sk_CMS_SignerInfo_num(signers) != 1) {
    return SecFailure{errSecCodeMalformed, "signature block must have exactly one signer"};
  }

  BioPtr content(BIO_new(BIO_s_mem()));
  if (!content) return SecFailure{errSecCodeMalformed, "out of memory"};
  // The signer's certificate is only looked up here; the chain is checked
  // against the trust anchor separately.
  if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, content.get(), CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return SecFailure{errSecCodeSignatureInvalid, "CMS signature does not verify: " + takeOpenSSLError()};
  }
  X509* signer = nullptr;
  // The signer's certificate is read from the one SignerInfo; a null certificate fails as
  // malformed.
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, &signer, nullptr, nullptr);
  if (!signer) return SecFailure{errSecCodeMalformed, "signer certificate missing"};

  char* bytes = nullptr;
  const long size = BIO_get_mem_data(content.get(), &bytes);
  // A negative length from BIO_get_mem_data is taken as empty text, which parseCodeManifest
  // rejects for lacking its header.
  auto manifest = parseCodeManifest(std::string_view(bytes, size > 0 ? static_cast<size_t>(size) : 0));
  if (!manifest) return SecFailure{errSecCodeMalformed, "signed content: " + manifest.error().reason};

  // `signer` is borrowed from the CMS structure, which is freed on return. The extra reference
  // lets the X509Ptr own it.
  X509_up_ref(signer);
  return DecodedSignature{std::move(manifest).value(), X509Ptr(signer), X509StackPtr(CMS_get1_certs(cms.get()))};
}

CodeDigest digestOf(std::span<const uint8_t> bytes) {
  CodeDigest digest{};
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

SecResult<DecodedSignature> readFileSignature(int fd) {
  auto size = fileSize(fd);
  if (!size) return size.error();
  auto location = locateFileSignature(fd, *size);
  if (!location) return location.error();

  std::vector<uint8_t> block(location->signatureLength);
  if (auto read = readAt(fd, location->codeLength, block.data(), block.size(), "read signature"); !read) {
    return read.error();
  }
  // The block is decoded and its signature verified before the code, which may be large, is
  // hashed.
  auto signature = decodeSignature(block);
  if (!signature) return signature;

  auto digest = digestOfFile(fd, location->codeLength);
  if (!digest) return digest.error();
  // The digest covers exactly codeLength bytes, which are everything before the signature block;
  // all 32 bytes must match.
  if (*digest != signature->manifest.codeDigest) {
    return SecFailure{errSecCodeSignatureInvalid, "code does not match its signed digest"};
  }
  return signature;
}

SecResult<uint64_t> codeLengthOfFile(int fd) {
  auto size = fileSize(fd);
  if (!size) return size.error();
  auto location = locateFileSignature(fd, *size);
  // With a 300-byte signature in a 1000-byte file, the result is 1000 - 20 - 300 = 680. An
  // unsigned file reports its whole size. A malformed trailer or a read failure is passed on.
  if (location) return location->codeLength;
  if (location.error().status == errSecCodeUnsigned) return *size;
  return location.error();
}
