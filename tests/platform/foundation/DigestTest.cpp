// Digests against the published answers for "abc" and for the empty text.

#include <gtest/gtest.h>

#include "platform/foundation/Digest.h"

namespace {

TEST(DigestTest, EachKindGivesThePublishedDigestOfAbc) {
  struct Case {
    platform::DigestKind kind;
    const char* hex;
  };
  const Case cases[] = {
      {platform::DigestKind::MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {platform::DigestKind::SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {platform::DigestKind::SHA256,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {platform::DigestKind::SHA384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
       "8086072ba1e7cc2358baeca134c825a7"},
      {platform::DigestKind::SHA512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(platform::digestHex(c.kind, "abc"), c.hex);
  }
  EXPECT_EQ(platform::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// A number outside the kinds (cast from something read) is MD5, never a read past the table of
// looked-up algorithms.
TEST(DigestTest, AKindOutsideTheListIsMD5) {
  EXPECT_EQ(platform::digestHex(static_cast<platform::DigestKind>(99), "abc"),
            "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
