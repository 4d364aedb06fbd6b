#pragma once
// Ed25519 signatures of update packages (libgcrypt on both builds).
//
// A package's signature file holds the 64-byte Ed25519 signature (R then S)
// of the package's SHA-512 digest (the 64 raw digest bytes): packages are
// megabytes, and the digest lets both sides work in one streaming pass. With
// OpenSSL, for instance:
//   openssl dgst -sha512 -binary zqCashServer.msi > digest
//   openssl pkeyutl -sign -rawin -inkey key.pem -in digest -out zqCashServer.msi.sig

#include <string>
#include <string_view>

namespace zq::service {

inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// False for a key that cannot be an Ed25519 public key made by a key
// generator: a wrong size, a y coordinate below 2^192 (all-zero keys, typed
// small numbers) or the point of order two. libgcrypt aborts the process on
// such keys instead of failing the check.
bool usableEd25519Key(std::string_view publicKey);

// True when signature is the signature of message under publicKey. Wrong
// sizes and keys that are not usable verify as false. message: up to 64 KiB.
bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

// The SHA-512 digest of a file, read in pieces. Raises zq::Error when the
// file cannot be read.
std::string sha512OfFile(const std::string& path);

// verifyEd25519 over the file's digest.
bool verifyPackageSignature(std::string_view publicKey, const std::string& packagePath,
                            std::string_view signature);

}  // namespace zq::service
