// The demonstration site: one modem on COM1 and four loggers behind the simulated modem,
// each on its own telephone number. Two answer and are collected, one number is always
// busy, and one logger answers the call but says nothing. A fifth logger is never called:
// it sends its days by SMS to the GSM modem on COM2, which holds them when the program
// starts.
#pragma once

#include <cstdint>
#include <string>

namespace dh::demo {

enum class Answer { Collected, Busy, Silent };

struct DemoLogger {
  const char* id;     // the identity, 7 characters
  const char* name;
  const char* phone;
  int32_t interval;   // seconds between calls
  Answer answer;
  int32_t dueAgo;     // the first call is due this long before the installation is made
};

// The due phases put the busy number first, keep the port free when its retry falls
// due 180 s after it failed, and let the 2-minute logger be called twice before.
inline constexpr DemoLogger kLoggers[] = {
    {"DM00001", "North reservoir", "5550101", 120, Answer::Collected, 80},
    {"DM00002", "Pump station", "5550102", 300, Answer::Collected, 10},
    {"DM00003", "Valve chamber", "5550103", 900, Answer::Busy, 90},
    {"DM00004", "Hill tank", "5550104", 600, Answer::Silent, 0},
};

// The logger that reports only by SMS, and how many whole days it has sent before the
// installation was made.
struct DemoSmsLogger {
  const char* id;
  const char* name;
  const char* smsNumber;
  int days;
};
inline constexpr DemoSmsLogger kSmsLogger = {"DM00005", "River gauge", "+447700900505", 2};

inline constexpr const char* kSite = "DEMO";
inline constexpr int kLoggerModel = 3;
inline constexpr uint8_t kLoggerChannels = 0x05;
inline constexpr int kLoggingInterval = 30;  // seconds between the loggers' samples
inline constexpr int kLoggedHistory = 3600;  // how long they have been logging at install

// The files the installation keeps for the peers, under the program folder.
inline constexpr const char* kPeerFolder = "peers";
inline constexpr const char* kModemOptions = "peers/sim_modem.options";
// The programs that serve a logger's call, copied into the site: this program, which the
// modem starts for each call (its path relative to the site, where the modem runs), and the
// simulated logger it hands the call to, which it finds beside itself.
inline constexpr const char* kLoggerPeer = "peers/demo";
inline constexpr const char* kSimLoggerProgram = "sim_logger";
inline constexpr const char* kModemTrace = "peers/sim_modem.trace";
inline constexpr const char* kLoggingStartFile = "peers/logging-start";
// When the installation was made (program seconds): the loggers' calls fall due from it.
inline constexpr const char* kInstalledAtFile = "peers/installed-at";
// A line per call a logger served: "ID PROGRAM-SECONDS SCANS-HELD".
inline constexpr const char* kServedLog = "peers/served.log";
// The messages the GSM modem holds at start (its --messages file).
inline constexpr const char* kGsmMessages = "peers/sim_gsm.messages";
// The GSM port is listed this often (seconds).
inline constexpr int32_t kMessagePollSeconds = 60;

const DemoLogger* FindLogger(const std::string& id);


// Lays out the installation in `folder` (made if missing; it must hold no installation
// yet): the program's files copied from `programFiles`, "tarvik.cfg", the logger database
// and folders, and the options of the simulated modem, whose peers are started through a
// copy of `self` (this program) in the site, beside a copy of the simulated logger found
// beside `self`. Prints what went wrong and returns false on failure.
bool Install(const std::string& folder, const std::string& programFiles, const std::string& self);

// Serves one call as the logger `id` of the installation in `folder`: its memory as it
// has logged until now, then the simulated logger program in place of this process.
int ServeLogger(const std::string& folder, const std::string& id, const std::string& toolsFolder);

// Lists the archive files, the SMS logger's text log and message stores, the call error
// records and the event-log lines, then the run's verdict: false when an answering logger
// got no samples or its archive holds other than what it served.
int Report(const std::string& folder);

}  // namespace dh::demo
