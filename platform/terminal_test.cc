// Tests of the sysop's terminal over a real pseudo-terminal: what the
// renderer sends is played into libvterm and the emulated screen is compared
// with the grid; keys are typed on the master side.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Written after an action's output so the reader knows it has it all (the
// pty delivers to the master asynchronously).
constexpr std::string_view kEndMarker = "\x1b_kvr-end\x1b\\";

std::string Utf8(uint32_t codePoint) {
  std::string out;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

bool WriteAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class TerminalTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
    console_ = ConsoleSetting{name, "xterm"};

    vt_ = vterm_new(kScreenRows, kScreenColumns);
    vterm_set_utf8(vt_, 1);
    vtScreen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<TerminalTest*>(user)->cursorVisible_ = value->boolean;
      return 1;
    };
    callbacks_.bell = [](void* user) {
      ++static_cast<TerminalTest*>(user)->bells_;
      return 1;
    };
    callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
      ++static_cast<TerminalTest*>(user)->linesScrolledOff_;
      return 1;
    };
    vterm_screen_set_callbacks(vtScreen_, &callbacks_, this);
    vterm_screen_reset(vtScreen_, 1);
  }

  void TearDown() override {
    TerminalClose(&terminal_);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    vterm_free(vt_);
  }

  // Runs `action` while draining the master (a full repaint is more than the
  // pty holds) and returns what the terminal was sent.
  std::string Capture(const std::function<void()>& action) {
    std::thread worker([&] {
      action();
      WriteAllTo(slave_, kEndMarker);
    });
    std::string out;
    while (!out.ends_with(kEndMarker)) {
      pollfd polled{master_, POLLIN, 0};
      if (poll(&polled, 1, 10000) <= 0) break;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    worker.join();
    EXPECT_TRUE(out.ends_with(kEndMarker));
    if (out.ends_with(kEndMarker)) out.resize(out.size() - kEndMarker.size());
    return out;
  }

  std::string Render(const Screen& screen) {
    std::string sent = Capture([&] { TerminalRender(&terminal_, screen); });
    vterm_input_write(vt_, sent.data(), sent.size());
    return sent;
  }

  // Compares every cell the emulator shows with the grid: bright
  // foregrounds as bold, or as colours 8 to 15 on a 16-colour terminal; on
  // a terminal that would scroll, the bottom right cell stays blank.
  enum class Bright { kBold, kColour };
  enum class LastCell { kDrawn, kBlank };
  void ExpectShows(const Screen& screen, Bright bright = Bright::kBold,
                   LastCell lastCell = LastCell::kDrawn) {
    int mismatches = 0;
    for (int row = 1; row <= kScreenRows && mismatches < 5; ++row) {
      for (int col = 1; col <= kScreenColumns && mismatches < 5; ++col) {
        const Cell& cell = CellAt(screen, col, row);
        VTermScreenCell shown{};
        vterm_screen_get_cell(vtScreen_, VTermPos{row - 1, col - 1}, &shown);
        std::string glyph = shown.chars[0] == 0 ? " " : Utf8(shown.chars[0]);
        if (row == kScreenRows && col == kScreenColumns && lastCell == LastCell::kBlank) {
          EXPECT_EQ(glyph, " ");   // in the terminal's own colours
          continue;
        }
        int foreground = cell.attr & 0x0F;
        bool fgIndexed = VTERM_COLOR_IS_INDEXED(&shown.fg), bgIndexed = VTERM_COLOR_IS_INDEXED(&shown.bg);
        bool boldWanted = bright == Bright::kBold && foreground >= 8;
        int fgWanted = kPcToAnsi[foreground & 7] + (bright == Bright::kColour && foreground >= 8 ? 8 : 0);
        int bgWanted = kPcToAnsi[(cell.attr >> 4) & 7];
        bool same = glyph == Cp437ToUtf8(cell.ch) && fgIndexed && bgIndexed &&
                    shown.fg.indexed.idx == fgWanted && shown.bg.indexed.idx == bgWanted &&
                    (shown.attrs.bold != 0) == boldWanted &&
                    (shown.attrs.blink != 0) == ((cell.attr & 0x80) != 0);
        if (!same) {
          ++mismatches;
          ADD_FAILURE() << "cell " << col << "," << row << ": wanted " << Cp437ToUtf8(cell.ch) << " attr "
                        << int{cell.attr} << ", shows " << glyph << " fg "
                        << (fgIndexed ? int{shown.fg.indexed.idx} : -1) << " bg "
                        << (bgIndexed ? int{shown.bg.indexed.idx} : -1) << " bold " << shown.attrs.bold
                        << " blink " << shown.attrs.blink;
        }
      }
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    EXPECT_EQ(cursor.row + 1, screen.cursorRow);
    EXPECT_EQ(cursor.col + 1, screen.cursorCol);
    EXPECT_EQ(cursorVisible_, screen.cursorVisible);
    EXPECT_EQ(linesScrolledOff_, 0);
  }

  termios SlaveSettings() {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings;
  }

  void Type(std::string_view keys) { ASSERT_TRUE(WriteAllTo(master_, keys)); }

  int master_ = -1, slave_ = -1;
  std::string slavePath_;
  ConsoleSetting console_;   // the pty as KVR_CONSOLE, TERM=xterm unless a test says otherwise
  VTerm* vt_ = nullptr;
  VTermScreen* vtScreen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursorVisible_ = true;
  int bells_ = 0;
  int linesScrolledOff_ = 0;
  Terminal terminal_;
};

// Every byte value, and colours changing from cell to cell, the bottom
// right cell included.
Screen BusyScreen() {
  Screen screen;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenColumns; ++col) {
      int i = (row - 1) * kScreenColumns + (col - 1);
      uint8_t attr = static_cast<uint8_t>(((i / 7) % 8) << 4 | (i % 16) | (row % 5 == 0 ? 0x80 : 0));
      CellAt(screen, col, row) = Cell{static_cast<uint8_t>(i % 256), attr};
    }
  }
  screen.cursorCol = 10;
  screen.cursorRow = 12;
  screen.cursorVisible = false;
  return screen;
}

TEST_F(TerminalTest, OpensOnlyARealTerminal) {
  struct Case {
    const char* console;   // null: unset
    bool lineOnStdio;
  };
  const Case kCases[] = {{"none", false}, {"/dev/null", false}, {"/nonexistent/tty", false}, {nullptr, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.console ? c.console : "(unset)");
    ConsoleSetting setting{std::nullopt, "xterm"};
    if (c.console != nullptr) setting.device = c.console;
    Terminal terminal;
    EXPECT_FALSE(TerminalOpen(&terminal, setting, c.lineOnStdio));
    EXPECT_EQ(terminal.fd, -1);
    EXPECT_EQ(TerminalReadKey(&terminal), std::nullopt);
    TerminalRender(&terminal, Screen{});
    TerminalClose(&terminal);
  }
}

// A terminal that cannot show the 80x25 screen is refused with the reason
// and left in its own mode; a size of 0x0 (unknown) is taken as fit.
TEST_F(TerminalTest, RefusesATerminalThatCannotShowTheScreen) {
  struct Case {
    unsigned short columns, rows;
    const char* term;
    std::string reason;   // empty: opened
  };
  const Case kCases[] = {
      {60, 20, "xterm", "the terminal is 60x20, smaller than 80x25"},
      {80, 24, "xterm", "the terminal is 80x24, smaller than 80x25"},
      {80, 25, "dumb", "TERM=dumb has no cursor addressing in terminfo"},
      {132, 50, "xterm", ""},
      {0, 0, "xterm", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " " + c.term);
    winsize size{};
    size.ws_col = c.columns;
    size.ws_row = c.rows;
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    console_.term = c.term;
    termios before = SlaveSettings();
    Terminal terminal;
    EXPECT_EQ(TerminalOpen(&terminal, console_, false), c.reason.empty());
    EXPECT_EQ(terminal.unfitReason, c.reason);
    if (!c.reason.empty()) {
      EXPECT_EQ(SlaveSettings().c_lflag, before.c_lflag);
    }
    Capture([&] { TerminalClose(&terminal); });
  }
}

TEST_F(TerminalTest, RawWhileOpenAndPutBackOnClose) {
  termios before = SlaveSettings();
  ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
  EXPECT_EQ(terminal_.termName, "xterm");
  termios raw = SlaveSettings();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);

  std::string sent = Capture([&] { TerminalClose(&terminal_); });
  EXPECT_EQ(terminal_.fd, -1);
  EXPECT_TRUE(sent.ends_with("\x1b[25;1H\r\n")) << testing::PrintToString(sent);
  EXPECT_NE(sent.find("\x1b[?25h"), std::string::npos);
  termios after = SlaveSettings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST_F(TerminalTest, RenderShowsGlyphsAndColours) {
  ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
  Screen screen = BusyScreen();
  Render(screen);
  ExpectShows(screen);
}

TEST_F(TerminalTest, RenderFollowsTheTerminalType) {
  struct Case {
    const char* term;
    Bright bright;
    LastCell lastCell;
    bool canHideCursor;
  };
  constexpr Case kCases[] = {
      {"xterm-256color", Bright::kColour, LastCell::kDrawn, true},
      {"ansi", Bright::kBold, LastCell::kBlank, false},   // auto margins without the glitch
      {"linux", Bright::kBold, LastCell::kDrawn, true},
      {"no-such-terminal", Bright::kBold, LastCell::kDrawn, true},   // as xterm
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.term);
    console_.term = c.term;
    vterm_screen_reset(vtScreen_, 1);
    cursorVisible_ = true;
    ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
    Screen screen = BusyScreen();
    screen.cursorVisible = !c.canHideCursor;
    Render(screen);
    ExpectShows(screen, c.bright, c.lastCell);
    Capture([&] { TerminalClose(&terminal_); });
  }
}

TEST_F(TerminalTest, LaterRendersSendOnlyWhatChanged) {
  ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
  Screen screen = BusyScreen();
  Render(screen);

  EXPECT_EQ(Render(screen), "");

  ScreenPutCells(&screen, 40, 12, 0x4E, "\xfe");
  std::string sent = Render(screen);
  EXPECT_LT(sent.size(), 64u) << testing::PrintToString(sent);
  EXPECT_EQ(sent.find("\x1b[H\x1b[2J"), std::string::npos);
  ExpectShows(screen);

  screen.cursorCol = 1;
  screen.cursorRow = 25;
  screen.cursorVisible = true;
  ScreenWrite(&screen, "\a");
  sent = Render(screen);
  EXPECT_LT(sent.size(), 24u) << testing::PrintToString(sent);
  ExpectShows(screen);
  EXPECT_EQ(bells_, 1);
  Render(screen);
  EXPECT_EQ(bells_, 1);
}

TEST_F(TerminalTest, SuspendHandsTheTerminalBackAndResumeRepaints) {
  termios before = SlaveSettings();
  ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
  Screen screen = BusyScreen();
  Render(screen);

  Capture([&] { TerminalSuspend(&terminal_); });
  EXPECT_EQ(SlaveSettings().c_lflag, before.c_lflag);
  ScreenPutCells(&screen, 1, 1, 0x07, "x");
  EXPECT_EQ(Render(screen), "");   // the child has the screen
  Type("q");
  EXPECT_EQ(TerminalReadKey(&terminal_), std::nullopt);   // nor are its keys ours
  // A child sharing the open terminal makes it blocking (a line taken over
  // on the console is released so): reading to the end must not wait.
  int flags = fcntl(terminal_.fd, F_GETFL);
  ASSERT_EQ(fcntl(terminal_.fd, F_SETFL, flags & ~O_NONBLOCK), 0);

  TerminalResume(&terminal_);
  ASSERT_NE(fcntl(terminal_.fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(SlaveSettings().c_lflag & ICANON, 0u);
  // The child's output is on the emulated screen now.
  vterm_input_write(vt_, "\x1b[H\x1b[2Jchild", 12);
  std::string sent = Render(screen);
  EXPECT_NE(sent.find("\x1b[H\x1b[2J"), std::string::npos);
  ExpectShows(screen);
  EXPECT_EQ(TerminalReadKey(&terminal_), 'q');
  EXPECT_FALSE(TerminalKeyReady(&terminal_));
}

TEST_F(TerminalTest, TypedKeysAreDecoded) {
  ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
  EXPECT_FALSE(TerminalKeyReady(&terminal_));
  Type("\x1b[Ax\x7f\x1bOP");
  const int kExpected[] = {0, 72, 'x', 8, 0, 59};
  for (int key : kExpected) EXPECT_EQ(TerminalReadKey(&terminal_), key);
  EXPECT_FALSE(TerminalKeyReady(&terminal_));

  // A lone ESC comes out once its time-out has passed.
  Type("\x1b");
  EXPECT_EQ(TerminalReadKey(&terminal_), 27);
}

// The key stamps' clock in the next test, moved by hand.
std::atomic<int64_t> gFakeNowMs{0};
int64_t FakeNow() { return gFakeNowMs.load(); }

// Keys typed while the program was busy are taken in when the next render
// starts, not by the key wait after it: the ESC time-out counts from then,
// to the millisecond, however long the render took.
TEST_F(TerminalTest, KeysTypedBeforeASlowRenderKeepTheirTime) {
  struct Case {
    std::string_view typed;
    int64_t renderMs;          // how long the render took
    std::vector<int> keys;     // ready at the key wait after it
  };
  const Case kCases[] = {
      {"\x1b", 49, {}},
      {"\x1b", 50, {27}},
      {"\x1b[B", 200, {0, 80}},
      {"x\x1b", 150, {'x', 27}},
  };
  ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
  terminal_.clock = FakeNow;
  Screen screen;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)) + " after " + std::to_string(c.renderMs));
    gFakeNowMs = 1000;
    Type(c.typed);
    pollfd typed{slave_, POLLIN, 0};   // polling takes nothing from the terminal's input
    ASSERT_EQ(poll(&typed, 1, 5000), 1);
    ++CellAt(screen, 1, 1).ch;
    Render(screen);
    gFakeNowMs = 1000 + c.renderMs;
    std::vector<int> keys;
    while (TerminalKeyReady(&terminal_)) keys.push_back(*TerminalReadKey(&terminal_));
    EXPECT_EQ(keys, c.keys);
    gFakeNowMs = 5000;   // what is left comes out before the next case
    while (TerminalKeyReady(&terminal_)) TerminalReadKey(&terminal_);
  }
}

TEST_F(TerminalTest, HangUpEndsTheKeys) {
  ASSERT_TRUE(TerminalOpen(&terminal_, console_, false));
  close(master_);
  master_ = -1;
  EXPECT_EQ(TerminalReadKey(&terminal_), std::nullopt);
  EXPECT_TRUE(terminal_.hungUp);
  TerminalRender(&terminal_, Screen{});
}

}  // namespace
}  // namespace kvr
