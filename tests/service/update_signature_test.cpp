/*
 * Checks the Ed25519 signatures on update packages. verifyEd25519 must accept only the exact
 * message, signature and key a test signer produced, and usableEd25519Key screens keys before they
 * reach libgcrypt. sha512OfFile reads a whole file into a 64-byte SHA-512 digest, and
 * verifyPackageSignature checks a signature made over that digest.
 */
#include "service/update_signature.h"

#include <gtest/gtest.h>

#include "tests/service/ed25519_signer.h"
#include "tests/support/temp_dir.h"

namespace zq::service {
namespace {

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesUnderTheSigningKey) {
  test::Ed25519Signer signer, other;
  const std::string message = "the digest stands here";
  const std::string sig = signer.sign(message);
  ASSERT_EQ(signer.publicKey().size(), kEd25519KeySize);
  EXPECT_TRUE(verifyEd25519(signer.publicKey(), message, sig));

  std::string changed = message;
  // Each case changes one input of the signature that verified above, by one bit, by length or by
  // key, and each must be refused.
  changed[5] ^= 1;
  std::string badSig = sig;
  badSig[10] ^= 0x40;
  struct Case {
    const char* what;
    std::string key, message, signature;
  } cases[] = {
      {"one bit of the message", signer.publicKey(), changed, sig},
      {"one bit of the signature", signer.publicKey(), message, badSig},
      {"another key", other.publicKey(), message, sig},
      {"a short signature", signer.publicKey(), message, sig.substr(0, 63)},
      {"a short key", signer.publicKey().substr(1), message, sig},
      {"an empty message", signer.publicKey(), "", sig},
  };
  for (const auto& c : cases) EXPECT_FALSE(verifyEd25519(c.key, c.message, c.signature)) << c.what;
}

// Keys no key generator makes, which libgcrypt would abort the process on:
// refused before it sees them.
TEST(UpdateSignature, KeysThatCannotBeRealAreRefusedWithoutReachingTheLibrary) {
  test::Ed25519Signer signer;
  const std::string sig = signer.sign("digest");
  std::string orderTwo(32, '\xFF');
  orderTwo[0] = '\xEC';
  orderTwo[31] = '\x7F';
  std::string small(32, '\0');
  small[23] = '\x80';  // 2^191
  for (const std::string& key :
       {std::string(32, '\0'), std::string("\x01") + std::string(31, '\0'),
        std::string("\x03") + std::string(30, '\0') + "\x80", small, orderTwo}) {
    // Each of these keys is refused by both calls: usableEd25519Key says no and verifyEd25519
    // returns false.
    EXPECT_FALSE(usableEd25519Key(key));
    EXPECT_FALSE(verifyEd25519(key, "digest", sig));
  }
  std::string atTheEdge(32, '\0');
  atTheEdge[24] = 1;  // 2^192: the library takes it (and it does not verify)
  // This key passes the screen but is not the signer's key, so verification still fails; the
  // signer's own key passes both.
  EXPECT_TRUE(usableEd25519Key(atTheEdge));
  EXPECT_FALSE(verifyEd25519(atTheEdge, "digest", sig));
  EXPECT_TRUE(usableEd25519Key(signer.publicKey()));
  EXPECT_TRUE(verifyEd25519(signer.publicKey(), "digest", sig));
}

TEST(UpdateSignature, PackageSignatureCoversTheWholeFile) {
  test::TempDir dir;
  test::Ed25519Signer signer;
  std::string package(3 * 65536 + 17, '\0');  // more than one read, more than one S-expression
  // Multiplying the index by 7 makes the bytes vary, so a skipped or repeated block changes the
  // digest.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  dir.write("p.msi", package);
  // The signer signs the 64-byte digest, so verifyPackageSignature must compute the same digest
  // from the file to accept it.
  const std::string sig = signer.sign(sha512OfFile(dir.file("p.msi")));
  EXPECT_TRUE(verifyPackageSignature(signer.publicKey(), dir.file("p.msi"), sig));
  package[package.size() - 1] ^= 1;  // the last byte, past the last full read
  dir.write("p.msi", package);
  EXPECT_FALSE(verifyPackageSignature(signer.publicKey(), dir.file("p.msi"), sig));
}

TEST(UpdateSignature, DigestIsSha512) {
  test::TempDir dir;
  dir.write("abc", "abc");
  const std::string d = sha512OfFile(dir.file("abc"));
  // The digest is 64 raw bytes, not hex text.
  ASSERT_EQ(d.size(), 64u);
  // FIPS 180-2, the one-block example.
  EXPECT_EQ(static_cast<unsigned char>(d[0]), 0xDDu);
  EXPECT_EQ(static_cast<unsigned char>(d[63]), 0x9Fu);
}

}  // namespace
}  // namespace zq::service
