#include "platform/media/StoredMovieFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FolderHandle.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace platform {
namespace {

constexpr const char* kKey = "0123456789abcdef";
constexpr const char* kIV = "fedcba9876543210";

// `plain` under AES-128 in CBC mode with its padding, as a keyed lecture's files are.
std::string ciphered(const std::string& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(kKey),
                     reinterpret_cast<const unsigned char*>(kIV));
  std::string out(plain.size() + 16, '\0');
  int written = 0;
  int last = 0;
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(context.get(), to, &written,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context.get(), to + written, &last);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Bytes that differ from place to place, so that a piece read from the wrong place shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class StoredMovieFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home.path() + "/copy/sub");
    int error = 0;
    folder = FolderHandle::open(home.path() + "/copy/", &error);
    ASSERT_TRUE(folder) << error;
  }

  // What a read of `size` bytes from `position` gives; empty at the end.
  static std::string readAt(AVIOContext* context, int64_t position, int size) {
    EXPECT_EQ(avio_seek(context, position, SEEK_SET), position);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    int count = avio_read(context, reinterpret_cast<unsigned char*>(bytes.data()), size);
    bytes.resize(static_cast<std::size_t>(std::max(count, 0)));
    return bytes;
  }

  testsupport::TempHome home;
  std::shared_ptr<const FolderHandle> folder;
};

// Only a regular file below the folder opens: what climbs out, is absolute, or passes a link
// (to a file or a folder, outside or inside) is refused, as is what is no regular file.
TEST_F(StoredMovieFileTest, OpensOnlyARegularFileBelowTheFolder) {
  const std::string h = home.path();
  testsupport::writeFile(h + "/copy/sub/0.ts", "inside");
  testsupport::writeFile(h + "/outside.ts", "outside");
  std::filesystem::create_symlink(h + "/outside.ts", h + "/copy/out.ts");
  std::filesystem::create_symlink("sub/0.ts", h + "/copy/in.ts");
  std::filesystem::create_directory_symlink(h, h + "/copy/up");
  ASSERT_EQ(::mkfifo((h + "/copy/fifo").c_str(), 0600), 0);
  const struct {
    const char* path;
    int error;  // 0: opens
  } cases[] = {{"sub/0.ts", 0},          {"sub/../sub/0.ts", 0},
               {"../outside.ts", EXDEV}, {"sub/../../outside.ts", EXDEV},
               {"/etc/passwd", EXDEV},   {"out.ts", ELOOP},
               {"in.ts", ELOOP},         {"up/outside.ts", ELOOP},
               {"fifo", EPERM},          {"sub", EPERM},
               {"none.ts", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    AVIOContext* context = StoredMovieFile::open(*folder, c.path, std::nullopt, &error);
    EXPECT_EQ(context != nullptr, c.error == 0);
    EXPECT_EQ(error, c.error);
    if (context) {
      EXPECT_EQ(readAt(context, 0, 100), "inside");
      StoredMovieFile::close(context);
    }
  }
}

// A plain file and a ciphered one read as the same bytes, whole and from any position sought to
// (inside a block, at its edges, past the end), with the size the plain text has; the padding is
// never read. Lengths: none, within a block, a whole block (a block of padding follows), many.
TEST_F(StoredMovieFileTest, ReadsTheSameBytesFromAnyPositionPlainOrCiphered) {
  for (std::size_t length :
       {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{100003}}) {
    const std::string plain = pattern(length);
    testsupport::writeFile(home.path() + "/copy/plain.ts", plain);
    testsupport::writeFile(home.path() + "/copy/keyed.ts", ciphered(plain));
    for (bool keyed : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (keyed ? " keyed" : " plain"));
      std::optional<StoredMovieFile::Cipher> cipher;
      if (keyed) cipher = StoredMovieFile::Cipher{kKey, kIV};
      int error = 0;
      AVIOContext* context =
          StoredMovieFile::open(*folder, keyed ? "keyed.ts" : "plain.ts", cipher, &error);
      ASSERT_TRUE(context) << error;
      EXPECT_EQ(avio_size(context), static_cast<int64_t>(length));
      EXPECT_EQ(readAt(context, 0, static_cast<int>(length) + 100), plain);
      for (int64_t at : {int64_t{15}, int64_t{16}, int64_t{17}, int64_t{40000}, int64_t{99990},
                         static_cast<int64_t>(length)}) {
        if (at > static_cast<int64_t>(length)) continue;
        EXPECT_EQ(readAt(context, at, 70000), plain.substr(static_cast<std::size_t>(at), 70000))
            << "from " << at;
      }
      EXPECT_LE(context->buffer_size, StoredMovieFile::kBufferBytes);
      StoredMovieFile::close(context);
    }
  }
}

// A key or an IV that is not 16 bytes opens nothing.
TEST_F(StoredMovieFileTest, ACipherOfTheWrongSizeOpensNothing) {
  testsupport::writeFile(home.path() + "/copy/keyed.ts", ciphered(pattern(64)));
  for (const StoredMovieFile::Cipher& cipher :
       {StoredMovieFile::Cipher{"short", kIV}, StoredMovieFile::Cipher{kKey, ""}}) {
    int error = 0;
    EXPECT_EQ(StoredMovieFile::open(*folder, "keyed.ts", cipher, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
  }
}

}  // namespace
}  // namespace platform
