#pragma once
// RenderWire: the byte format between the web view and its renderer process. Numbers are
// little-endian 64-bit two's complement (8 bytes each, doubles as their bits), texts and bytes
// are such a number for the length, then the bytes. Reading never trusts a
// length: a read beyond the end, or a length beyond what is left, fails the whole message, which
// then counts as garbage (a renderer that sends garbage is a renderer that failed).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/foundation/Value.h"

namespace platform {

class RenderWire {
 public:
  class Writer {
   public:
    void number(std::int64_t value);
    void text(const std::string& value);
    void bytes(const Bytes& value);
    void raw(const unsigned char* data, std::size_t size);
    Bytes take() { return std::exchange(out_, {}); }

   private:
    Bytes out_;
  };

  class Reader {
   public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}
    // Each answers false (and the reader stays failed) once the message does not read.
    bool number(std::int64_t* value);
    bool number(int* value, int lowest, int highest);
    bool text(std::string* value);
    bool bytes(Bytes* value);
    // `size` bytes in place, without a copy.
    bool raw(std::size_t size, const unsigned char** at);
    bool atEnd() const { return !failed_ && left_ == 0; }

   private:
    bool take(std::size_t size, const unsigned char** at);
    const unsigned char* data_;
    std::size_t left_;
    bool failed_ = false;
  };
};

}  // namespace platform
