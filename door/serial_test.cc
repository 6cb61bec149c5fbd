#include "door/serial.h"

#include <gtest/gtest.h>
#include <pty.h>

#include <thread>

#include "door/door_test_support.h"
#include "platform/terminal.h"

namespace kvr {
namespace {

using testing::LineFixture;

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

TEST(DoorReadKey, AnEscapeWithTheRestTooLateIsEscape) {
  LineFixture line;
  line.Send("\x1b");
  std::thread late([&] {
    SleepMs(40);
    line.Send("A");
  });
  EXPECT_EQ(DoorReadKey(line.session), 27);
  EXPECT_EQ(DoorReadKey(line.session), 'A');
  late.join();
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

// The sysop's keyboard: a pty whose slave is the local terminal.
struct LocalKeyboard {
  int master = -1;
  int slave = -1;
  LocalKeyboard(DoorSession& session) {
    char name[256];
    openpty(&master, &slave, name, nullptr, nullptr);
    setenv("KVR_CONSOLE", name, 1);
    setenv("TERM", "xterm", 1);
    TerminalOpen(&session.terminal, false);
  }
  ~LocalKeyboard() {
    close(master);
    close(slave);
    unsetenv("KVR_CONSOLE");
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

}  // namespace
}  // namespace kvr
