// The operator windows' remote requests written to the queue file of the data folder,
// which the serving instance reads.
#pragma once

#include "dialogs/remote_request_sink.h"
#include "shell/remote_requests.h"

namespace dh {

// The queue's fields of a window's request.
RemoteRequestFields ToQueueFields(const RemoteRequest& request);

class CRemoteQueueSink : public IRemoteRequestSink {
 public:
  bool SendRemoteRequest(const RemoteRequest& request) override;
};

}  // namespace dh
