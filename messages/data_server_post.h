// Forwarding received messages of a posting GSM port (job type 20): every message becomes a
// one-line text file in the export folder of the port's FTP site and of its data server;
// after the processing the files are uploaded and posted, and what was delivered is deleted.
#pragma once

#include <functional>
#include <string>

#include "messages/sms_record.h"

namespace dh {

class ICommsChannel;
class FtpSiteRecord;
struct MessageSteps;

// The event of the current call when a site or the server could not be reached.
constexpr int kEventPostFailed = 92;

// The folders the message files wait in: the site's folder (empty when the host is empty
// or the folder would not lie under the program folder), and "<program folder>/<the
// address's folder name>" (AddressFolderName: one per address and user name, whatever the
// password, no login in it).
std::string GetFtpSiteFolder(const std::string& host, const std::string& remoteFolder);
std::string GetServerExportFolder(const std::string& serverAddress);
// "<program folder>/<name>": the server folder of a name given, as earlier names were.
std::string ServerExportFolderNamed(const std::string& name);
// The server folder as it was named from the whole address, login and all; empty when the
// address carries no login (the name is the same).
std::string ServerExportFolderNamedWithLogin(const std::string& serverAddress);

// The one line of a message's file, in its alarm, data or text form.
std::string MessageFileLineForSite(const SmsRecord& record);
std::string MessageFileLineForServer(const SmsRecord& record);

// Writes the message's file into the folder under a name of its own, "<sender><yymmddhhmmss>.txt"
// of the clock, a second later while the name is taken (at most an hour on); false when no
// name was free or the file could not be written whole.
bool WriteMessageFile(const std::string& folder, const std::string& sender, const std::string& line);

// The message status after its export: 1 written, 9 not (the server export decides when
// the port names both).
int ExportMessageForPost(ICommsChannel& channel, const SmsRecord& record);
bool ExportMessageForFtpSite(ICommsChannel& channel, const SmsRecord& record, const FtpSiteRecord& site);
bool ExportMessageForServer(ICommsChannel& channel, const SmsRecord& record);

// The deliveries run beside the window thread, on the port's work; the window thread lists
// the files and, from the outcome, has those delivered deleted beside it (a file that
// cannot be deleted is reported) and records the failures. Each
// calls done once on the window thread (at once when there is nothing to send), never when
// the channel has gone meanwhile.
//
// Delivers the files of both export folders: the site's, then the server's.
void PostMessageFiles(ICommsChannel& channel, std::function<void()> done);
// FTP upload of the site's export folder; false when the site could not be reached, the
// session was lost or a stop cut it short.
void UploadExportedMessages(ICommsChannel& channel, const FtpSiteRecord& site, std::function<void(bool)> done);
// HTTP post of the server export folder's files; false when the address is empty, the
// server did not answer, ten files in a row were refused or a stop cut it short.
void PostMessageFile(ICommsChannel& channel, const std::string& serverAddress, std::function<void(bool)> done);

void InstallDataServerPostSteps(MessageSteps& steps);

}  // namespace dh
