// The read-ahead buffer and the read packet's length rules, on their own: the terminator search
// across the collected bytes and the read-ahead is checked against a naive search at every
// split point.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/foundation/Assert.h"
#include "sockets/dispatch/DispatchReadPacket.h"
#include "sockets/dispatch/DispatchSocketPreBuffer.h"

using platform::AssertionFailure;
using platform::Bytes;

namespace {

// Exercises the socket's read-ahead buffer and a read packet's length rules without any socket:
// `fill` appends bytes through the pre-buffer's reserve, write-pointer and commit calls, `unread`
// copies out what is still unread, and `termPacket` builds a terminator read that already holds
// some collected bytes. The tests check the pre-buffer's space and capacity accounting, including
// giving back grown storage. They check how many read-ahead bytes a terminator read takes and the
// overshoot count after appending. A seeded random sweep compares both against a plain
// `std::string::find` over the whole stream.
void fill(DispatchSocketPreBuffer& pre, const std::string& bytes) {
  pre.ensureCapacityForWrite(bytes.size());
  std::copy(bytes.begin(), bytes.end(), pre.writeBuffer());
  pre.didWrite(bytes.size());
}

// Copies without consuming, so a test can inspect the unread span and then keep reading from the
// same buffer.
std::string unread(const DispatchSocketPreBuffer& pre) {
  return std::string(reinterpret_cast<const char*>(pre.readBuffer()), pre.availableBytes());
}

// A terminator read that has already collected `collected`.
DispatchReadPacket termPacket(const std::string& term, const std::string& collected,
                              std::size_t maxLength = 0) {
  // A null buffer with offset 0 leaves storage to the packet; maxLength 0 is treated as no limit
  // throughout these tests.
  DispatchReadPacket packet(nullptr, 0, maxLength, -1, 0, SocketData(term), 0);
  packet.ensureCapacityForAdditionalDataOfLength(collected.size());
  // The bytes are copied to the write position before bytesDone moves past them, so they sit where
  // the packet counts them as collected.
  std::copy(collected.begin(), collected.end(), packet.writePosition());
  packet.bytesDone = collected.size();
  return packet;
}

}  // namespace

// Traced: 4096 capacity, 4000 written, 3000 read leaves 1000 unread and 4096 - 4000 = 96 free;
// asking for 200 must grow past 4200 without moving the unread bytes.
TEST(PreBufferTest, SpaceIsTheRoomAfterTheWritePointerAndGrowingKeepsUnreadBytes) {
  DispatchSocketPreBuffer pre(4096);
  fill(pre, std::string(4000, 'x'));
  pre.didRead(3000);
  EXPECT_EQ(pre.availableBytes(), 1000u);
  EXPECT_EQ(pre.availableSpace(), 96u);
  pre.ensureCapacityForWrite(200);
  EXPECT_GE(pre.capacity(), 4200u);
  EXPECT_EQ(pre.availableSpace(), pre.capacity() - 4000);  // the unread bytes stay 3000 bytes in
  EXPECT_EQ(unread(pre), std::string(1000, 'x'));
}

// Reading 2 of 6 leaves 16 - 6 = 10 free; reading the last 4 rewinds both pointers, so all 16 are
// free again.
TEST(PreBufferTest, DrainingRewindsAndResetGoesBackToTheFirstStorage) {
  DispatchSocketPreBuffer pre(16);
  fill(pre, "abcdef");
  pre.didRead(2);
  EXPECT_EQ(unread(pre), "cdef");
  EXPECT_EQ(pre.availableSpace(), 10u);
  pre.didRead(4);
  EXPECT_EQ(pre.availableBytes(), 0u);
  EXPECT_EQ(pre.availableSpace(), 16u);
  fill(pre, std::string(40, 'y'));
  EXPECT_GE(pre.capacity(), 40u);
  pre.reset();
  EXPECT_EQ(pre.availableBytes(), 0u);
  EXPECT_EQ(pre.capacity(), 16u);
}

// One large read-ahead (a long request head on a fast link) must not keep its storage for the
// socket's life: every idle connection would hold it.
TEST(PreBufferTest, DrainingOrResettingALargeBufferGivesItsStorageBack) {
  // 800 KiB is far above the 4096 start, so keeping it would show as capacity after the drain or
  // the reset.
  const std::size_t large = 800 * 1024;
  DispatchSocketPreBuffer pre(4096);
  fill(pre, std::string(large, 'h'));
  pre.didRead(large - 10);
  EXPECT_EQ(pre.capacity(), large);  // unread bytes keep it
  EXPECT_EQ(unread(pre), std::string(10, 'h'));
  pre.didRead(10);
  EXPECT_EQ(pre.capacity(), 4096u);
  EXPECT_EQ(pre.availableSpace(), 4096u);
  fill(pre, "still works");
  EXPECT_EQ(unread(pre), "still works");

  fill(pre, std::string(large, 'r'));
  pre.reset();
  EXPECT_EQ(pre.availableBytes(), 0u);
  EXPECT_EQ(pre.capacity(), 4096u);
}

// collected is what the packet already holds, preBuffered what sits in read-ahead; expectedLength
// counts only read-ahead bytes to take.
struct TermCase {
  const char* name;
  std::string term;
  std::string collected;
  std::string preBuffered;
  std::size_t maxLength;
  std::size_t expectedLength;
  bool expectedFound;
};

// Lets gtest name a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }

class TermWithPreBufferTest : public testing::TestWithParam<TermCase> {};

TEST_P(TermWithPreBufferTest, TakesExactlyUpToTheTerminatorOrTheLimit) {
  const auto& c = GetParam();
  auto packet = termPacket(c.term, c.collected, c.maxLength);
  DispatchSocketPreBuffer pre(64);
  fill(pre, c.preBuffered);
  bool found = false;
  EXPECT_EQ(packet.readLengthForTermWithPreBuffer(pre, &found), c.expectedLength);
  EXPECT_EQ(found, c.expectedFound);
}

// FalseStartInCollected traced: the stream "x\r\n\rx\r\n\r\n" first holds the terminator at index
// 5, ending at 9, and 9 minus the 4 collected gives 5. TerminatorJustPastTheLimit: 7 collected and
// a limit of 10 allow only "89\r", so 3 bytes are taken and nothing is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, TermWithPreBufferTest,
    testing::Values(
        TermCase{"CrCollectedLfBuffered", "\r\n", "GET /\r", "\nHost", 0, 1, true},
        TermCase{"WhollyBuffered", "\r\n", "GE", "T /\r\nHost", 0, 5, true},
        TermCase{"FirstOfTwo", "\n", "", "a\nb\n", 0, 2, true},
        TermCase{"NoneTakesAll", "\r\n", "ab", "cdef", 0, 4, false},
        TermCase{"LimitCutsTheSearch", "\r\n", "12345678", std::string(50, 'z'), 10, 2, false},
        TermCase{"TerminatorJustPastTheLimit", "\r\n", "1234567", "89\r\n", 10, 3, false},
        TermCase{"TerminatorEndingAtTheLimit", "\r\n", "1234567", "8\r\n", 10, 3, true},
        TermCase{"TooFewForATerminator", "abcd", "a", "bc", 0, 2, false},
        TermCase{"LongTerminatorStartingInCollected", "--end--", "body--e", "nd--rest", 0, 4, true},
        TermCase{"FalseStartInCollected", "\r\n\r\n", "x\r\n\r", "x\r\n\r\n", 0, 5, true}));

TEST(ReadPacketTest, SearchAfterPreBufferingCountsTheOvershoot) {
  struct Case {
    std::string term, collected, appended;
    long expected;
  };
  // The expected value is the number of appended bytes past the terminator's end, or -1 when none
  // ends there; for example, "axy" plus "zq" ends "xyz" one byte before the end.
  for (const auto& c : std::vector<Case>{
           {"\r\n", "", "ab\r\ncd", 2},
           {"\r\n", "ab\r", "\ncd", 2},  // starts in the collected bytes, ends in the new ones
           {"\r\n", "ab", "cd\r\n", 0},
           {"\r\n", "ab", "cd", -1},
           {"xyz", "axy", "zq", 1},
       }) {
    auto packet = termPacket(c.term, c.collected);
    packet.ensureCapacityForAdditionalDataOfLength(c.appended.size());
    std::copy(c.appended.begin(), c.appended.end(), packet.writePosition());
    EXPECT_EQ(packet.searchForTermAfterPreBuffering(static_cast<long>(c.appended.size())),
              c.expected)
        << c.collected << "|" << c.appended;
  }
}

// The caller's 100 bytes stay as they are and the read starts at offset 100, so growing by 5 gives
// 105 and writing begins right after them.
TEST(ReadPacketTest, CallerBufferKeepsItsLengthAndCollectsAfterTheOffset) {
  auto buffer = std::make_shared<Bytes>(100, 'h');
  DispatchReadPacket packet(buffer, 100, 0, -1, 5, std::nullopt, 3);
  EXPECT_FALSE(packet.bufferOwner);
  EXPECT_EQ(packet.originalBufferLength, 100u);
  packet.ensureCapacityForAdditionalDataOfLength(5);
  EXPECT_EQ(buffer->size(), 105u);
  EXPECT_EQ(packet.writePosition(), buffer->data() + 100);
}

// Traced: an exact read of 10 with 4 done needs 6 whatever the hint; an available-bytes read
// capped at 8 takes min(hint, 8); a terminator read with a limit of 10 and 3 collected may take 7.
TEST(ReadPacketTest, LengthRulesOfEachKind) {
  DispatchReadPacket exact(nullptr, 0, 0, -1, 10, std::nullopt, 0);
  exact.bytesDone = 4;
  EXPECT_EQ(exact.readLengthForNonTermWithHint(100), 6u);
  bool preBuffer = true;
  EXPECT_EQ(exact.optimalReadLengthWithDefault(32768, &preBuffer), 6u);
  EXPECT_FALSE(preBuffer);

  DispatchReadPacket available(nullptr, 0, 8, -1, 0, std::nullopt, 0);
  EXPECT_EQ(available.readLengthForNonTermWithHint(100), 8u);
  EXPECT_EQ(available.readLengthForNonTermWithHint(3), 3u);
  EXPECT_EQ(available.optimalReadLengthWithDefault(32768, &preBuffer), 8u);
  EXPECT_TRUE(preBuffer);  // its own buffer has no room yet

  auto term = termPacket("\n", "abc", 10);
  EXPECT_EQ(term.readLengthForTermWithHint(100, &preBuffer), 7u);
  EXPECT_TRUE(preBuffer);
}

TEST(ReadPacketTest, MisuseFailsWithItsText) {
  DispatchReadPacket exact(nullptr, 0, 0, -1, 10, std::nullopt, 0);
  auto term = termPacket("\n", "");
  DispatchSocketPreBuffer empty(8);
  // Turns an assertion failure into its message so each misuse is checked by text; a call that
  // does not fail yields "no failure".
  auto text = [](auto&& call) {
    try {
      call();
    } catch (const AssertionFailure& failure) {
      return std::string(failure.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(text([&] { term.readLengthForNonTermWithHint(5); }),
            "This method does not apply to term reads");
  EXPECT_EQ(text([&] { exact.readLengthForTermWithHint(5, nullptr); }),
            "This method does not apply to non-term reads");
  EXPECT_EQ(text([&] { exact.searchForTermAfterPreBuffering(1); }),
            "This method does not apply to non-term reads");
  EXPECT_EQ(text([&] { exact.readLengthForNonTermWithHint(0); }),
            "Invalid parameter: bytesAvailable");
  EXPECT_EQ(text([&] { term.readLengthForTermWithPreBuffer(empty, nullptr); }),
            "Invoked with empty pre buffer!");
}

// Whatever the split between collected and buffered bytes, the bytes taken end at the first
// terminator of the whole stream (or all bytes within the limit are taken when there is none).
TEST(ReadPacketTest, TerminatorSearchMatchesANaiveSearchAtEverySplit) {
  // A fixed seed makes any failing stream and split repeatable.
  std::mt19937 random(13);
  const std::vector<std::string> terms{"\n", "\r\n", "\r\n\r\n", "abab", "aab"};
  for (int round = 0; round < 400; ++round) {
    const std::string& term = terms[round % terms.size()];
    std::string stream;
    std::size_t length = 1 + random() % 24;
    // Drawing only from a, b, CR and LF makes terminators and false starts frequent.
    for (std::size_t i = 0; i < length; ++i) stream += "ab\r\n"[random() % 4];
    // Every third round gets a limit no shorter than the terminator, so the limit can cut the
    // search.
    std::size_t maxLength = (round % 3 == 0) ? term.size() + random() % 12 : 0;
    for (std::size_t split = 0; split < stream.size(); ++split) {
      std::string collected = stream.substr(0, split);
      // The engine never holds a whole terminator (or the limit) in the collected bytes.
      if (collected.find(term) != std::string::npos) break;
      if (maxLength > 0 && collected.size() >= maxLength) break;
      auto packet = termPacket(term, collected, maxLength);
      DispatchSocketPreBuffer pre(8);
      fill(pre, stream.substr(split));

      std::size_t firstEnd = stream.find(term);
      std::size_t limit = maxLength > 0 ? std::min(stream.size(), maxLength) : stream.size();
      // Found only when the first terminator of the whole stream ends within the limit; otherwise
      // everything up to the limit is taken.
      bool naiveFound = firstEnd != std::string::npos && firstEnd + term.size() <= limit;
      std::size_t naiveTake = naiveFound ? firstEnd + term.size() - split : limit - split;
      // When collected plus buffered bytes are fewer than the terminator, all buffered bytes are
      // taken without a match, as in TooFewForATerminator: 1 + 2 < 4.
      if (split + pre.availableBytes() < term.size()) {
        naiveFound = false;
        naiveTake = pre.availableBytes();
      }

      bool found = false;
      std::size_t take = packet.readLengthForTermWithPreBuffer(pre, &found);
      ASSERT_EQ(found, naiveFound) << "stream " << stream << " split " << split;
      ASSERT_EQ(take, naiveTake) << "stream " << stream << " split " << split;

      // The same stream appended straight into the packet.
      auto direct = termPacket(term, collected);
      std::string rest = stream.substr(split);
      direct.ensureCapacityForAdditionalDataOfLength(rest.size());
      std::copy(rest.begin(), rest.end(), direct.writePosition());
      long overshoot = direct.searchForTermAfterPreBuffering(static_cast<long>(rest.size()));
      // Example: stream "ab\r\ncd" with "\r\n" at 2 gives 6 - 2 - 2 = 2 bytes past it.
      long naiveOvershoot = firstEnd == std::string::npos
                                ? -1
                                : static_cast<long>(stream.size() - firstEnd - term.size());
      ASSERT_EQ(overshoot, naiveOvershoot) << "stream " << stream << " split " << split;
    }
  }
}
