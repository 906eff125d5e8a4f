#pragma once
// FolderReader: the entries of a folder given by its descriptor, read from the directory stream a
// fixed buffer at a time (`getdents64`), handed out one by one and forgotten at the next: what it
// holds is that one buffer, whatever the folder holds, so a reading of a folder never keeps its
// names. "." and ".." are passed over.
//
// Reading moves the descriptor's offset, as any reading of a directory stream does: a caller
// whose descriptor must stay where it stood reads one of its own (`openat(folder, ".")`). A
// folder changed while it is read may or may not show what came or went meanwhile; the
// rest is listed once.
//
// One thread at a time; the caller keeps the descriptor open while it reads.

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace platform {

class FolderReader {
 public:
  struct Entry {
    const char* name = nullptr;  // valid until the next call
    unsigned char type = 0;      // DT_DIR, DT_REG, DT_LNK, ..., DT_UNKNOWN where the system
                                 // does not say
    off_t next = 0;              // where the listing goes on after this entry (`seek`)
  };

  // Entries are read this much at a time.
  static constexpr std::size_t kBufferBytes = 8 * 1024;

  explicit FolderReader(int folder);
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The next entry; false at the end of the listing or when it cannot be read (`error`).
  bool next(Entry* entry);
  // Whether the next call of `next` reads a new buffer from the system.
  bool drained() const { return offset_ >= length_; }
  // The system's error number of the last failed read, else 0.
  int error() const { return error_; }
  // Reads `folder` from here on, the buffer forgotten, from where the descriptor's offset stands:
  // the start of its listing for a descriptor just opened (else `seek(0)` first).
  void reset(int folder);
  // Goes on from `offset` (0: the start; else an entry's `next`); false with `error` set when
  // the system refuses.
  bool seek(off_t offset);

 private:
  int folder_;
  std::unique_ptr<char[]> buffer_;
  std::size_t length_ = 0;
  std::size_t offset_ = 0;
  int error_ = 0;
};

}  // namespace platform
