/*
 * Builds the engine's command line in two stages. BuildEngineCommandLine first formats every
 * keyword argument into its own local buffer, with AppendQuoted and AppendNumber adding each
 * quoted argument through one final append. It then decides whether the user's tail, already in
 * the caller's buffer, can stay in front of them. The keywords always come last and are never
 * shortened; when room runs out, the tail is what is dropped.
 */
#include "command_line.h"
#include "text.h"

namespace zu {

static const char kOffsetKeyword[] = "__ZUAOFF:";
static const char kPathKeyword[] = " \"__ZUAFN:";
static const char kTypeKeyword[] = " \"__ZUCT:";
static const char kTotalKeyword[] = " \"__ZUTSS:";
static const char kSidKeyword[] = " \"__ZUSID:";
static const char kQuote[] = "\"";

// The sum wraps to its low 32 bits: a dataOffset of 0xFFFFFFF0 plus an engineSize of 0x20 gives
// 0x10.
unsigned ArchiveOffset(unsigned long long dataOffset, unsigned long long engineSize) {
  return (unsigned)(dataOffset + engineSize);
}

// Appends one quoted argument (keyword with its leading blank, value, closing quote)
// whole or not at all.
static bool AppendQuoted(char* text, const char* keyword, const char* value) {
  // The argument is staged in arg, so text only receives it in the last append of the chain; a
  // value too long for arg ends the chain before text is touched.
  char arg[kCommandLineCap] = {0};
  return TextCopy(arg, sizeof arg, keyword) && TextAppend(arg, sizeof arg, value) &&
         TextAppend(arg, sizeof arg, kQuote) && TextAppend(text, kCommandLineCap, arg);
}

static bool AppendNumber(char* text, const char* keyword, unsigned long long v) {
  // 21 bytes hold the 20 digits of the largest unsigned long long plus the terminator.
  char digits[21];
  FormatDecimal(digits, v);
  return AppendQuoted(text, keyword, digits);
}

bool BuildEngineCommandLine(char* commandLine, const EngineArguments& args) {
  // The keywords are built apart from commandLine, so their full length is known before the tail's
  // fate is decided.
  char keywords[kCommandLineCap] = {0};
  char digits[21];
  // The offset argument is first, unquoted and has no leading blank.
  FormatDecimal(digits, ArchiveOffset(args.dataOffset, args.engineSize));
  TextCopy(keywords, sizeof keywords, kOffsetKeyword);
  TextAppend(keywords, sizeof keywords, digits);
  AppendQuoted(keywords, kPathKeyword, args.modulePath);
  AppendNumber(keywords, kTypeKeyword, args.compressionType);
  AppendNumber(keywords, kTotalKeyword, args.totalSize);
  // The SID argument is tried last, so only it can be the one left out when the buffer is nearly
  // full.
  if (args.sid) AppendQuoted(keywords, kSidKeyword, args.sid);

  // A buffer with no terminator within 2048 bytes fails the tail < kCommandLineCap test below, so
  // its tail is dropped.
  unsigned tail = TextLength(commandLine, kCommandLineCap);
  // With a 1000-character tail and 500 keyword characters, need is 1000 + 1 + 500 = 1501, which is
  // below 2048, so the tail is kept; a 1600-character tail gives 2101, and it is dropped.
  unsigned need = tail + (tail ? 1 : 0) + TextLength(keywords, sizeof keywords);
  bool keepTail = tail < kCommandLineCap && need < kCommandLineCap;
  // Clearing the first byte empties the buffer, so the blank is skipped and the keywords start at
  // offset 0.
  if (!keepTail) commandLine[0] = 0;
  if (commandLine[0]) TextAppend(commandLine, kCommandLineCap, " ");
  TextAppend(commandLine, kCommandLineCap, keywords);
  return keepTail;
}

} // namespace zu
