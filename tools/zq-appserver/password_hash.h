#pragma once
// Users' passwords are kept as salted PBKDF2-HMAC-SHA256 hashes, never in the
// clear: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".

#include <string>
#include <string_view>

namespace zq::appserver {

inline constexpr int kDefaultHashIterations = 20000;

std::string hashPassword(std::string_view password, int iterations = kDefaultHashIterations);
// False also for a stored text that is not in the form above.
bool verifyPassword(std::string_view password, std::string_view stored);

// Bytes from the system's random source (login seeds, salts).
std::string randomBytes(std::size_t n);

}  // namespace zq::appserver
