// What the Status Monitor shows: every instance that publishes a status file in the data
// folder and, with the mirror switch on, in the mirror folder, with its state as the
// liveness rule judges it and the local time of its last write. An instance once seen
// keeps its row (and its status-file observer, so the 90-second rule can work) until the
// window closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/instance_status_file.h"

namespace dh {

struct StatusMonitorRow {
  std::string identity;
  int state = kInstanceUndecided;
  int image = 0;          // of the main frame's small state icons
  std::string stateText;
  std::string timeText;   // local time and date of the last write; empty when none was read
};

class CStatusMonitor {
 public:
  // mirrorFolder empty: the mirror switch is off and the second list stays empty.
  CStatusMonitor(std::string dataFolder, std::string mirrorFolder);
  ~CStatusMonitor();

  // Scans both folders and updates the rows.
  void Refresh();
  const std::vector<StatusMonitorRow>& DataRows() const { return data_.rows; }
  const std::vector<StatusMonitorRow>& MirrorRows() const { return mirror_.rows; }
  const std::string& DataFolder() const { return dataFolder_; }
  const std::string& MirrorFolder() const { return mirrorFolder_; }

  // State text number and image of a judged state.
  static int StateText(int state);
  static int StateImage(int state);
  // "hh:mm:ss <date>" of a header time (UTC seconds) in local time.
  static std::string TimeText(int64_t utcSeconds);

 private:
  struct Watched {
    std::string identity;
    std::unique_ptr<CInstanceStatusFile> file;
  };
  struct List {
    std::vector<Watched> watched;
    std::vector<StatusMonitorRow> rows;
  };
  void Scan(const std::string& folder, List& list);

  std::string dataFolder_;
  std::string mirrorFolder_;
  List data_, mirror_;
};

}  // namespace dh
