#pragma once
// Ed25519 detached signatures of update packages (libgcrypt on both builds).

#include <string>
#include <string_view>

namespace zq::service {

inline constexpr std::size_t kEd25519KeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// True when signature (64 bytes, R then S) is the signature of message under
// publicKey (32 bytes). Wrong sizes and malformed keys verify as false.
bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

}  // namespace zq::service
