/*
 * Keeps passwords as text of four '$'-separated fields: scheme name, iteration count, hex salt and
 * hex hash. hashPassword draws a fresh 16-byte salt from OpenSSL's RAND_bytes and derives a
 * 32-byte PBKDF2-HMAC-SHA256 key through derive. verifyPassword splits the stored text, derives
 * again with the stored salt and count, and compares the two hashes in constant time.
 */
#include "tools/zq-appserver/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/error.h"
#include "common/hex.h"
#include "common/numbers.h"

namespace zq::appserver {

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

std::string derive(std::string_view password, const std::string& salt, int iterations) {
  // Sized to 32 bytes beforehand so OpenSSL writes the whole key into the string.
  std::string out(kHashBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw Error("Password hashing failed.");
  return out;
}

}  // namespace

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  // When n is 0, RAND_bytes is skipped and an empty string is returned.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw Error("No random bytes available.");
  return out;
}

std::string hashPassword(std::string_view password, int iterations) {
  // Counts below 1 are raised to 1, so hashPassword(p, 0) stores "pbkdf2-sha256$1$...".
  if (iterations < 1) iterations = 1;
  const std::string salt = randomBytes(kSaltBytes);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
         hexText(salt, {}, HexLetters::lower) + "$" +
         hexText(derive(password, salt, iterations), {}, HexLetters::lower);
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  // scheme$iterations$salt$hash
  std::string_view parts[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three fields must each end at a '$' and the fourth runs to the end of the text; a
    // text with fewer than three '$' is refused here.
    const std::size_t end = i < 3 ? stored.find('$', start) : stored.size();
    if (end == std::string_view::npos) return false;
    parts[i] = stored.substr(start, end - start);
    start = end + 1;
  }
  if (parts[0] != kScheme) return false;
  const auto iterations = parseInteger<int>(parts[1]);
  // The upper bound matches the largest --hash-iterations, and a count outside the range is
  // refused before any derivation runs.
  if (!iterations || *iterations < 1 || *iterations > 10000000) return false;
  const auto salt = parseHex(parts[2]);
  const auto hash = parseHex(parts[3]);
  // Only the hash length is checked, so a salt of any length is used as it is.
  if (!salt || !hash || hash->size() != kHashBytes) return false;
  const std::string actual = derive(password, *salt, *iterations);
  return CRYPTO_memcmp(actual.data(), hash->data(), kHashBytes) == 0;
}

}  // namespace zq::appserver
