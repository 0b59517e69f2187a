// The SMS PDU codec: SMS-SUBMIT for texts and 8-bit data (what the GSM port sends), and the
// decoding of one entry of the modem's "+CMGL" listing (a header line and an SMS-DELIVER
// PDU in hexadecimal). Characters are packed as their 7-bit codes, without any alphabet
// translation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comms/sms_services.h"

namespace dh {

class SmsRecord;

// Limits of one SMS-SUBMIT as built here.
constexpr size_t kMaxSmsTextChars = 160;
constexpr size_t kMaxSmsDataBytes = 140;
constexpr size_t kMaxSmsNumberDigits = 20;
constexpr size_t kMaxPduText = 400;

// The PDU of a text (each character as its 7-bit code); nothing for more than 160
// characters, an empty destination, more than 20 digits or anything but digits (after an
// optional '+') in either number. A destination with a leading '+' is international whatever the flag says. The
// length is the PDU's octet count after the service-centre part (for "AT+CMGS=%d").
std::optional<EncodedPdu> EncodeSmsSubmitPduText(const std::string& serviceCentre, const std::string& destination,
                                                 bool international, const std::string& text);
// The same for 8-bit data of 1..140 bytes (an empty message is sent as 0 bytes).
std::optional<EncodedPdu> EncodeSmsSubmitPduBinary(const std::string& serviceCentre, const std::string& destination,
                                                   bool international, const uint8_t* data, size_t length);

// The encoders as the comms channel asks for them.
class CSmsPduEncoder : public ISmsEncoder {
 public:
  bool EncodeSmsSubmitPduText(const std::string& serviceCentre, const std::string& destination, bool international,
                              const std::string& text, EncodedPdu& out) override;
  bool EncodeSmsSubmitPduBinary(const std::string& serviceCentre, const std::string& destination,
                                bool international, const uint8_t* data, size_t length, EncodedPdu& out) override;
};

// The characters' 7-bit codes laid end to end, least significant bit first.
std::vector<uint8_t> PackSeptets(const std::string& text, size_t count);
// count septets from the octets (missing octets count as 0).
std::string UnpackSeptets(size_t count, const uint8_t* octets, size_t octetCount);

// A listing header line ("+CMGL: index,status,[alpha,]length" up to its line feed).
struct ListingHeader {
  int index = -1;   // 0..65535
  int status = -1;  // the second comma field
  int length = -1;  // the last comma field: octets after the service-centre part
};
// Parses the header line at the start of the text; on success pos is just past its line
// feed. Nothing when there is no line feed, or the index, status or length is not a
// number in range.
std::optional<ListingHeader> ParseMessageListingHeader(const std::string& entry, size_t& pos);

// What DecodeDeliverPdu makes of an SMS-DELIVER.
enum class PduOutcome {
  kDecoded,       // fields below are set
  kIncomplete,    // fewer octets than listed, or user data past them: keep on the modem
  kUndecodable,   // complete, but the sender or the data cannot be stored: drop
  kNotDeliver,    // a stored SUBMIT or another type: drop
};
struct DeliverPdu {
  PduOutcome outcome = PduOutcome::kIncomplete;
  std::string sender;    // '+' and digits, or the hex nibbles of another address
  std::string timeText;  // the seven time-stamp octets, "%x%x " each, low nibble first
  uint8_t dcs = 0;
  int userDataLength = 0;                  // septets or octets, as listed in the PDU
  std::vector<uint8_t> octets;             // the TPDU (after any service-centre part)
  size_t userDataPosition = 0;             // index in octets of the first user-data octet
};
// Decodes the hexadecimal PDU (hexLength characters) against the listed length.
DeliverPdu DecodeDeliverPdu(const char* hex, size_t hexLength, int listedLength);

// Why a listing entry that CSmsStore::AddPduMessage left on the modem (its -1) stays there:
// a header line that cannot be read, an entry cut short, or no received message (a stored
// SUBMIT or another type). index gets the entry's modem index, -1 when none can be read.
std::string WhyListingEntryStays(const std::string& entry, int& index);

// Fills MessageType, TypeExtra, DataLength and Data from 8-bit user data: for types 0, 1,
// 32, 33 and 80 the octets after the two type bytes up to the end of the PDU, for the others
// the user-data length minus 2. 1 when that length is 1..160.
int CopyEightBitUserData(SmsRecord& record, const DeliverPdu& pdu);

}  // namespace dh
