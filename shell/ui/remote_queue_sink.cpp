/*
 * Copies a window's remote request into the queue's own fields and hands them to the queue writer,
 * reporting to the window whether that worked.
 */
#include "shell/ui/remote_queue_sink.h"

#include <limits>

namespace dh {

RemoteRequestFields ToQueueFields(const RemoteRequest& request) {
  RemoteRequestFields f;
  f.kind = request.letter;
  f.id = request.loggerId;
  f.due = request.due;
  f.period = request.period;
  f.number = request.number;
  f.text = request.text;
  f.bytes = request.bytes;
  f.insertOffset = request.insertOffset;
  f.insertRoom = request.insertRoom;
  // The check position is a 16-bit field; one that does not fit names no byte.
  f.checkPosition = request.checkPosition >= 0 && request.checkPosition <= std::numeric_limits<int16_t>::max()
                        ? int16_t(request.checkPosition)
                        : int16_t(-1);
  // Without a range, both range fields keep the defaults of RemoteRequestFields.
  if (request.ranged) {
    f.rangeStart = request.rangeStart;
    f.rangeEnd = request.rangeEnd;
  }
  f.step = request.step;
  f.priority = request.priority;
  return f;
}

bool CRemoteQueueSink::SendRemoteRequest(const RemoteRequest& request) {
  // The dh:: is needed: inside this method the plain name finds the method itself and hides the
  // free function. Only an answer of 1 counts as sent.
  return dh::SendRemoteRequest(ToQueueFields(request), false) == 1;
}

}  // namespace dh
