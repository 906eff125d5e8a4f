// Rows on their way into a store: kept in a file at the end of a run and taken back, ahead of
// the next run's, by the next; bounded in count and bytes, guests' rows pushed out first; a file
// settled once its rows are written.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sqlite/SQLPendingRows.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

class SQLPendingRowsTest : public ::testing::Test {
 protected:
  std::string path() const { return home_.path() + "/store.sql-pending"; }

  // Takes every row, oldest first, and says each is written.
  static std::vector<std::string> drain(SQLPendingRows& rows) {
    std::vector<std::string> texts;
    while (auto row = rows.next()) {
      texts.push_back(row->text);
      rows.written(row->id);
    }
    return texts;
  }

  testsupport::TempHome home_;
};

TEST_F(SQLPendingRowsTest, KeptRowsComeBackAheadOfTheNextRunsAndTheFileGoesOnceTheyAreWritten) {
  {
    SQLPendingRows run(path(), 100, 1 << 20);
    run.takeBack();
    run.add("first");
    run.add(std::string("line\nfeed\0and nul", 17), true);
    run.add("");
    ASSERT_TRUE(run.keep());
  }
  SQLPendingRows next(path(), 100, 1 << 20);
  next.add("this run's");
  EXPECT_EQ(next.takeBack(), 3u);
  EXPECT_EQ(next.takeBack(), 0u) << "read once";
  auto row = next.next();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text, "first");
  EXPECT_FALSE(row->givesWay);
  next.written(row->id);
  row = next.next();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text, std::string("line\nfeed\0and nul", 17));
  EXPECT_TRUE(row->givesWay);

  // A row written since the file was read: settling rewrites it with every row still held (this
  // run's too), and removes it once none is left.
  next.settle();
  EXPECT_EQ(SQLPendingRows(path(), 100, 1 << 20).takeBack(), 3u);
  EXPECT_EQ(drain(next),
            (std::vector<std::string>{std::string("line\nfeed\0and nul", 17), "", "this run's"}));
  next.settle();
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_TRUE(next.keep()) << "nothing to keep";
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// A keep before the earlier run's file was read writes that run's rows too, never over them.
TEST_F(SQLPendingRowsTest, AKeepBeforeTheFileWasReadKeepsTheEarlierRowsToo) {
  {
    SQLPendingRows run(path(), 100, 1 << 20);
    run.add("earlier");
    ASSERT_TRUE(run.keep());
  }
  {
    SQLPendingRows run(path(), 100, 1 << 20);
    run.add("later");
    ASSERT_TRUE(run.keep());
  }
  SQLPendingRows next(path(), 100, 1 << 20);
  next.takeBack();
  EXPECT_EQ(drain(next), (std::vector<std::string>{"earlier", "later"}));
}

// Past its count or its bytes, a row pushes out the oldest row that gives way, and only when
// none is left the oldest of all.
TEST_F(SQLPendingRowsTest, PastItsBoundsTheOldestGuestGoesFirst) {
  SQLPendingRows rows(path(), 4, 1 << 20);
  rows.takeBack();
  EXPECT_EQ(rows.add("own 1"), 0u);
  EXPECT_EQ(rows.add("guest 1", true), 0u);
  EXPECT_EQ(rows.add("own 2"), 0u);
  EXPECT_EQ(rows.add("guest 2", true), 0u);
  EXPECT_EQ(rows.add("own 3"), 1u);
  EXPECT_EQ(rows.add("own 4"), 1u);
  EXPECT_EQ(rows.add("own 5"), 1u);
  EXPECT_EQ(drain(rows), (std::vector<std::string>{"own 2", "own 3", "own 4", "own 5"}));

  SQLPendingRows bytes(path() + "2", 100, 10);
  bytes.takeBack();
  bytes.add("aaaa");
  bytes.add("bbbb", true);
  EXPECT_EQ(bytes.add("cccc"), 1u);
  EXPECT_EQ(bytes.add(std::string(11, 'x')), 1u) << "a row past the bytes alone goes itself";
  EXPECT_EQ(drain(bytes), (std::vector<std::string>{"aaaa", "cccc"}));
}

// A file cut short gives the rows before the cut; one that is not ours gives none and goes.
TEST_F(SQLPendingRowsTest, ADamagedFileGivesTheRowsBeforeTheDamage) {
  {
    SQLPendingRows run(path(), 100, 1 << 20);
    run.add("whole");
    run.add("cut short");
    ASSERT_TRUE(run.keep());
  }
  std::string text = testsupport::readFile(path());
  testsupport::writeFile(path(), text.substr(0, text.size() - 4));
  SQLPendingRows next(path(), 100, 1 << 20);
  EXPECT_EQ(next.takeBack(), 1u);
  EXPECT_EQ(drain(next), std::vector<std::string>{"whole"});

  testsupport::writeFile(path(), "not our rows\n1 99999999999999999999999\nx\n");
  SQLPendingRows other(path(), 100, 1 << 20);
  EXPECT_EQ(other.takeBack(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// A file an earlier run kept with more than this run's bounds is read only up to them (a file
// of any size costs one bounded read), and what was read is then held within them.
TEST_F(SQLPendingRowsTest, AFileIsReadNoFurtherThanTheBounds) {
  std::vector<std::string> texts;
  for (char c = 'a'; c < 'a' + 10; ++c) texts.push_back(std::string(1000, c));
  {
    SQLPendingRows run(path(), 100, 1 << 20);
    run.takeBack();
    for (const auto& text : texts) run.add(text);
    ASSERT_TRUE(run.keep());
  }
  // Read up to its header, 2,000 bytes and 100 rows' framing: four rows of 1,000 bytes.
  SQLPendingRows next(path(), 100, 2000);
  EXPECT_EQ(next.takeBack(), 4u);
  std::string held;
  for (const auto& text : drain(next)) held += text.substr(0, 1);
  EXPECT_EQ(held, "cd") << "the newest rows read, within the bytes";
}

// A file that cannot be written says so, and leaves no partial file behind.
TEST_F(SQLPendingRowsTest, AKeepThatCannotWriteSaysSo) {
  const std::string missing = home_.path() + "/missing/store.sql-pending";
  SQLPendingRows rows(missing, 100, 1 << 20);
  rows.add("row");
  EXPECT_FALSE(rows.keep());
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/missing"));

  // A folder at the file's name: the sibling is written, the rename fails, the sibling goes.
  std::filesystem::create_directories(path());
  std::filesystem::create_directories(path() + "/inside");
  SQLPendingRows blocked(path(), 100, 1 << 20);
  blocked.takeBack();
  blocked.add("row");
  EXPECT_FALSE(blocked.keep());
  EXPECT_FALSE(std::filesystem::exists(path() + ".tmp"));
  EXPECT_EQ(drain(blocked), std::vector<std::string>{"row"}) << "the rows are still held";
}

// Without a path (its owner has no folder for it) the rows are only held: no file is read,
// written or removed, not even one at a name relative to the working folder.
TEST_F(SQLPendingRowsTest, WithoutAPathNothingIsWrittenAnywhere) {
  const auto working = std::filesystem::current_path();
  std::filesystem::current_path(home_.path());
  testsupport::writeFile(".tmp", "someone else's");
  SQLPendingRows rows("", 100, 1 << 20);
  rows.takeBack();
  rows.add("row");
  EXPECT_FALSE(rows.keep());
  const bool kept =
      std::filesystem::exists(".tmp") && testsupport::readFile(".tmp") == "someone else's";
  std::filesystem::current_path(working);
  EXPECT_TRUE(kept) << "a file at the working folder was written over";
  EXPECT_EQ(drain(rows), std::vector<std::string>{"row"});
}

}  // namespace
