// Message sources: message files fetched from FTP sites or dropped into a folder, handed
// to the message stores and parsers. What is read from a file name and the size guard live
// here; the sources themselves run for a port's comms channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace dh {

// Nothing larger is read as a message text, nor taken from an FTP site.
constexpr int64_t kMaxMessageTextBytes = 1 << 20;
constexpr int64_t kMaxMessageFileBytes = 25'000'000;

// What a message file's name says: the time after its first '_' as YYMMDDhhmmss (followed
// by at least three more characters), and whether it holds GPRS data texts (a name that
// begins with "FTP2" or "SECFTP2", in any case).
struct MessageFileName {
  std::array<uint8_t, 6> time{};  // year (two digits), month, day, hour, minute, second
  bool gprs = false;
};
// Nothing when the name carries no time, or a time that is not one: twelve digits, each
// number in its range.
std::optional<MessageFileName> ReadMessageFileName(const std::string& name);

// True when a file is found at the path and its size is above 25,000,000 bytes.
bool IsFileTooLarge(const std::string& path);

}  // namespace dh
