// A logger's day message as the GSM network delivers it: one line for the simulated GSM
// modem's message file (tools/sim_gsm --messages), so tests and the demonstration can seed
// a modem with what a logger that reports by SMS would have sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh::simlog {

struct DayMessageSpec {
  std::string sender;  // the logger's SMS number; a leading '+' makes it international
  int year = 2024;     // the day the values belong to
  int month = 1;
  int day = 1;
  int channel = 1;     // 1..15
  std::vector<uint16_t> values;  // quarter-hour values from 00:00, at most 96
  std::string centre = "+447785016005";
};

// The SMS-DELIVER PDU (hex, service-centre part first) of a type-1 day message: data coding
// 0x04, user data = type 1, the type's extra byte, the day header (the date and hour that end
// the day, the channel, the raw flag) and the values: raw when they fit, otherwise through
// the prefix code as one segment. The centre's time stamp is five minutes after the day
// ended. Empty when the user data would pass 140 octets or a field is out of range.
std::string DayMessagePdu(const DayMessageSpec& spec);

// The same as a line of the modem's message file (stat 0: received, unread); empty as above.
std::string DayMessageLine(const DayMessageSpec& spec);

}  // namespace dh::simlog
