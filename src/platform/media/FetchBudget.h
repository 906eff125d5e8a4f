#pragma once
// FetchBudget: the bytes one page's resources may hold in this process, shared by every fetch of
// the page while its bytes arrive (on the main run loop or on a worker reading a file). A fetch
// takes bytes before it keeps them and fails once the budget has none left, so what the page's
// fetches hold together, finished or not, never passes the limit.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace platform {

class FetchBudget {
 public:
  // Bytes taken from a budget, given back when the hold ends (a fetch that fails or is dropped,
  // a page's resources dropped with the page).
  class Hold {
   public:
    Hold() = default;
    explicit Hold(std::shared_ptr<FetchBudget> budget) : budget_(std::move(budget)) {}
    Hold(Hold&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    ~Hold() { release(); }
    // Takes `bytes` more from the budget; false (and nothing taken) when they are not left. A
    // hold without a budget takes anything.
    bool grow(std::size_t bytes) {
      if (budget_ && !budget_->take(bytes)) return false;
      bytes_ += bytes;
      return true;
    }
    std::size_t bytes() const { return bytes_; }
    const std::shared_ptr<FetchBudget>& budget() const { return budget_; }

   private:
    void release() {
      if (budget_) budget_->give(std::exchange(bytes_, 0));
    }
    std::shared_ptr<FetchBudget> budget_;
    std::size_t bytes_ = 0;
  };

  explicit FetchBudget(std::size_t limit) : limit_(limit) {}
  FetchBudget(const FetchBudget&) = delete;
  FetchBudget& operator=(const FetchBudget&) = delete;

  // Takes `bytes` when that many are left; otherwise takes nothing and answers false.
  bool take(std::size_t bytes) {
    std::size_t held = held_.load();
    do {
      if (bytes > limit_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void give(std::size_t bytes) { held_.fetch_sub(bytes); }
  std::size_t held() const { return held_.load(); }
  std::size_t left() const { return limit_ - held_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace platform
