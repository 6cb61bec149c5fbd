// What lrzsz writes to its standard error, as the protocol front end reads
// it to learn each file's fate: the input, cut in two anywhere (at its first
// byte's value), through FeedSzReport and FeedRzReport and their finish. The
// names in rz's report come from the caller's side of the line.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/protocol_front_end.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr;
  if (size == 0) return 0;
  std::string_view text = fuzz::AsText(data + 1, size - 1);
  size_t cut = std::min<size_t>(data[0], text.size());

  SzReport sent = NewSzReport({"/d/a", "/d/b", "/e/big", "/d/never"});
  FeedSzReport(&sent, text.substr(0, cut));
  FeedSzReport(&sent, text.substr(cut));
  FinishSzReport(&sent);
  fuzz::Check(sent.files.size() == sent.arguments.size(), "a send report lost or made up a file");
  fuzz::Check(sent.current >= -1 && sent.current < static_cast<int>(sent.files.size()), "the file under way is none");

  RzReport received;
  FeedRzReport(&received, text.substr(0, cut));
  FeedRzReport(&received, text.substr(cut));
  FinishRzReport(&received);
  for (const ReceiveProgress& file : received.files) {
    IsPlainReceivedName(file.name);
    fuzz::Check(!file.complete || file.bytes >= 0, "a complete file of negative size");
  }
  IsLrzszProgressLine(text);
  return 0;
}
