// Message sources: message files fetched from FTP sites or dropped into a folder, handed
// to the message stores and parsers. What is read from a file name and the size guard live
// here; the sources themselves run for a port's comms channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>

#include "comms/channel_surface.h"
#include "messages/ftp_site_record.h"
#include "messages/message_steps.h"

namespace dh {

// Nothing larger is read as a message text, nor taken from an FTP site.
constexpr int64_t kMaxMessageTextBytes = 1 << 20;
constexpr int64_t kMaxMessageFileBytes = 25'000'000;

// What a message file's name says: the time after its first '_' as YYMMDDhhmmss (followed
// by at least three more characters), and whether it holds GPRS data texts (a name that
// begins with "FTP2" or "SECFTP2", in any case).
struct MessageFileName {
  std::array<uint8_t, 6> time{};  // year (two digits), month, day, hour, minute, second
  bool gprs = false;
};
// Nothing when the name carries no time, or a time that is not one: twelve digits, each
// number in its range.
std::optional<MessageFileName> ReadMessageFileName(const std::string& name);

// True when a file is found at the path and its size is above 25,000,000 bytes.
bool IsFileTooLarge(const std::string& path);

// The parsers a message text goes to (the message texts' own code plugs them in); each gives
// non-zero when it took the message. The message texts' parsers unless others are set;
// unset ones take nothing. Setting them gives back the ones they replace.
struct MessageTextParsers {
  using Parser = std::function<int(ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>& time)>;
  Parser gprs;   // GPRS data texts
  Parser data;   // "**DATA**" texts
  Parser alarm;  // "**ALARM**" texts, any form
};
MessageTextParsers SetMessageTextParsers(MessageTextParsers parsers);

// Event-log lines of the message side (the shell installs the event log's writer).
using MessageEventLogWriter = std::function<void(int portIndex, int kind, const std::string& text)>;
void SetMessageEventLogWriter(MessageEventLogWriter writer);
void WriteMessageEventLine(int portIndex, int kind, const std::string& text);
// The event-log kinds of the message side's own notes (the event log's kinds 16 and 17).
constexpr int kEventKindSourceNote = 16;     // what the operator must know of a message source
constexpr int kEventKindSmsLeftOnModem = 17;  // a modem entry left on the modem, and why

// Reads one message text file and stores its message: the parser's result, 0 when the name
// carries no time, the file cannot be read, or it is larger than a message text may be.
int ImportMessageFile(ICommsChannel& channel, const std::string& name, const std::string& path);
// Imports every "*.txt" of the port's import folder; a file goes once the stores that took
// it are on the disk. done comes when the run has ended (the syncs and the deletes go on
// beside the window thread; a file that cannot be deleted is reported, and its message is
// found in the stores when it is taken again).
// The most files a slice of a folder import takes before the window loop runs again: 256
// (tests set fewer). The one it replaces.
constexpr int kImportSliceFiles = 256;
int SetImportSliceFiles(int files);
void ImportMessageFolder(ICommsChannel& channel, MessageSteps::StepDone done);
// The most records a slice of an FTP site's SMS import takes before the window loop runs
// again: 2,048 (tests set fewer). The one it replaces.
constexpr int kImportSliceRecords = 2048;
int SetImportSliceRecords(int records);
// The name of a site's own folder among the local copies of its fetched files: one per
// host, port, user name and remote folder, no password in it; cut short (its digest kept)
// where a long host and folder would make it longer than a name may be. The fetches claim
// the folder and keep their marks in it.
std::string SiteFolderName(const FtpSiteRecord& site);
// Fetch the port's FTP site's message files and store their messages; a file leaves the
// site once the stores that took it are on the disk. The session's exchanges and the syncs
// go on beside the window thread (the port's BesideWork); done comes when the run has
// ended. A site that cannot be reached is event 84.
void DownloadGprsFilesFromFtp(ICommsChannel& channel, MessageSteps::StepDone done);
void DownloadSmsFilesFromFtp(ICommsChannel& channel, MessageSteps::StepDone done);

}  // namespace dh
