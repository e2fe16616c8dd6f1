/*
 * Forwards each delivered message to the delegate's OnFileTransforMessage handler.
 */
#include "peer/call/file_transfor_channel.h"

void FileTransforChannel::Deliver(const std::string& message) {
  delegate()->OnFileTransforMessage(message);
}
