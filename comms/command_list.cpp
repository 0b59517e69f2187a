/*
 * Turns text lines into command/reply nodes, and builds the fixed logger-ID exchange with its
 * checksummed frame. Loading a file only collects its lines; the parser cleans each one before
 * looking at its first letter, so file and in-memory text follow the same rules.
 */
#include "comms/command_list.h"

#include "comms/frame_codecs.h"
#include "core/textfile.h"

namespace dh {

namespace {

constexpr size_t kMaxLine = 127;

// Cuts the line at its first non-printable character and turns "<CTRL>X" into X - 64.
std::string CleanLine(std::string line) {
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 32 || c > 126) {
      line.resize(i);
      break;
    }
  }
  size_t tag = line.find("<CTRL>");
  if (tag == std::string::npos) tag = line.find("<ctrl>");
  // A tag with no character after it stays as plain text. "T<CTRL>M" becomes T and character 13
  // (77 - 64).
  if (tag != std::string::npos && tag + 6 < line.size()) {
    const char control = char(static_cast<unsigned char>(line[tag + 6]) - 64);
    line.resize(tag);
    line.push_back(control);
  }
  return line;
}

}  // namespace

CommandList ParseLoggerIdList(const std::vector<std::string>& lines, int timeoutSeconds) {
  CommandList list;
  // Starting as true makes a reply line before the first command ignored, as is a second reply to
  // the same command.
  bool replyTaken = true;
  for (const std::string& raw : lines) {
    const std::string line = CleanLine(raw);
    if (line.empty()) continue;
    if (line[0] == 'T' || line[0] == 't') {
      list.push_back(CommandNode{line.substr(1), std::nullopt, 1, timeoutSeconds});
      replyTaken = false;
    } else if ((line[0] == 'R' || line[0] == 'r') && !replyTaken && !list.empty()) {
      // A bare "R" sets an empty reply, which differs from having none.
      list.back().reply = line.substr(1);
      replyTaken = true;
    }
  }
  return list;
}

CommandList LoadLoggerIdList(const std::string& path, int timeoutSeconds) {
  CTextFile file;
  if (!file.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kText)) return {};
  std::vector<std::string> lines;
  std::string line;
  while (file.ReadLine(line)) lines.push_back(line);
  return ParseLoggerIdList(lines, timeoutSeconds);
}

CommandList BuildIdCommandList(const std::string& identity, const std::optional<std::string>& text) {
  CommandList list;
  list.push_back(CommandNode{"\r", std::string("ID=\r"), 10, 3});
  list.push_back(CommandNode{std::string("\x1bPG1\r"), std::string("\x1b[p\r"), 2, 3});
  std::string frame;
  frame += char(kStx);
  frame += identity;
  frame += '\r';
  if (text) {
    frame += *text;
    frame += '\r';
  }
  frame += '\r';
  frame += char(kEtx);
  // The sum covers the frame from STX to ETX, modulo 4096, and goes out as three digits of four
  // bits each, highest first. Values 10 to 15 become the characters after '9': a sum of 423 (hex
  // 1A7) is sent as "1:7".
  unsigned sum = 0;
  for (unsigned char c : frame) sum += c;
  sum %= 4096;
  frame += char('0' + ((sum >> 8) & 15));
  frame += char('0' + ((sum >> 4) & 15));
  frame += char('0' + (sum & 15));
  frame += '\r';
  // The braces make a string of two characters, ACK and carriage return; parentheses would mean a
  // repeat count.
  list.push_back(CommandNode{frame, std::string{char(kAck), '\r'}, 2, 3});
  return list;
}

}  // namespace dh
