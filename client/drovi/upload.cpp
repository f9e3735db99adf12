#include "client/drovi/upload.h"

#include "client/drovi/mainwindow.h"

namespace drovi {

UploadCommand::UploadCommand(TfmIndex& window) : window_(window) {}

void UploadCommand::btnUploadClick() {}

void UploadCommand::WMUploadDone(intptr_t index) {}

}  // namespace drovi
