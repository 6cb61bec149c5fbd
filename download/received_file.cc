// Received files of a download session; see received_file.h. They are
// entered in the upload directory in the download door's form by the upload
// processing shared with the upload door.
#include "download/received_file.h"

#include "download/selection.h"
#include "upload/received.h"

namespace kvr {

void SettleReceivedFile(DownloadState& state, const LoggedFile& file) {
  SettleReceivedDownload(state.session, state.config, file.path, file.name, &state.receivedTotal);
}

}  // namespace kvr
