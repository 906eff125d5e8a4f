#pragma once
// Descriptor: a file descriptor owned by one holder and closed when it goes (or when another is
// put in its place). -1 holds none. Moved, never copied; `release` hands the number over to a
// holder of another kind. Used on one thread at a time.

namespace platform {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // The number, no longer closed by this holder.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what it holds and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_;
};

}  // namespace platform
