/*
 * Writer appends each value to a growing buffer: a number as eight little-endian bytes, a text or
 * byte string as its length then its bytes, raw bytes with no length. Reader walks a borrowed
 * buffer with a cursor and a count of bytes left, and every read goes through `take`. Once any
 * read fails, `failed_` stays set and every later read fails too. Messages read back only through
 * the same sequence of calls that wrote them.
 */
#include "platform/webpage/RenderWire.h"

namespace platform {

void RenderWire::Writer::number(std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  // Byte i holds bits 8i to 8i+7, so 258 is written as 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

void RenderWire::Writer::text(const std::string& value) {
  number(static_cast<std::int64_t>(value.size()));
  out_.insert(out_.end(), value.begin(), value.end());
}

void RenderWire::Writer::bytes(const Bytes& value) {
  number(static_cast<std::int64_t>(value.size()));
  out_.insert(out_.end(), value.begin(), value.end());
}

void RenderWire::Writer::raw(const unsigned char* data, std::size_t size) {
  out_.insert(out_.end(), data, data + size);
}

bool RenderWire::Reader::take(std::size_t size, const unsigned char** at) {
  // Comparing against `left_` rather than advancing the pointer first means a huge size cannot
  // overflow `data_`.
  if (failed_ || size > left_) {
    failed_ = true;
    return false;
  }
  *at = data_;
  data_ += size;
  left_ -= size;
  return true;
}

bool RenderWire::Reader::number(std::int64_t* value) {
  const unsigned char* at = nullptr;
  if (!take(8, &at)) return false;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  *value = static_cast<std::int64_t>(bits);
  return true;
}

bool RenderWire::Reader::number(int* value, int lowest, int highest) {
  std::int64_t read = 0;
  if (!number(&read)) return false;
  // An out-of-range value fails the whole reader, not only this read.
  if (read < lowest || read > highest) {
    failed_ = true;
    return false;
  }
  *value = static_cast<int>(read);
  return true;
}

bool RenderWire::Reader::text(std::string* value) {
  std::int64_t size = 0;
  const unsigned char* at = nullptr;
  // A negative length is refused before the cast could turn it into a huge size.
  if (!number(&size) || size < 0 || !take(static_cast<std::size_t>(size), &at)) {
    failed_ = true;
    return false;
  }
  value->assign(reinterpret_cast<const char*>(at), static_cast<std::size_t>(size));
  return true;
}

bool RenderWire::Reader::bytes(Bytes* value) {
  std::int64_t size = 0;
  const unsigned char* at = nullptr;
  if (!number(&size) || size < 0 || !take(static_cast<std::size_t>(size), &at)) {
    failed_ = true;
    return false;
  }
  value->assign(at, at + size);
  return true;
}

bool RenderWire::Reader::raw(std::size_t size, const unsigned char** at) { return take(size, at); }

}  // namespace platform
