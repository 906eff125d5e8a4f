/*
 * Sizes each step of one queued socket read. For every kind of read it works out how many bytes to
 * take next and whether they must pass through the read-ahead buffer first. It also grows the
 * buffer before bytes are written at writePosition, and finds a terminator either across the
 * collected bytes and the read-ahead or within bytes just appended. Offsets count from
 * startOffset, and bytesDone is the count already collected; these methods read it, and updating
 * it is left to the caller.
 */
#include "sockets/dispatch/DispatchReadPacket.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/Assert.h"

using platform::assertThat;

DispatchReadPacket::DispatchReadPacket(std::shared_ptr<platform::Bytes> d, std::size_t s,
                                       std::size_t m, double t, std::size_t l,
                                       std::optional<SocketData> e, long i,
                                       std::shared_ptr<platform::Bytes> own)
    : startOffset(s),
      maxLength(m),
      timeout(t),
      readLength(l),
      term(e ? std::optional<std::string>(e->view()) : std::nullopt),
      tag(i) {
  if (d) {
    buffer = std::move(d);
    bufferOwner = false;
    originalBufferLength = buffer->size();
  } else {
    // A buffer handed in is reused; resize then sets it to readLength bytes, which is 0 for
    // terminator and available-bytes reads, so such a buffer starts empty.
    buffer = own ? std::move(own) : std::make_shared<platform::Bytes>(readLength);
    buffer->resize(readLength);
    // The given offset applies only to a caller's buffer; the packet's own buffer always collects
    // from its start.
    startOffset = 0;
    bufferOwner = true;
    originalBufferLength = 0;
  }
}

void DispatchReadPacket::ensureCapacityForAdditionalDataOfLength(std::size_t bytesToRead) {
  std::size_t buffSize = buffer->size();
  std::size_t buffUsed = startOffset + bytesDone;
  std::size_t buffSpace = buffSize - buffUsed;
  // Grows by exactly the shortfall: with size 100, startOffset 10 and bytesDone 80, 10 bytes are
  // free, so a request for 25 resizes the buffer to 115.
  if (bytesToRead > buffSpace) buffer->resize(buffSize + (bytesToRead - buffSpace));
}

std::size_t DispatchReadPacket::optimalReadLengthWithDefault(std::size_t defaultValue,
                                                             bool* shouldPreBufferPtr) {
  std::size_t result;
  if (readLength > 0) {
    // Read exactly what is still missing, straight into the buffer.
    result = std::min(defaultValue, readLength - bytesDone);
    // An exact-length read never pre-buffers.
    if (shouldPreBufferPtr) *shouldPreBufferPtr = false;
    return result;
  }
  result = defaultValue;
  if (maxLength > 0) result = std::min(result, maxLength - bytesDone);
  if (shouldPreBufferPtr) {
    std::size_t buffSpace = buffer->size() - startOffset - bytesDone;
    *shouldPreBufferPtr = buffSpace < result;
  }
  return result;
}

std::size_t DispatchReadPacket::readLengthForNonTermWithHint(std::size_t bytesAvailable) {
  assertThat(!term, "This method does not apply to term reads");
  assertThat(bytesAvailable > 0, "Invalid parameter: bytesAvailable");
  // The hint caps the read and the length caps it again: 500 available, readLength 300 and
  // bytesDone 100 give 200.
  if (readLength > 0) return std::min(bytesAvailable, readLength - bytesDone);
  if (maxLength > 0) return std::min(bytesAvailable, maxLength - bytesDone);
  return bytesAvailable;
}

std::size_t DispatchReadPacket::readLengthForTermWithHint(std::size_t bytesAvailable,
                                                          bool* shouldPreBufferPtr) {
  assertThat(term.has_value(), "This method does not apply to non-term reads");
  assertThat(bytesAvailable > 0, "Invalid parameter: bytesAvailable");
  std::size_t result = bytesAvailable;
  // readLength plays no part here; a terminator read is bounded only by maxLength.
  if (maxLength > 0) result = std::min(result, maxLength - bytesDone);
  if (shouldPreBufferPtr) {
    std::size_t buffSpace = buffer->size() - startOffset - bytesDone;
    *shouldPreBufferPtr = buffSpace < result;
  }
  return result;
}

std::size_t DispatchReadPacket::readLengthForTermWithPreBuffer(
    const DispatchSocketPreBuffer& preBuffer, bool* foundPtr) {
  assertThat(term.has_value(), "This method does not apply to non-term reads");
  assertThat(preBuffer.availableBytes() > 0, "Invoked with empty pre buffer!");

  const std::size_t termLength = term->length();
  const std::uint8_t* termBuf = termBytes();
  const std::size_t preBufferLength = preBuffer.availableBytes();
  const std::uint8_t* pre = preBuffer.readBuffer();

  // Too few bytes for a terminator yet: take them all.
  if (bytesDone + preBufferLength < termLength) return preBufferLength;

  std::size_t maxPreBufferLength = preBufferLength;
  // Only the read-ahead bytes that fit within maxLength are searched.
  if (maxLength > 0) maxPreBufferLength = std::min(maxPreBufferLength, maxLength - bytesDone);

  // The terminator may begin in the bytes already collected: try the windows that straddle
  // them and the read-ahead first, through a scratch copy of one window.
  std::size_t bufLen = std::min(bytesDone, termLength - 1);
  // bufLen is how many collected bytes a straddling window can use, never more than termLength -
  // 1: with a 4-byte terminator and bytesDone 10 it is 3, and collected points at the last three
  // collected bytes.
  const std::uint8_t* collected = buffer->data() + startOffset + bytesDone - bufLen;
  // The count of window start positions: with bufLen 3, maxPreBufferLength 5 and termLength 4 it
  // is 5, of which three windows straddle the boundary and two lie inside the read-ahead.
  long loopCount =
      static_cast<long>(bufLen + maxPreBufferLength) - static_cast<long>(termLength) + 1;
  std::uint8_t scratch[64];
  std::vector<std::uint8_t> bigScratch;
  std::uint8_t* window = scratch;
  // Terminators longer than 64 bytes use a heap scratch of exactly their length.
  if (termLength > sizeof scratch) {
    bigScratch.resize(termLength);
    window = bigScratch.data();
  }
  while (loopCount > 0 && bufLen > 0) {
    std::memcpy(window, collected, bufLen);
    // The window is the last bufLen collected bytes followed by the first termLength - bufLen
    // read-ahead bytes. On a match, taking just those read-ahead bytes ends the result at the
    // terminator.
    std::memcpy(window + bufLen, pre, termLength - bufLen);
    if (std::memcmp(window, termBuf, termLength) == 0) {
      if (foundPtr) *foundPtr = true;
      return termLength - bufLen;
    }
    ++collected;
    --bufLen;
    --loopCount;
  }
  // The rest lie wholly in the read-ahead: the first terminator within its first
  // `maxPreBufferLength` bytes.
  if (loopCount > 0) {
    const void* match = memmem(pre, maxPreBufferLength, termBuf, termLength);
    if (match) {
      if (foundPtr) *foundPtr = true;
      // The length runs through the terminator's end: a 2-byte terminator matched at offset 7
      // gives 9.
      return static_cast<std::size_t>(static_cast<const std::uint8_t*>(match) - pre) + termLength;
    }
  }
  if (foundPtr) *foundPtr = false;
  // With no terminator in reach, this returns every read-ahead byte the bound allows and sets
  // foundPtr to false.
  return maxPreBufferLength;
}

long DispatchReadPacket::searchForTermAfterPreBuffering(long numBytes) {
  assertThat(term.has_value(), "This method does not apply to non-term reads");
  const std::size_t termLength = term->length();
  const std::uint8_t* buff = buffer->data() + startOffset;
  const std::size_t end = bytesDone + static_cast<std::size_t>(numBytes);
  // The search starts termLength - 1 bytes before the new ones, so a terminator split between old
  // and new bytes is found: with bytesDone 10 and a 4-byte terminator it starts at 7.
  std::size_t i = bytesDone >= termLength ? bytesDone - termLength + 1 : 0;
  // Fewer than termLength bytes in the range cannot hold the terminator.
  if (i + termLength > end) return -1;
  const void* match = memmem(buff + i, end - i, termBytes(), termLength);
  if (!match) return -1;
  std::size_t termEnd =
      static_cast<std::size_t>(static_cast<const std::uint8_t*>(match) - buff) + termLength;
  // With end 20 and the terminator ending at 17, three appended bytes lie past it.
  return static_cast<long>(end - termEnd);
}
