#pragma once
// StoredMovieFile: a file of a stored lecture (a downloaded copy's playlist, segment, key or init
// section) as the frame decoder reads it: opened below the lecture's folder from that folder held
// open (`FolderHandle`: no symbolic link followed, ".." never above it), a regular file only, and
// read from that very descriptor through an AVIO context of its own, which seeks and tells its
// size. A file the demuxer reads through its AES-128 layer is deciphered here, with the key and
// IV the demuxer hands that layer: the layer itself would open the file again, by its path.
//
// Promises:
// - Nothing is opened but a regular file below the folder: a path that climbs out or is
//   absolute answers EXDEV, a link anywhere on the way ELOOP, anything else that is not a
//   regular file EPERM.
// - The context reads through a buffer of `kBufferBytes` at most, whatever the file's size; one
//   read deciphers no more than that and the two blocks about it.
// - A ciphered file reads as its plain text (CBC, the padding of its last block taken off),
//   from whatever position it is sought to, the same as reading on to it.
// Any thread; a context is used by one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

struct AVIOContext;

namespace platform {

class FolderHandle;

class StoredMovieFile {
 public:
  static constexpr int kBufferBytes = 32 * 1024;

  // AES-128 in CBC mode: the 16-byte key and the IV of the file's first block.
  struct Cipher {
    std::string key;
    std::string iv;
  };

  // A context reading the file at `relativePath` below `folder` (deciphered with `cipher` when
  // given); null with the system's error number in `error` when it cannot be.
  static AVIOContext* open(const FolderHandle& folder, const std::string& relativePath,
                           const std::optional<Cipher>& cipher, int* error);
  // Closes the file of a context made by `open` and frees the context.
  static void close(AVIOContext* context);

  ~StoredMovieFile();
  StoredMovieFile(const StoredMovieFile&) = delete;
  StoredMovieFile& operator=(const StoredMovieFile&) = delete;

 private:
  StoredMovieFile(int fd, std::optional<Cipher> cipher) : fd_(fd), cipher_(std::move(cipher)) {}

  static int readPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t seekTo(void* opaque, int64_t offset, int whence);

  // The length of the plain text of a ciphered file; false when it cannot be read.
  bool learnPlainLength();
  int readPlain(uint8_t* buffer, int size);
  int readDeciphered(uint8_t* buffer, int size);
  // `size` bytes of the file from `offset`; absent when the file has fewer.
  std::optional<std::string> bytesAt(int64_t offset, int64_t size) const;
  int64_t length() const;

  const int fd_;
  const std::optional<Cipher> cipher_;
  int64_t plainLength_ = 0;  // of a ciphered file
  int64_t position_ = 0;
};

}  // namespace platform
