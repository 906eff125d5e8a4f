// The served folder through the real server on loopback, by both walks: no link put at the
// root's name or above it, before the first request or after, serves anything from outside, and
// deep paths answer alike under a common descriptor limit. Each case sets the folders up first,
// then asks: no race decides the outcome.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "HttpServerTestSupport.h"
#include "httpserver/core/DocumentRoot.h"
#include "platform/foundation/Paths.h"
#include "support/DescriptorLimit.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;
using httpservertest::Reply;
using testsupport::writeFile;

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class ServedRootTest : public ::testing::TestWithParam<DocumentRoot::Walk> {
 protected:
  void SetUp() override { documents = platform::Paths::documents(); }
  void TearDown() override {
    if (server) server->stop();
  }

  // Serves `root`, made (or not) as the test has it now.
  void serve(const std::string& root) {
    server = httpservertest::startServerWalking(root, GetParam());
    ASSERT_TRUE(server);
  }

  // The answers to `targets`, asked one after the other on one connection.
  std::vector<Reply> ask(const std::vector<std::string>& targets) {
    RawClient client(server->listeningPort());
    std::vector<Reply> replies;
    for (const std::string& target : targets) {
      client.send(get(target));
      std::optional<Reply> reply = client.readReply();
      replies.push_back(reply.value_or(Reply{}));
    }
    return replies;
  }

  // That every one of `targets` is "404 Not Found" with nothing from any file (a failure tells
  // how many bytes came, not which: they may be the system's).
  void expectNotFound(const std::vector<std::string>& targets) {
    std::vector<Reply> replies = ask(targets);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(replies[i].status(), 404) << targets[i];
      EXPECT_TRUE(replies[i].body.empty()) << targets[i] << ": " << replies[i].body.size();
    }
  }

  testsupport::TempHome home;
  std::string documents;
  std::shared_ptr<HTTPServer> server;
};

// The learner's folder does not exist when the server starts, and a link to "/" is put at its
// name before the first request: nothing is served through it, and the real folder made once
// the link is gone is served.
TEST_P(ServedRootTest, AnUnseenRootReplacedByALinkServesNothingUntilARealFolderIsThere) {
  const std::string root = documents + "/8";
  serve(root);
  std::filesystem::create_symlink("/", root);
  expectNotFound({"/etc/passwd", "/", "/proc/self/status"});

  std::filesystem::remove(root);
  std::filesystem::create_directories(root);
  writeFile(root + "/x.ts", "eight");
  std::vector<Reply> replies = ask({"/x.ts", "/etc/passwd"});
  EXPECT_EQ(replies[0].status(), 200);
  EXPECT_EQ(replies[0].body, "eight");
  EXPECT_EQ(replies[1].status(), 404);
}

// A folder above the root (W/p of W/p/etc) swapped with a link to "/": the root's path would
// name the system's /etc through it; nothing is served until the real folder is back.
TEST_P(ServedRootTest, AFolderAboveTheRootSwappedWithALinkToTheTopServesNothing) {
  const std::string above = documents + "/W/p";
  std::filesystem::create_directories(above + "/etc");
  writeFile(above + "/etc/passwd", "inside");
  serve(above + "/etc");
  std::vector<Reply> replies = ask({"/passwd"});
  EXPECT_EQ(replies[0].body, "inside");

  const std::string away = documents + "/W/away";
  std::filesystem::rename(above, away);
  std::filesystem::create_symlink("/", above);
  expectNotFound({"/passwd", "/hostname", "/"});

  std::filesystem::remove(above);
  std::filesystem::rename(away, above);
  replies = ask({"/passwd"});
  EXPECT_EQ(replies[0].status(), 200);
  EXPECT_EQ(replies[0].body, "inside");
}

INSTANTIATE_TEST_SUITE_P(BothWalks, ServedRootTest,
                         ::testing::Values(DocumentRoot::Walk::Beneath,
                                           DocumentRoot::Walk::Stepwise),
                         [](const ::testing::TestParamInfo<DocumentRoot::Walk>& info) {
                           return info.param == DocumentRoot::Walk::Beneath ? "Beneath"
                                                                            : "Stepwise";
                         });

// Makes `depth` folders "d", one inside the other, below `root`, by descriptor (a path this deep
// takes the file system library quadratic time), and calls `atDepth(folder, level)` at each
// level (1 = the first folder). False when a folder could not be made.
template <class AtDepth>
bool makeDeepFolders(const std::string& root, int depth, AtDepth atDepth) {
  int here = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int level = 1; level <= depth && here >= 0; ++level) {
    ::mkdirat(here, "d", 0700);
    int next = ::openat(here, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(here);
    here = next;
    if (here >= 0) atDepth(here, level);
  }
  if (here < 0) return false;
  ::close(here);
  return true;
}

// Under a common desktop limit of 1,024 descriptors, a file 1,900 folders deep and a link that
// climbs 1,300 folders back up answer as they do without it, by both walks: ours holds no
// descriptor per folder of its way. One tree for both: its folders take a while to make.
TEST(ServedRootWalksTest, DeepPathsAnswerUnderALowDescriptorLimitByBothWalks) {
  constexpr int kDeepest = 1900;
  constexpr int kClimb = 1300;
  testsupport::TempHome home;
  const std::string root = platform::Paths::documents() + "/7";
  std::filesystem::create_directories(root);
  writeFile(root + "/x.ts", "top");
  std::string climb;
  for (int i = 0; i < kClimb; ++i) climb += "../";
  climb += "x.ts";
  ASSERT_LT(climb.size(), static_cast<std::size_t>(PATH_MAX));
  bool placed = true;
  ASSERT_TRUE(makeDeepFolders(root, kDeepest, [&](int folder, int level) {
    if (level == kClimb) placed = ::symlinkat(climb.c_str(), folder, "up.ts") == 0;
    if (level == kDeepest) {
      int file = ::openat(folder, "x.ts", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      placed = placed && file >= 0 && ::write(file, "deep", 4) == 4;
      if (file >= 0) ::close(file);
    }
  }));
  ASSERT_TRUE(placed);
  std::string deepest;
  std::string climbing;
  for (int i = 0; i < kDeepest; ++i) {
    deepest += "d/";
    if (i < kClimb) climbing += "d/";
  }
  for (DocumentRoot::Walk walk : {DocumentRoot::Walk::Beneath, DocumentRoot::Walk::Stepwise}) {
    SCOPED_TRACE(walk == DocumentRoot::Walk::Beneath ? "Beneath" : "Stepwise");
    auto server = httpservertest::startServerWalking(root, walk);
    ASSERT_TRUE(server);
    std::vector<std::optional<Reply>> replies;
    {
      testsupport::DescriptorLimit limit(1024);
      ASSERT_TRUE(limit.lowered());
      RawClient client(server->listeningPort());
      for (const std::string& target : {"/" + deepest + "x.ts", "/" + climbing + "up.ts"}) {
        client.send(get(target));
        replies.push_back(client.readReply());
      }
    }
    server->stop();
    ASSERT_TRUE(replies[0] && replies[1]);
    EXPECT_EQ(replies[0]->status(), 200);
    EXPECT_EQ(replies[0]->body, "deep");
    EXPECT_EQ(replies[1]->status(), 200);
    EXPECT_EQ(replies[1]->body, "top");
  }
}

}  // namespace
