// The logoff countdown on a socketpair line, run on a fake clock: its ten
// steps of 999 ms, the keys that cancel or hurry it, the farewell and the
// DTR drop, each at its exact time and without waiting for them.
#include "download/logoff.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cctype>
#include <fstream>
#include <string>

#include "door/door_test_support.h"

namespace kvr {
namespace {

using testing::FakeClock;
using testing::LineFixture;
using testing::WithoutSequences;

// What the far end has been sent so far, colour and cursor sequences taken
// out; true once the door has hung up (the far end reads the end).
bool Drain(int far, std::string* shown) {
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(far, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return false;
    shown->append(buffer, static_cast<size_t>(n));
  }
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

constexpr int64_t kStepMs = 3 * kCountdownFrameMs;

TEST(LogoffCountdown, TenStepsThenTheFarewellAndTheHangUpUnlessTheCallerSaysA) {
  struct Case {
    const char* name;
    int64_t keyAtMs;    // when the caller types it; -1: before the countdown
    std::string key;    // empty: none
    int steps;          // steps run
    bool hangUp;
  };
  const Case kCases[] = {
      {"no key", 0, "", 10, true},
      {"a cancels", 1500, "a", 2, false},
      {"A typed ahead is taken at the first check", -1, "A", 1, false},
      {"! in the third step hurries", 2500, "!", 3, true},
      {"Enter is ignored", 500, "\r", 10, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LineFixture line;
    FakeClock clock;
    clock.Install(line.session);
    // As after the transfer: the carrier no longer watched.
    line.session.carrierWatch = false;
    line.session.programDir = line.ra.path() + "/";
    std::ofstream(line.ra.path() + "/GOODBYE.ANS") << "\x1b[1;33mSo long, caller!\x1b[0m\r\n";
    if (c.keyAtMs < 0) line.Send(c.key);
    else if (!c.key.empty()) clock.At(c.keyAtMs, [&line, key = c.key] { line.Send(key); });

    // The DTR drop comes 1000 ms after the last step: looked for just before
    // and just after.
    const int64_t countdownMs = c.steps * kStepMs;
    std::string raw;
    bool hungUpBefore = false, hungUpAfter = false;
    clock.At(countdownMs + 999, [&] { hungUpBefore = Drain(line.far, &raw); });
    clock.At(countdownMs + 1001, [&] { hungUpAfter = Drain(line.far, &raw); });

    LogoffCountdown(line.session, true);
    Drain(line.far, &raw);
    const std::string shown = WithoutSequences(raw);
    EXPECT_EQ(clock.now(), countdownMs + (c.hangUp ? 1000 + 1500 + 1000 : 0));
    EXPECT_EQ(shown.find("\r\nKeeping your carrier high for 10 seconds but after that...\r\n"
                         "(smash \"A\" to abort,\"!\" for logoff)  "),
              0u)
        << shown;
    EXPECT_EQ(Count(shown, "\b.\bo\bOO"), static_cast<size_t>(c.steps)) << shown;
    EXPECT_EQ(Count(shown, "So long, caller!"), c.hangUp ? 1u : 0u) << shown;
    EXPECT_FALSE(hungUpBefore);
    EXPECT_EQ(hungUpAfter, c.hangUp);
    if (!c.hangUp) {
      EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
    }
  }
}

TEST(LogoffCountdown, OffShowsNothingAndTakesNoTime) {
  LineFixture line;
  FakeClock clock;
  clock.Install(line.session);
  LogoffCountdown(line.session, false);
  EXPECT_EQ(clock.now(), 0);
  EXPECT_EQ(line.Received(), "");
}

}  // namespace
}  // namespace kvr
