#include "door/serial.h"

#include <gtest/gtest.h>
#include <pty.h>

#include <cctype>
#include <thread>

#include "door/door_test_support.h"
#include "platform/terminal.h"

namespace kvr {
namespace {

using testing::FakeClock;
using testing::LineFixture;
using testing::WithoutSequences;

TEST(DoorReadKey, FoldsCursorSequencesFromTheLine) {
  using namespace std::string_literals;
  struct Case {
    std::string sent;
    std::vector<uint8_t> keys;
  };
  const Case kCases[] = {
      {"\x1b[A", {200}},     {"\x1b[B", {208}},       {"\x1b[D", {255}},     {"\x1bx", {'x'}},
      {"\x1b[", {'['}},      {"a\x1b", {'a', 27}},    {"\0H"s, {200}},       {"\0P"s, {208}},
      {"\0;"s, {255}},       {"\0"s, {0}},            {"\xFFz", {255, 'z'}},
  };
  for (const Case& c : kCases) {
    LineFixture line;
    line.Send(c.sent);
    for (uint8_t expected : c.keys) EXPECT_EQ(DoorReadKey(line.session), expected) << c.sent;
  }
}

// Each byte of a cursor sequence waits 25 ms for the next, counted from
// when it was taken in: a byte at 24 ms goes on with the sequence, one at
// 25 ms is a key of its own, taken by the next call.
TEST(DoorReadKey, EachByteOfACursorSequenceWaitsItsTwentyFiveMilliseconds) {
  struct Arrival {
    int64_t atMs;
    char byte;
  };
  struct Case {
    std::vector<Arrival> later;   // after an ESC waiting at 0 ms
    std::vector<uint8_t> keys;
  };
  const Case kCases[] = {
      {{{24, 'x'}}, {'x'}},
      {{{25, 'x'}}, {27, 'x'}},
      {{{40, 'A'}}, {27, 'A'}},
      {{{24, '['}, {48, 'A'}}, {200}},
      {{{24, '['}, {49, 'A'}}, {'[', 'A'}},
      {{{0, '['}, {24, 'B'}}, {208}},
      {{{25, '['}, {26, 'A'}}, {27, '[', 'A'}},
  };
  for (const Case& c : kCases) {
    LineFixture line;
    FakeClock clock;
    clock.Install(line.session);
    line.Send("\x1b");
    std::string trace;
    for (const Arrival& arrival : c.later) {
      clock.At(arrival.atMs, [&line, byte = arrival.byte] { line.Send(std::string(1, byte)); });
      trace += std::to_string(arrival.atMs) + ":" + arrival.byte + " ";
    }
    for (uint8_t expected : c.keys) EXPECT_EQ(DoorReadKey(line.session), expected) << trace;
  }
}

TEST(Carrier, AHangUpWhileAKeyIsAwaitedEndsTheProgram) {
  LineFixture line;
  line.HangUp();
  EXPECT_THROW(DoorReadKey(line.session), ProgramEnd);
  EXPECT_TRUE(line.session.local);
  EXPECT_EQ(ScreenRowText(line.session.screen, 1).substr(0, 32), "\u25A0 BUMMER! User hanged up on ya");
}

TEST(Carrier, UnwatchedOrLocalSessionsGoOnAfterAHangUp) {
  LineFixture unwatched;
  unwatched.session.carrierWatch = false;
  unwatched.HangUp();
  EXPECT_NO_THROW(RemoteWrite(unwatched.session, "x"));
  EXPECT_NO_THROW(DoorFlush(unwatched.session));
  EXPECT_FALSE(CarrierPresent(unwatched.session));
  // DoorKeyPressed notices the lost carrier whatever carrierWatch says.
  EXPECT_THROW(DoorKeyPressed(unwatched.session), ProgramEnd);
  EXPECT_EQ(ScreenRowText(unwatched.session.screen, 1).substr(0, 18), "\u25A0 CARRIER LOST! ");
  EXPECT_EQ(unwatched.session.screen.beeps, 1);

  LineFixture local;
  local.session.local = true;
  local.HangUp();
  EXPECT_NO_THROW(CheckCarrier(local.session));
  EXPECT_FALSE(DoorKeyPressed(local.session));
}

TEST(Carrier, NothingIsSentWhileLocal) {
  LineFixture line;
  line.session.local = true;
  RemoteWrite(line.session, "hidden");
  DoorFlush(line.session);
  EXPECT_EQ(line.Received(), "");
}

TEST(IdleLimit, SettingDeadlineAndSleep) {
  struct Setting {
    const char* text;
    int64_t limitMs;
  };
  constexpr Setting kSettings[] = {
      {nullptr, kDefaultIdleLimitMs}, {"", kDefaultIdleLimitMs},   {"0", 0},
      {"1", 1000},                    {"300", 300000},             {"007", 7000},
      {"999999999", 999999999000},    {"1000000000", kDefaultIdleLimitMs},
      {"-5", kDefaultIdleLimitMs},    {" 5", kDefaultIdleLimitMs}, {"5s", kDefaultIdleLimitMs},
  };
  for (const Setting& setting : kSettings)
    EXPECT_EQ(IdleLimitFromText(setting.text), setting.limitMs) << (setting.text ? setting.text : "unset");

  // A wait begun at 10,000 ms with a limit of 1000 ms: still waiting at
  // 10,999 and woken for exactly 11,000, when the limit is reached.
  const int64_t deadline = IdleDeadline(10000, 1000);
  EXPECT_EQ(deadline, 11000);
  EXPECT_FALSE(IdleLimitReached(deadline, 10999));
  EXPECT_TRUE(IdleLimitReached(deadline, 11000));
  EXPECT_EQ(IdleDeadline(10000, 0), -1);
  EXPECT_FALSE(IdleLimitReached(-1, INT64_MAX));
  struct Sleep {
    int64_t now;
    int64_t idleDeadline;
    int64_t keyDeadline;
    int sleepMs;
  };
  constexpr Sleep kSleeps[] = {
      {10000, -1, -1, 100},    {10950, 11000, -1, 50},   {10999, 11000, -1, 1},  {11000, 11000, -1, 0},
      {12000, 11000, -1, 0},   {10000, 11000, 10025, 25}, {10990, 11000, 11020, 10}, {10000, -1, 9990, 0},
  };
  for (const Sleep& sleep : kSleeps)
    EXPECT_EQ(KeyWaitSleepMs(sleep.now, sleep.idleDeadline, sleep.keyDeadline), sleep.sleepMs) << sleep.now;
}

// A caller who sends nothing for the limit is told so and hung up, and the
// run ends as after a hang-up; with the carrier watch off the wait gives
// Enter instead; a key before the limit is a key. On a fake clock, exactly
// at the edge: 1 ms before the limit nothing has been sent and the line is
// up, at the limit the notice and the hang-up, DTR down for 1.5 s.
TEST(IdleLimit, ASilentCallerIsHungUp) {
  constexpr int64_t kLimitMs = 1000;
  constexpr int64_t kDtrDownMs = 1500;
  // What the far end has at the clock's `ms`: the bytes, and whether the
  // door has hung up (the far end reads the end).
  struct Seen {
    std::string bytes;
    bool hungUp = false;
  };
  auto look = [](LineFixture& line, FakeClock& clock, int64_t ms, Seen* seen) {
    clock.At(ms, [&line, seen] {
      char buffer[4096];
      for (ssize_t n; (n = recv(line.far, buffer, sizeof buffer, MSG_DONTWAIT)) != 0;) {
        if (n < 0) return;
        seen->bytes.append(buffer, static_cast<size_t>(n));
      }
      seen->hungUp = true;
    });
  };

  LineFixture watched;
  FakeClock clock;
  clock.Install(watched.session);
  watched.session.idleLimitMs = kLimitMs;
  Seen before, after;
  look(watched, clock, kLimitMs - 1, &before);
  look(watched, clock, kLimitMs + 1, &after);
  EXPECT_THROW(DoorReadKey(watched.session), ProgramEnd);
  EXPECT_EQ(before.bytes, "");
  EXPECT_FALSE(before.hungUp) << "hung up before the limit";
  EXPECT_EQ(WithoutSequences(after.bytes), "\r\nInactivity time-out: hanging up...\r\n");
  EXPECT_TRUE(after.hungUp) << "the line is not hung up";
  EXPECT_EQ(clock.now(), kLimitMs + kDtrDownMs);
  EXPECT_TRUE(watched.session.local);

  LineFixture unwatched;
  FakeClock unwatchedClock;
  unwatchedClock.Install(unwatched.session);
  unwatched.session.idleLimitMs = kLimitMs;
  unwatched.session.carrierWatch = false;
  EXPECT_EQ(DoorReadKey(unwatched.session), kKeyEnter);
  EXPECT_EQ(unwatchedClock.now(), kLimitMs + kDtrDownMs);
  EXPECT_FALSE(CarrierPresent(unwatched.session));
  EXPECT_EQ(DoorReadKey(unwatched.session), kKeyEnter);

  // A key 1 ms before the limit is a key, and the caller stays.
  LineFixture typing;
  FakeClock typingClock;
  typingClock.Install(typing.session);
  typing.session.idleLimitMs = kLimitMs;
  typingClock.At(kLimitMs - 1, [&typing] { typing.Send("k"); });
  EXPECT_EQ(DoorReadKey(typing.session), 'k');
  EXPECT_EQ(typingClock.now(), kLimitMs - 1);
  EXPECT_TRUE(CarrierPresent(typing.session));
  EXPECT_EQ(typing.Received(0), "");
}

// The sysop's keyboard: a pty whose slave is the local terminal.
struct LocalKeyboard {
  int master = -1;
  int slave = -1;
  LocalKeyboard(DoorSession& session) {
    char name[256];
    openpty(&master, &slave, name, nullptr, nullptr);
    TerminalOpen(&session.terminal, ConsoleSetting{name, "xterm"}, false);
  }
  ~LocalKeyboard() {
    close(master);
    close(slave);
  }
  void Type(const std::string& keys) { (void)!write(master, keys.data(), keys.size()); }
};

TEST(DoorReadKey, LocalKeysFoldAndWinOverTheLine) {
  LineFixture line;
  LocalKeyboard keyboard(line.session);
  ASSERT_GE(line.session.terminal.fd, 0);
  keyboard.Type("\x1b[B");
  EXPECT_EQ(DoorReadKey(line.session), 208);
  keyboard.Type("\x1bOP");
  EXPECT_EQ(DoorReadKey(line.session), 255);
  line.Send("r");
  keyboard.Type("l");
  SleepMs(20);
  EXPECT_EQ(DoorReadKey(line.session), 'l');
  EXPECT_EQ(DoorReadKey(line.session), 'r');
  TerminalClose(&line.session.terminal);
}

// A key on the sysop's keyboard is activity too; a local run never times out.
TEST(IdleLimit, LocalKeysCountAndALocalRunHasNoLimit) {
  LineFixture line;
  LocalKeyboard keyboard(line.session);
  ASSERT_GE(line.session.terminal.fd, 0);
  line.session.idleLimitMs = 1000;
  std::thread local([&] {
    SleepMs(100);
    keyboard.Type("l");
  });
  EXPECT_EQ(DoorReadKey(line.session), 'l');
  local.join();

  line.session.local = true;
  line.session.idleLimitMs = 100;
  std::thread late([&] {
    SleepMs(400);
    keyboard.Type("m");
  });
  EXPECT_EQ(DoorReadKey(line.session), 'm');
  late.join();
  TerminalClose(&line.session.terminal);
}

}  // namespace
}  // namespace kvr
