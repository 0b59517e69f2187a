// The upload of received messages to the FTP sites of the FTP database: each message is
// added to the upload file of every site whose loggers' numbers match its sender, and the
// files go up to their sites after the message processing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "comms/channel_surface.h"
#include "messages/ftp_site_record.h"
#include "messages/message_service.h"
#include "messages/message_steps.h"
#include "messages/sms_record.h"

namespace dh {

// "%02d%02d%02d%02d%02d%02d_%06d.sms" of a packed time {second, minute, hour, day, month,
// year} (in that order: seconds first) and the installation's upload-file counter.
std::string SmsUploadFileName(const uint8_t stamp[6], int32_t counter);
// Tests: where the installation's counter of upload files stands.
void SetSmsUploadFileCounterForTesting(int32_t counter);

// A message status: 1 when a site matched and every write went, 9 otherwise (no site, a
// failed write, no FTP database).
int WriteSmsUploadFile(ICommsChannel& channel, const SmsRecord& record);
bool WriteSmsUploadFileForSite(ICommsChannel& channel, const SmsRecord& record, const FtpSiteRecord& site);
// Sends every site's upload files; each site's session goes on beside the window thread
// (the port's BesideWork), and done comes when all have been tried.
void UploadSmsFiles(ICommsChannel& channel, MessageSteps::StepDone done);
// The same for one site; reached false when the site could not be reached (event-log kind 6
// and event 85 with the site id).
void UploadFolderToFtpSite(ICommsChannel& channel, const FtpSiteRecord& site, int siteId,
                           std::function<void(bool reached)> done);

// Plugs the FTP and folder message sources and the upload of received messages into the
// message processing's steps; event-log lines go through the call list.
void InstallFtpMessageSteps(MessageSteps& steps, IMessageCallList& callList);

}  // namespace dh
