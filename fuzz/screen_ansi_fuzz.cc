// The local screen's ANSI interpreter (ScreenConsoleWrite), as DoorShowFile
// feeds it a display file: in two pieces, so a sequence may be cut between
// them, and at times inside a window. The cursor must stay in the window.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/screen.h"

namespace {

void CheckCursor(const kvr::Screen& screen) {
  const kvr::ScreenWindow& w = screen.window;
  kvr::fuzz::Check(screen.cursorCol >= w.left && screen.cursorCol <= w.right && screen.cursorRow >= w.top &&
                       screen.cursorRow <= w.bottom,
                   "the cursor left the window");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  // The window and the cut come from the input's last bytes, so a display
  // file seeds the corpus as it is.
  FuzzedDataProvider provider(data, size);
  Screen screen;
  if (provider.ConsumeBool()) {
    ScreenWindow window;
    window.left = provider.ConsumeIntegralInRange(0, kScreenColumns + 1);
    window.top = provider.ConsumeIntegralInRange(0, kScreenRows + 1);
    window.right = provider.ConsumeIntegralInRange(0, kScreenColumns + 1);
    window.bottom = provider.ConsumeIntegralInRange(0, kScreenRows + 1);
    ScreenSetWindow(&screen, window);
  }
  size_t cut = provider.ConsumeIntegral<uint16_t>();
  std::string text = provider.ConsumeRemainingBytesAsString();
  cut = std::min(cut, text.size());
  ScreenConsoleWrite(&screen, std::string_view(text).substr(0, cut));
  CheckCursor(screen);
  ScreenConsoleWrite(&screen, std::string_view(text).substr(cut));
  CheckCursor(screen);
  ScreenDumpText(screen);
  return 0;
}
