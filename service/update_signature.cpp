#include "service/update_signature.h"

#include <gcrypt.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "common/text.h"

namespace zq::service {

namespace {

void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The version check also sets the library up; it must come first.
    gcry_check_version(nullptr);
    // Whoever set the library up first decides how (a program may do so);
    // only public data passes through here, so no secure memory is needed.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
  });
}

struct Sexp {
  gcry_sexp_t value = nullptr;
  ~Sexp() { gcry_sexp_release(value); }
};

// S-expression data lengths are 16-bit in libgcrypt.
constexpr std::size_t kMaxSexpData = 65535;

}  // namespace

bool usableEd25519Key(std::string_view publicKey) {
  if (publicKey.size() != kEd25519KeySize) return false;
  // The key is y in little-endian order with the sign of x in the top bit.
  auto byte = [&](std::size_t i) {
    const auto b = static_cast<unsigned char>(publicKey[i]);
    return i == kEd25519KeySize - 1 ? static_cast<unsigned char>(b & 0x7F) : b;
  };
  bool high = false;  // y >= 2^192
  for (std::size_t i = 24; i < kEd25519KeySize; ++i) high = high || byte(i) != 0;
  if (!high) return false;
  // y = p - 1 = 2^255 - 20: the point (0, -1).
  bool orderTwo = byte(0) == 0xEC && byte(kEd25519KeySize - 1) == 0x7F;
  for (std::size_t i = 1; i + 1 < kEd25519KeySize; ++i) orderTwo = orderTwo && byte(i) == 0xFF;
  return !orderTwo;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (!usableEd25519Key(publicKey) || signature.size() != kEd25519SignatureSize ||
      message.size() > kMaxSexpData)
    return false;
  initialiseLibrary();
  Sexp key, sig, data;
  if (gcry_sexp_build(&key.value, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()) != 0)
    return false;
  if (gcry_sexp_build(&sig.value, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  if (gcry_sexp_build(&data.value, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

std::string sha512OfFile(const std::string& path) {
  initialiseLibrary();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("Cannot open file " + fromNative(path) + ".");
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_SHA512, 0) != 0) throw Error("SHA-512 is not available.");
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) gcry_md_write(md, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  const bool failed = in.bad();
  std::string digest(reinterpret_cast<const char*>(gcry_md_read(md, GCRY_MD_SHA512)),
                     gcry_md_get_algo_dlen(GCRY_MD_SHA512));
  gcry_md_close(md);
  if (failed) throw Error("Cannot read file " + fromNative(path) + ".");
  return digest;
}

bool verifyPackageSignature(std::string_view publicKey, const std::string& packagePath,
                            std::string_view signature) {
  return verifyEd25519(publicKey, sha512OfFile(packagePath), signature);
}

}  // namespace zq::service
