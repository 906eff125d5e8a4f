#pragma once
// Work: what a queue runs, a copyable callable taking nothing and returning nothing, as
// std::function<void()> is, with room inside for the closures the dispatch and socket layers
// make on every step (a queue's drain, a source's delivery, a socket's read and write requests:
// one or two shared pointers and a little more). Those are kept in place, so queuing them costs
// no allocation; std::function keeps in place only what is trivially copyable and at most 16
// bytes. A larger callable, or one that may throw when moved, goes to the heap as before.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace platform::dispatch {

class Work {
 public:
  // Room for nine pointers: a socket's delegate call (two shared pointers, a view of bytes and
  // a tag) fits, as does a closure of two shared pointers and a std::function.
  static constexpr std::size_t kInlineSize = 72;

  Work() noexcept = default;
  Work(std::nullptr_t) noexcept {}  // NOLINT: converts as std::function does

  template <
      class F, class D = std::decay_t<F>,
      class = std::enable_if_t<!std::is_same_v<D, Work> && !std::is_same_v<D, std::nullptr_t> &&
                               std::is_invocable_r_v<void, D&>>>
  Work(F&& f) {  // NOLINT: converts from any callable, as std::function does
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D> ||
                  std::is_same_v<D, std::function<void()>>) {
      if (!f) return;  // an empty callable makes an empty Work, as std::function does
    }
    if constexpr (fitsInPlace<D>()) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
      ops_ = &kInPlace<D>;
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
      ops_ = &kOnHeap<D>;
    }
  }

  Work(const Work& other) : ops_(other.ops_) {
    if (ops_) ops_->copy(storage_, other.storage_);
  }
  Work(Work&& other) noexcept : ops_(other.ops_) {
    if (ops_) ops_->relocate(storage_, other.storage_);
    other.ops_ = nullptr;
  }
  Work& operator=(const Work& other) {
    if (this != &other) *this = Work(other);
    return *this;
  }
  Work& operator=(Work&& other) noexcept {
    if (this == &other) return *this;
    reset();
    ops_ = other.ops_;
    if (ops_) ops_->relocate(storage_, other.storage_);
    other.ops_ = nullptr;
    return *this;
  }
  Work& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  ~Work() { reset(); }

  void operator()() const { ops_->call(const_cast<unsigned char*>(storage_)); }
  explicit operator bool() const noexcept { return ops_ != nullptr; }
  friend bool operator==(const Work& work, std::nullptr_t) noexcept { return !work; }

 private:
  struct Ops {
    void (*call)(void* storage);
    // Moves the callable from `from` into the raw storage `to` and destroys what is left.
    void (*relocate)(void* to, void* from) noexcept;
    void (*copy)(void* to, const void* from);
    void (*destroy)(void* storage) noexcept;
  };

  template <class D>
  static constexpr bool fitsInPlace() {
    return sizeof(D) <= kInlineSize && alignof(D) <= alignof(void*) &&
           std::is_nothrow_move_constructible_v<D>;
  }

  template <class D>
  static constexpr Ops kInPlace = {
      [](void* s) { (*static_cast<D*>(s))(); },
      [](void* to, void* from) noexcept {
        ::new (to) D(std::move(*static_cast<D*>(from)));
        static_cast<D*>(from)->~D();
      },
      [](void* to, const void* from) { ::new (to) D(*static_cast<const D*>(from)); },
      [](void* s) noexcept { static_cast<D*>(s)->~D(); },
  };

  template <class D>
  static constexpr Ops kOnHeap = {
      [](void* s) { (**static_cast<D**>(s))(); },
      [](void* to, void* from) noexcept { ::new (to) D*(*static_cast<D**>(from)); },
      [](void* to, const void* from) { ::new (to) D*(new D(**static_cast<D* const*>(from))); },
      [](void* s) noexcept { delete *static_cast<D**>(s); },
  };

  void reset() noexcept {
    if (!ops_) return;
    const Ops* ops = ops_;
    ops_ = nullptr;
    ops->destroy(storage_);
  }

  // The operations first: a call touches them and the start of the callable, one cache line for
  // the small closures that are most of the work.
  const Ops* ops_ = nullptr;
  alignas(void*) unsigned char storage_[kInlineSize];
};

}  // namespace platform::dispatch
