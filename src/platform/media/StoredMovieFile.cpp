/*
 * Presents a file below a FolderHandle to FFmpeg as a read-only AVIOContext, either as it is or,
 * with a Cipher, as AES-128-CBC cipher text deciphered on demand. `open` checks the cipher and the
 * file type and, for a cipher, learns the plain length. It then hands the object to
 * `avio_alloc_context` as its opaque pointer, with `readPacket` and `seekTo` as callbacks. `close`
 * frees the object, the buffer and the context together. The callbacks share only `position_`,
 * which reads advance and seeks set; each read uses pread at that offset, so the descriptor's own
 * offset never matters.
 */
#include "platform/media/StoredMovieFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/Aes128.h"
#include "platform/foundation/FolderHandle.h"

namespace platform {

namespace {

constexpr int64_t kBlock = static_cast<int64_t>(kAes128BlockBytes);

bool isWholeCipher(const StoredMovieFile::Cipher& cipher) {
  return cipher.key.size() == kAes128BlockBytes && cipher.iv.size() == kAes128BlockBytes;
}

}  // namespace

AVIOContext* StoredMovieFile::open(const FolderHandle& folder, const std::string& relativePath,
                                   const std::optional<Cipher>& cipher, int* error) {
  // A key or IV that is not exactly one block long is refused before anything is opened.
  if (cipher && !isWholeCipher(*cipher)) {
    *error = EINVAL;
    return nullptr;
  }
  // Without blocking: opening a FIFO or a terminal must not wait for the other end.
  int fd = folder.openBeneath(relativePath, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
  if (fd < 0) return nullptr;
  // From here the object owns the fd, so each later failure deletes it, which closes the fd.
  auto* file = new StoredMovieFile(fd, cipher);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *error = errno;
    delete file;
    return nullptr;
  }
  // Directories, FIFOs and devices fail with EPERM.
  if (!S_ISREG(info.st_mode)) {
    *error = EPERM;
    delete file;
    return nullptr;
  }
  // EIO means the padding could not be read or deciphered.
  if (cipher && !file->learnPlainLength()) {
    *error = EIO;
    delete file;
    return nullptr;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  // A write flag of 0 and no write callback make the context read-only; `seekTo` serves both seeks
  // and size queries.
  AVIOContext* context =
      buffer ? avio_alloc_context(buffer, kBufferBytes, 0, file, &readPacket, nullptr, &seekTo)
             : nullptr;
  if (!context) {
    av_free(buffer);
    delete file;
    *error = ENOMEM;
  }
  return context;
}

void StoredMovieFile::close(AVIOContext* context) {
  delete static_cast<StoredMovieFile*>(context->opaque);
  av_freep(&context->buffer);
  avio_context_free(&context);
}

StoredMovieFile::~StoredMovieFile() { ::close(fd_); }

int StoredMovieFile::readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<StoredMovieFile*>(opaque);
  // A read never exceeds the context's buffer size.
  size = std::min(size, kBufferBytes);
  return file->cipher_ ? file->readDeciphered(buffer, size) : file->readPlain(buffer, size);
}

int64_t StoredMovieFile::seekTo(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<StoredMovieFile*>(opaque);
  int64_t base = 0;
  // AVSEEK_FORCE is dropped; AVSEEK_SIZE reports the length without moving.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return file->length();
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = file->position_;
      break;
    case SEEK_END:
      base = file->length();
      break;
    default:
      return AVERROR(EINVAL);
  }
  // This rejects a position below 0 (including an error from `length()`) or one that would
  // overflow. For example, SEEK_END with length 100 and offset -150 fails; a position past the end
  // is allowed, and the next read then returns EOF.
  if (base < 0 || offset < -base || offset > INT64_MAX - base) return AVERROR(EINVAL);
  file->position_ = base + offset;
  return file->position_;
}

int64_t StoredMovieFile::length() const {
  // With a cipher, the plain length was fixed once by `open`; a plain file's size is read fresh on
  // each call.
  if (cipher_) return plainLength_;
  struct stat info {};
  return ::fstat(fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
}

int StoredMovieFile::readPlain(uint8_t* buffer, int size) {
  ssize_t count = 0;
  do {
    count = ::pread(fd_, buffer, static_cast<std::size_t>(size), position_);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return AVERROR(errno);
  if (count == 0) return AVERROR_EOF;
  position_ += count;
  return static_cast<int>(count);
}

std::optional<std::string> StoredMovieFile::bytesAt(int64_t offset, int64_t size) const {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count =
        ::pread(fd_, bytes.data() + done, bytes.size() - done, offset + static_cast<int64_t>(done));
    if (count < 0 && errno == EINTR) continue;
    // A short file yields nothing rather than part of the range.
    if (count <= 0) return std::nullopt;
    done += static_cast<std::size_t>(count);
  }
  return bytes;
}

// The whole blocks of the file are its cipher text (a rest shorter than a block is no part of
// it); the last one ends in the padding, each of its bytes the padding's length.
bool StoredMovieFile::learnPlainLength() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return false;
  // For example, a 40-byte file gives 32 bytes of cipher text; the 8 bytes left over are ignored.
  int64_t cipherLength = info.st_size / kBlock * kBlock;
  plainLength_ = cipherLength;
  if (cipherLength == 0) return true;
  std::optional<std::string> tail =
      cipherLength == kBlock ? bytesAt(0, kBlock) : bytesAt(cipherLength - 2 * kBlock, 2 * kBlock);
  if (!tail) return false;
  std::string_view iv = cipherLength == kBlock ? std::string_view(cipher_->iv)
                                               : std::string_view(*tail).substr(0, kBlock);
  std::string last = aes128CbcDecrypt(
      cipher_->key, iv, std::string_view(*tail).substr(tail->size() - kBlock, kBlock));
  if (last.empty()) return false;
  auto padding = static_cast<unsigned char>(last.back());
  // A padding byte outside 1..16 leaves the length whole instead of failing. For example, a last
  // byte of 4 with 32 cipher bytes gives 28.
  if (padding >= 1 && padding <= kBlock) plainLength_ -= padding;
  return true;
}

// Deciphers the blocks that hold the wanted bytes, the block before the first being its IV.
int StoredMovieFile::readDeciphered(uint8_t* buffer, int size) {
  // For example, position 20, size 10 and plain length 28 give end 28, first 16, from 0 and to 32.
  // Bytes 0..15 act as the IV for block 16..31, and 8 bytes are copied from offset 4.
  if (position_ >= plainLength_) return AVERROR_EOF;
  int64_t end = std::min(plainLength_, position_ + size);
  int64_t first = position_ / kBlock * kBlock;
  int64_t from = first == 0 ? 0 : first - kBlock;
  // `to` never passes the cipher length, because `end` is at most the plain length and the cipher
  // length is a whole number of blocks.
  int64_t to = (end + kBlock - 1) / kBlock * kBlock;
  std::optional<std::string> bytes = bytesAt(from, to - from);
  if (!bytes) return AVERROR(EIO);
  std::string_view cipherText(*bytes);
  std::string_view iv = cipher_->iv;
  if (first > 0) {
    iv = cipherText.substr(0, kBlock);
    cipherText.remove_prefix(kBlock);
  }
  std::string plain = aes128CbcDecrypt(cipher_->key, iv, cipherText);
  auto count = static_cast<std::size_t>(end - position_);
  std::memcpy(buffer, plain.data() + (position_ - first), count);
  position_ = end;
  return static_cast<int>(count);
}

}  // namespace platform
