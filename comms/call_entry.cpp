#include "comms/call_entry.h"

#include "platform/paths.h"

namespace dh {

void InitEntry(CallEntry& entry) { entry = CallEntry{}; }

void ClearChannelSlots(CallEntry& entry) { entry.ChannelSlots.fill(ChannelSlot{}); }

std::string GetRdoFilePath(const CallEntry& entry) {
  return JoinPath(entry.LoggerFolder, "R" + entry.LoggerId + ".rdo");
}

std::string& MakeHourFileName(std::string& name) {
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "HHH");
  return name;
}

}  // namespace dh
