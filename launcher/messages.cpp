/*
 * Holds the failure texts that Fail copies into the error buffer.
 */
#include "messages.h"

namespace zu {

const char kErrorCaption[] = "Launcher Error";
const char kMsgCannotOpenSelf[] = "Unable to open archive file";
const char kMsgNoScanBuffer[] = "Unable to allocate memory buffer";
const char kMsgNoMarker[] = "Could not find data segment";
// These four texts name the header fields in the order they are read, so the first field that is
// missing picks the message.
const char kMsgNoIndicator[] = "Could not find multi-segment indicator";
const char kMsgNoCompressionType[] = "Could not find compression type indicator";
const char kMsgNoTotalSize[] = "Could not find total size indicator";
const char kMsgNoEngineSize[] = "Could not find setup size";
const char kMsgCannotReadEngine[] = "Failed to read setup engine";
const char kMsgCannotCreateEngine[] = "Unable to open setup file";
const char kMsgCannotWriteEngine[] = "Unable to write setup file";
const char kMsgCannotStartEngine[] = "Could not start the setup";
// The text points the user to the /T switch for choosing a folder.
const char kMsgNoTempFolder[] =
    "Could not determine a temp directory name.  Try running setup.exe /T:<Path>";
const char kMsgNoFreeSpace[] = "You must have at least 2MB of free space on your TEMP drive!";

} // namespace zu
