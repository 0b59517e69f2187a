// The download of logger messages from the data server: one fetch asks the server for the
// messages after the last one taken, keeps the reply as an XML file, takes a batch of the
// lowest ids and stores each message through the message parsers. The new position is
// written after the fetched messages are processed (data_server_state.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "messages/data_server_state.h"

namespace dh {

class ICommsChannel;
struct MessageSteps;

constexpr const char kDataServerErrorFile[] = "BrennarkDnldError.xml";
constexpr size_t kDataServerBatch = 15000;
constexpr int64_t kDataServerMaxReplyBytes = int64_t(64) << 20;

// The port's account at the data server: its server record.
struct DataServerAccount {
  std::string address;
  std::string user;
  std::string password;
};
DataServerAccount DataServerAccountOf(int portSlot);

// "Dialhome+<version without dots>+<machine id>".
std::string DataServerSoftwareIdentity();

// The request address of a request record. The account's names are percent-encoded; the
// software identity goes as it is.
std::string BuildBrennarkRequestUrl(const DataServerAccount& account, bool olderServer,
                                    const BrennarkRequestRecord& request);
std::string BuildBrennarkRequestUrl(ICommsChannel& channel, const BrennarkRequestRecord& request);

// "<program folder>/BrennArk<site>.xml".
std::string DataServerReplyFileName();

// One fetch of a data-server port (job type 19). Its requests and the parse of their
// replies run beside the window thread, on the port's work; the storing of the messages
// runs on the window thread a slice at a time, its loop running between slices. done
// comes once the fetch has ended (at once when another port's fetch is out), never when
// the channel has gone meanwhile. The older server is asked twice, at least 5 s apart,
// its first answer bounding the batch: when the second request is not due yet, the bound
// waits in the channel's message state and the fetch ends; the port's next fetch asks
// again.
void FetchBrennarkMessages(ICommsChannel& channel, std::function<void()> done);
// The upper bound of the batch: the largest of the batchSize lowest ids at or above
// lowerBound, -1 when there is none or the reply is not a messages document. Whole on the
// calling thread (tools and tests; the fetch reads its replies beside the window thread).
int64_t ReadHighestMessageId(ICommsChannel& channel, const std::string& file, size_t batchSize, int64_t& highestId,
                             int64_t lowerBound);
// Stores the reply's messages with ids in the bounds. False when the file is no messages
// document, or a store could not be written (the position must then stay where it was).
// Whole on the calling thread, as ReadHighestMessageId.
bool ImportBrennarkXml(ICommsChannel& channel, const std::string& file, const BrennarkRequestRecord& request,
                       int64_t lowerBound, int64_t upperBound, int64_t& lastTakenId);

// The import report: "<program file name>.htm" in the program folder, rewritten with the
// time line and whatever lines the hook gives (it returns false when there are no more).
class CHtmlReport {
 public:
  explicit CHtmlReport(std::function<bool(std::string&)> nextLine = {}) : nextLine_(std::move(nextLine)) {}
  static std::string FileName();
  bool Write();
  // What Write writes.
  std::string Text();

 private:
  std::function<bool(std::string&)> nextLine_;
};

// Plugs the fetch and the saving of its position into the processing.
void InstallDataServerSteps(MessageSteps& steps);

// Tests: the read time-out (0: from the message lead) and the minimum spacing of the older
// server's two requests stay as they are unless set here.
void SetDataServerIdleMsForTesting(int64_t idleMs);
// Tests: the warnings given once per run may be given again.
void ResetDataServerWarningsForTesting();

}  // namespace dh
