// Configuration replies: a logger being installed reports its identity, serial number,
// date of manufacture and four channels by SMS; a new logger is registered in the logger
// database and the sender is answered. Also the setting of a channel's scaling in the
// channel's work record from a received configuration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/message_service.h"
#include "messages/message_steps.h"
#include "messages/message_texts.h"

namespace dh {

using ConfigReply = std::array<char, kConfigReplyLength>;

// How a reply was met: registered now, already known, or its numbers clash with another
// logger's.
enum ConfigReplyState : int { kReplyRegistered = 0, kReplyKnown = 1, kReplyClash = 2 };

// The gain of a channel field (the characters after its letter): a plain decimal number,
// finite and within the float range; nothing for anything else.
std::optional<float> ParseChannelGain(const char* field, size_t width);

// The new logger's record as the reply describes it, on top of the defaults; nothing when
// a channel gain cannot be read.
std::optional<std::vector<uint8_t>> BuildRegisteredRecord(const ConfigReply& reply, const std::string& identity,
                                                          const std::string& sender);

// The answer's number: the reply's own (digits and '+', at most 20) when it agrees with
// the sender in the compared digits, else the sender.
std::string ConfigAnswerNumber(const ConfigReply& reply, const std::string& sender);

// The answer text for the state; otherIdentity names the clashing logger.
std::string ConfigAnswerText(const ConfigReply& reply, int state, const std::string& otherIdentity);

// Handles a configuration reply from any sender: 0 when the message is none (or cannot be
// acted on), 1 when it was handled.
int ApplyMessageToLogger(ICommsChannel& channel, IMessageCallList& callList, const SmsRecord& message);

// Sets channel c's scaling in the channel's work record: type 0 or 2 (gain, offset, unit
// code 2 or 1) or 3 (gain and the loop value). True when the record changed; a kind-7
// event-log line names the logger then.
bool SetChannelScaling(ICommsChannel& channel, IMessageCallList& callList, int c, int type, double value1,
                       double value2);

void InstallConfigReplySteps(MessageSteps& steps, IMessageCallList& callList);

}  // namespace dh
