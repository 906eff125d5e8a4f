// DispatchReadBuffers: the buffers a socket's reads collect in come back for the next read, the
// object's own one first, and what a holder still has never changes under it.

#include <gtest/gtest.h>

#include <memory>

#include "sockets/dispatch/DispatchReadBuffers.h"

namespace {

TEST(ReadBuffersTest, AReadTakesBackTheBufferTheLastOneLetGo) {
  auto buffers = DispatchReadBuffers::make();
  auto first = buffers->take(4);
  const platform::Bytes* address = first.get();
  first.reset();
  auto second = buffers->take(8);
  EXPECT_EQ(second.get(), address);
  EXPECT_EQ(*second, platform::Bytes(8, 0));
}

// The object's own buffer is the one kept when a heap buffer comes back after it; the heap one
// goes. Deleting the own one instead would free memory inside the object (AddressSanitizer).
TEST(ReadBuffersTest, ItsOwnBufferIsKeptWhenAnotherComesBackAfterIt) {
  auto buffers = DispatchReadBuffers::make();
  auto own = buffers->take(1);
  auto other = buffers->take(1);  // the own one is out: this one comes from the heap
  ASSERT_NE(own.get(), other.get());
  const platform::Bytes* ownAddress = own.get();
  own.reset();
  other.reset();
  auto next = buffers->take(2);
  EXPECT_EQ(next.get(), ownAddress);
  auto after = buffers->take(2);  // a fresh one: the heap buffer was let go, not kept
  EXPECT_NE(after.get(), ownAddress);
}

// A buffer a long read grew is not kept at that size, its own one included; and one still held
// when the socket's side lets the object go keeps it alive and unchanged.
TEST(ReadBuffersTest, ALargeBufferIsLetGoAndAHeldOneOutlivesTheOwner) {
  auto buffers = DispatchReadBuffers::make();
  auto own = buffers->take(1);
  own->resize(256 * 1024, 7);
  own.reset();
  auto next = buffers->take(3);
  EXPECT_LT(next->capacity(), 64u * 1024);
  next->assign({1, 2, 3});
  buffers.reset();
  EXPECT_EQ(*next, (platform::Bytes{1, 2, 3}));
}

}  // namespace
