// The launcher's own failure texts, shown under the caption kErrorCaption.
#pragma once

namespace zu {

extern const char kErrorCaption[];
extern const char kMsgCannotOpenSelf[];
extern const char kMsgNoScanBuffer[];
extern const char kMsgNoMarker[];
extern const char kMsgNoIndicator[];
extern const char kMsgNoCompressionType[];
extern const char kMsgNoTotalSize[];
extern const char kMsgNoEngineSize[];
extern const char kMsgCannotReadEngine[];
extern const char kMsgCannotCreateEngine[];
extern const char kMsgCannotWriteEngine[];
extern const char kMsgCannotStartEngine[];
extern const char kMsgNoTempFolder[];
extern const char kMsgNoFreeSpace[];

} // namespace zu
