// The benchmarks' line runner against real lrzsz: a bare sender on a pty's
// stdin and stdout meets a waiting rz, as down_bench's baseline does.
#include "bench/bench_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/harness/board.h"

namespace kvr::bench {
namespace {

using harness::ReadFileText;
using harness::WriteFileBytes;

LineRun BareSender(std::vector<std::string> argv, const std::string& inbox) {
  LineRun run;
  run.spec.argv = std::move(argv);
  run.kind = harness::LineKind::kPty;
  run.lineOnStdio = true;
  run.receiveZmodem = true;
  run.rzFromStart = true;
  run.receiveDir = inbox;
  return run;
}

class BareSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(harness::MakeBoard(&scoped_.board, &error)) << error;
    inbox_ = scoped_.board.root + "/inbox";
    std::filesystem::create_directories(inbox_);
  }
  harness::ScopedBoard scoped_;
  std::string inbox_;
};

// sz flushes its tty as it ends, its closing "OO" with it: rz ends at the
// hang-up of the line, at once, and the session's time is the transfer's.
TEST_F(BareSenderTest, RzEndsWithTheSenderOnAPty) {
  const std::string file = scoped_.board.root + "/SENT.BIN";
  const std::string bytes(300000, '\x5A');
  ASSERT_TRUE(WriteFileBytes(file, bytes));
  LineResult result = RunOnLine(BareSender({"/usr/bin/sz", "-b", "-q", file}, inbox_));
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(result.stalled);
  ASSERT_EQ(result.zmodemSeconds.size(), 1u);
  EXPECT_LT(result.zmodemSeconds[0], 5.0);
  EXPECT_EQ(ReadFileText(inbox_ + "/SENT.BIN"), bytes);
}

// A sender that asks for a session and then says nothing: rz is ended at the
// stall limit, and the run says so rather than that rz failed.
TEST_F(BareSenderTest, ASilentSenderIsReportedAsStalled) {
  LineRun run = BareSender({"/bin/sh", "-c", "printf '**\\030B00000000000000\\r\\n'; exec sleep 30"}, inbox_);
  run.stallLimitMs = 1000;
  LineResult result = RunOnLine(run);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.stalled);
  EXPECT_EQ(result.error, "a ZMODEM session stalled: rz still ran after 1 s");
}

}  // namespace
}  // namespace kvr::bench
