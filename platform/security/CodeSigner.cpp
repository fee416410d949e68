/*
 * Loads a signing key, its certificate and an optional chain from PEM files, and builds a CMS
 * signature over a manifest holding the code's identifier and digest. signCodeFile reads the code
 * part of a file and signs it. It then writes the code, the signature block and a trailer to a
 * temporary file beside the original and renames that file over it, so a failed write leaves the
 * original in place.
 */
#include "security/CodeSigner.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "base/UniqueFd.h"
#include "security/SignatureFormat.h"
#include "security/SignatureReader.h"

namespace {

SecFailure signingFailure(std::string reason) { return SecFailure{errSecCodeSigningFailed, std::move(reason)}; }

// errno must still hold the failed call's value when this runs.
SecFailure systemFailure(const std::string& what) { return signingFailure(what + ": " + std::strerror(errno)); }

BioPtr openPem(const std::string& path) {
  BioPtr file(BIO_new_file(path.c_str(), "r"));
  // Yields a null BioPtr when the file cannot be opened; callers check for it.
  return file;
}

// Writes every byte; `what` names the write in a failure.
SecStatus writeAll(int fd, std::span<const uint8_t> bytes, const std::string& what) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, with errno set to EIO so the message has a cause.
    if (written == 0) errno = EIO;
    if (written <= 0) return systemFailure(what);
    // After a partial write the loop continues with the remaining bytes.
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return Ok{};
}

// The signed file's whole content and mode, on disk.
SecStatus writeSignedFile(int fd, std::span<const uint8_t> code, std::span<const uint8_t> signature,
                          std::span<const uint8_t> trailer, mode_t mode, const std::string& what) {
  // The code, signature and trailer are written in that order; the first failure is returned.
  for (std::span<const uint8_t> part : {code, signature, trailer}) {
    if (auto written = writeAll(fd, part, what); !written) return written;
  }
  // mode & 07777 keeps the permission, setuid, setgid and sticky bits of st_mode but drops its
  // file-type bits. fsync ensures the content is on disk before the rename replaces the original.
  if (::fchmod(fd, mode & 07777) != 0 || ::fsync(fd) != 0) return systemFailure(what);
  return Ok{};
}

std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

SecResult<std::string> readCode(int fd) {
  auto length = codeLengthOfFile(fd);
  if (!length) return signingFailure(length.error().reason);
  std::string code(static_cast<size_t>(*length), '\0');
  size_t done = 0;
  while (done < code.size()) {
    // pread by offset makes the descriptor's file position irrelevant; short reads continue, and
    // reaching the end before the length is read is a failure.
    ssize_t got = ::pread(fd, code.data() + done, code.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return systemFailure("read code");
    done += static_cast<size_t>(got);
  }
  return code;
}

}  // namespace

SecResult<SigningIdentity> loadSigningIdentity(const std::string& keyPath, const std::string& certificatePath,
                                               const std::string& chainPath) {
  SigningIdentity identity;
  // The key is read only if the file opened; both kinds of failure lead to the same message with
  // the OpenSSL error.
  if (BioPtr file = openPem(keyPath)) identity.key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!identity.key) return signingFailure("cannot read the key " + keyPath + ": " + takeOpenSSLError());
  if (BioPtr file = openPem(certificatePath)) {
    identity.certificate.reset(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
  }
  if (!identity.certificate) {
    return signingFailure("cannot read the certificate " + certificatePath + ": " + takeOpenSSLError());
  }
  // The key must match the certificate's public key.
  if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1) {
    takeOpenSSLError();
    return signingFailure("the key does not belong to the certificate " + certificatePath);
  }
  // The stack is always created, and stays empty without a chainPath, so CMS_sign always receives
  // a non-null stack.
  identity.chain.reset(sk_X509_new_null());
  if (!chainPath.empty()) {
    BioPtr file = openPem(chainPath);
    if (!file) return signingFailure("cannot read the chain " + chainPath + ": " + takeOpenSSLError());
    // Reads certificates until none are left; the stack takes ownership of each one.
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
      sk_X509_push(identity.chain.get(), certificate);
    }
    takeOpenSSLError();  // the end of the file reads as an error
  }
  return identity;
}

SecResult<std::string> makeSignature(std::string_view code, const SigningIdentity& identity,
                                     std::string_view identifier) {
  if (!isValidSigningIdentifier(identifier)) return signingFailure("invalid identifier");
  const std::string manifest = encodeCodeManifest({std::string(identifier), digestOf(bytesOf(code))});
  // The BIO reads the manifest's memory in place, so manifest must outlive content; both are
  // locals of this function.
  BioPtr content(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
  // CMS_BINARY signs the bytes unchanged, with no line-ending translation; CMS_NOSMIMECAP leaves
  // out the S/MIME capabilities attribute.
  CmsPtr cms(CMS_sign(identity.certificate.get(), identity.key.get(), identity.chain.get(), content.get(),
                      CMS_BINARY | CMS_NOSMIMECAP));
  if (!cms) return signingFailure("CMS signing failed: " + takeOpenSSLError());
  unsigned char* der = nullptr;
  // With der null, i2d allocates the buffer; it is freed once its bytes are copied.
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return signingFailure("CMS encoding failed: " + takeOpenSSLError());
  std::string block(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  // The size limit can only be checked after encoding.
  if (block.size() > kMaxSignatureSize) return signingFailure("signature block too large");
  return block;
}

SecStatus signCodeFile(const std::string& path, const SigningIdentity& identity, std::string_view identifier) {
  UniqueFd original(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // fstat runs on the opened descriptor, so the checks apply to the same file that is read.
  struct stat status {};
  if (!original || ::fstat(original.get(), &status) < 0) return systemFailure("open " + path);
  if (!S_ISREG(status.st_mode)) return signingFailure(path + " is not a regular file");
  auto code = readCode(original.get());
  if (!code) return code.error();
  auto signature = makeSignature(*code, identity, identifier);
  if (!signature) return signature.error();

  // The temporary file sits in the same directory, so the rename stays within one filesystem.
  const std::string temporary = path + ".signing-XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  // mkostemp replaces the XXXXXX in place, which is why it gets a writable, zero-terminated
  // buffer; afterwards name holds the actual path.
  UniqueFd out(::mkostemp(name.data(), O_CLOEXEC));
  if (!out) return systemFailure("create " + temporary);
  // The trailer records the size of the signature block, e.g. 3000 for a block of 3000 bytes.
  const auto trailer = encodeSignatureTrailer(static_cast<uint32_t>(signature->size()));
  // The original file's mode is passed on, so the signed file keeps its permissions.
  SecStatus written = writeSignedFile(out.get(), bytesOf(*code), bytesOf(*signature), trailer, status.st_mode,
                                      "write " + path);
  // The rename happens only after a successful write; a failed rename also becomes a failure.
  if (written && ::rename(name.data(), path.c_str()) < 0) written = systemFailure("write " + path);
  // The temporary file is removed on any failure; UniqueFd closes its descriptor when the function
  // returns.
  if (!written) ::unlink(name.data());
  return written;
}
