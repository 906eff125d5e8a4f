#include "platform/media/MemoryInput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
namespace {

struct Closer {
  void operator()(AVIOContext* context) const { MemoryInput::close(context); }
};
using Input = std::unique_ptr<AVIOContext, Closer>;

// What is left to read from `in`, read in pieces of `piece` bytes.
std::string rest(AVIOContext* in, int piece = 7) {
  std::string text;
  std::string chunk(static_cast<std::size_t>(piece), '\0');
  int count = 0;
  while ((count = avio_read(in, reinterpret_cast<unsigned char*>(chunk.data()), piece)) > 0)
    text.append(chunk, 0, static_cast<std::size_t>(count));
  return text;
}

TEST(MemoryInputTest, ReadsItsBytesInOrderToTheirEnd) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>(i * 7 % 251);
  Input kept(MemoryInput::open(bytes));
  Input viewed(MemoryInput::openView(bytes));
  ASSERT_TRUE(kept && viewed);
  EXPECT_TRUE(rest(kept.get()) == bytes);
  EXPECT_TRUE(rest(viewed.get(), 4096) == bytes);
  unsigned char byte = 0;
  EXPECT_EQ(avio_read(kept.get(), &byte, 1), AVERROR_EOF);
  Input empty(MemoryInput::open(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(avio_read(empty.get(), &byte, 1), AVERROR_EOF);
}

// An init segment and a fragment after it, read as the one run of bytes they make.
TEST(MemoryInputTest, ReadsTwoViewsAsOneRunOfBytes) {
  std::string head, tail;
  for (int i = 0; i < 5000; ++i) head += static_cast<char>(i * 7 % 251);
  for (int i = 0; i < 9000; ++i) tail += static_cast<char>(i * 11 % 241);
  const struct {
    std::string_view head, tail;
  } cases[] = {{head, tail}, {head, {}}, {{}, tail}, {{}, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.head.size()) + " then " + std::to_string(c.tail.size()));
    const std::string whole = std::string(c.head) + std::string(c.tail);
    for (int piece : {7, 4096}) {
      Input in(MemoryInput::openView(c.head, c.tail));
      ASSERT_TRUE(in);
      EXPECT_TRUE(rest(in.get(), piece) == whole) << piece;
      EXPECT_EQ(avio_size(in.get()), static_cast<int64_t>(whole.size()));
    }
  }
  // A read that starts in the first view and ends in the second, and seeks on both sides.
  Input in(MemoryInput::openView(head, tail));
  ASSERT_TRUE(in);
  auto seek = [&](int64_t offset, int whence) { return in->seek(in->opaque, offset, whence); };
  EXPECT_EQ(seek(4998, SEEK_SET), 4998);
  unsigned char read[4] = {};
  EXPECT_EQ(in->read_packet(in->opaque, read, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read), 4), head.substr(4998) + tail.substr(0, 2));
  EXPECT_EQ(seek(-3, SEEK_END), 13997);
  EXPECT_EQ(in->read_packet(in->opaque, read, 4), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read), 3), tail.substr(8997));
  EXPECT_EQ(in->read_packet(in->opaque, read, 4), AVERROR_EOF);
  EXPECT_EQ(seek(1, SEEK_END), AVERROR(EINVAL));
}

TEST(MemoryInputTest, KeepsTheBytesItWasGiven) {
  auto bytes = std::make_unique<std::string>("#EXTM3U\n#EXTINF:1,\n0.ts\n");
  Input in(MemoryInput::open(*bytes));
  bytes->assign(bytes->size(), 'x');
  bytes.reset();
  EXPECT_EQ(rest(in.get()), "#EXTM3U\n#EXTINF:1,\n0.ts\n");
}

// Seeks straight through the context's own way, as a demuxer's seek beyond the buffer does.
TEST(MemoryInputTest, SeeksWithinItsBytesAndRefusesElsewhere) {
  const std::string bytes = "0123456789";
  Input in(MemoryInput::openView(bytes));
  ASSERT_TRUE(in);
  auto seek = [&](int64_t offset, int whence) { return in->seek(in->opaque, offset, whence); };
  EXPECT_EQ(seek(0, AVSEEK_SIZE), 10);
  EXPECT_EQ(seek(4, SEEK_SET), 4);
  EXPECT_EQ(seek(3, SEEK_CUR), 7);
  EXPECT_EQ(seek(-2, SEEK_CUR), 5);
  EXPECT_EQ(seek(-1, SEEK_END), 9);
  EXPECT_EQ(seek(0, SEEK_END), 10);
  EXPECT_EQ(seek(2, SEEK_SET | AVSEEK_FORCE), 2);
  const struct {
    int64_t offset;
    int whence;
  } refused[] = {{-1, SEEK_SET}, {11, SEEK_SET},  {9, SEEK_CUR},         {-3, SEEK_CUR},
                 {1, SEEK_END},  {-11, SEEK_END}, {INT64_MIN, SEEK_END}, {0, 42}};
  for (const auto& r : refused) {
    EXPECT_EQ(seek(r.offset, r.whence), AVERROR(EINVAL)) << r.offset << " " << r.whence;
  }
  // The position stands where the last seek that was allowed left it.
  unsigned char read[3] = {};
  EXPECT_EQ(in->read_packet(in->opaque, read, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read), 3), "234");
  // Through a buffered context as a demuxer reads: to the end, back, then on to the end again.
  Input buffered(MemoryInput::openView(bytes));
  ASSERT_TRUE(buffered);
  EXPECT_EQ(rest(buffered.get(), 4), bytes);
  EXPECT_EQ(avio_seek(buffered.get(), 3, SEEK_SET), 3);
  EXPECT_EQ(rest(buffered.get(), 4), "3456789");
}

}  // namespace
}  // namespace platform
