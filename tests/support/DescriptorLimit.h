#pragma once
// Lowers the soft limit on open descriptors for as long as it lives, for a test that shows what
// a walk or a server holds: with the limit at N, a new descriptor takes a free number below N.

#include <sys/resource.h>

#include <algorithm>

namespace testsupport {

class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t most) {
    lowered_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lower = saved_;
    lower.rlim_cur = std::min(most, saved_.rlim_cur);
    lowered_ = lowered_ && ::setrlimit(RLIMIT_NOFILE, &lower) == 0;
  }
  ~DescriptorLimit() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

}  // namespace testsupport
