/*
 * Generates an Ed25519 key pair with libgcrypt when constructed and signs messages with it, giving
 * tests a raw 32-byte public key and 64-byte signatures to feed to the service's verification. The
 * constructor must run libgcrypt's version check and finish initialization before any other
 * libgcrypt call. token pulls the raw bytes of a named sub-expression out of either the key pair
 * or a signature, and both publicKey and sign are built from it.
 */
#pragma once
// Makes Ed25519 keys and signatures for the update tests, with libgcrypt's
// own signing (the service only verifies).

#include <gcrypt.h>

#include <stdexcept>
#include <string>

namespace zq::test {

class Ed25519Signer {
 public:
  Ed25519Signer() {
    // gcry_check_version must be the first libgcrypt call; with a null argument it only
    // initializes the library.
    gcry_check_version(nullptr);
    // Test keys need no secure memory; set up as the service does.
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // Runs only when nothing in the process has finished initialization yet, so an earlier setup
      // is left as it is.
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    gcry_sexp_t params = nullptr;
    if (gcry_sexp_build(&params, nullptr, "(genkey(ecc(curve Ed25519)(flags eddsa)))") != 0 ||
        gcry_pk_genkey(&keyPair_, params) != 0)
      throw std::runtime_error("cannot make an Ed25519 key");
    gcry_sexp_release(params);
    // With the eddsa flag, q holds the 32-byte encoded public key.
    publicKey_ = token(keyPair_, "q");
  }
  ~Ed25519Signer() { gcry_sexp_release(keyPair_); }
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  // 32 bytes.
  const std::string& publicKey() const { return publicKey_; }
  // 64 bytes: R then S.
  std::string sign(const std::string& message) const {
    gcry_sexp_t data = nullptr, secret = gcry_sexp_find_token(keyPair_, "private-key", 0),
                sig = nullptr;
    // The eddsa flag makes libgcrypt apply Ed25519 to the value bytes themselves, with sha512 as
    // the inner hash; %b takes a length and then a pointer.
    if (gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                        static_cast<int>(message.size()), message.data()) != 0 ||
        gcry_pk_sign(&sig, data, secret) != 0)
      throw std::runtime_error("cannot sign");
    // r and s are 32 bytes each, so joining them gives the 64-byte form.
    std::string out = token(sig, "r") + token(sig, "s");
    gcry_sexp_release(data);
    gcry_sexp_release(secret);
    gcry_sexp_release(sig);
    if (out.size() != 64) throw std::runtime_error("unexpected signature size");
    return out;
  }

 private:
  static std::string token(gcry_sexp_t in, const char* name) {
    gcry_sexp_t t = gcry_sexp_find_token(in, name, 0);
    if (!t) throw std::runtime_error(std::string("no ") + name);
    std::size_t n = 0;
    // Element 0 is the token's name and element 1 its data, so for (q ...) this yields the key
    // bytes.
    const char* p = gcry_sexp_nth_data(t, 1, &n);
    std::string out(p, n);
    gcry_sexp_release(t);
    return out;
  }

  gcry_sexp_t keyPair_ = nullptr;
  std::string publicKey_;
};

}  // namespace zq::test
