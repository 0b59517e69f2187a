#include "comms/call_entry.h"

#include "platform/names.h"
#include "platform/paths.h"

namespace dh {

void InitEntry(CallEntry& entry) { entry = CallEntry{}; }

void ClearChannelSlots(CallEntry& entry) { entry.ChannelSlots.fill(ChannelSlot{}); }

std::string GetRdoFilePath(const CallEntry& entry) {
  // The identity may have come from the logger itself: it names a file, never a folder.
  return JoinPath(entry.LoggerFolder, "R" + SanitizePathPart(entry.LoggerId) + ".rdo");
}

std::string& MakeHourFileName(std::string& name) {
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "HHH");
  return name;
}

}  // namespace dh
