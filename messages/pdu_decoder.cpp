// Decoding one entry of the modem's message listing into the port's inbox.
//
// An entry is only dropped from the modem when it is done with: stored, or complete but
// impossible to store (then its text goes to "smsarchive\undecodable.txt" first). An entry
// that is cut short or does not agree with its listed length is left on the modem and read
// again at the next listing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/textfile.h"
#include "messages/pdu_codec.h"
#include "messages/sms_store.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr const char kUndecodableName[] = "undecodable.txt";
constexpr int kMaxIndex = 65535;
constexpr int kMaxListedLength = 65535;
constexpr uint8_t kTypeInternationalAddress = 0x91;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '"')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '"' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// A whole field of decimal digits, at most max; -1 otherwise.
int FieldNumber(const std::string& field, int max) {
  const std::string t = Trim(field);
  if (t.empty() || t.size() > 6) return -1;
  long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= max ? int(v) : -1;
}

// Message types whose data run to the end of the PDU rather than the user-data length.
bool DataToEndOfPdu(uint8_t type) { return type == 0 || type == 1 || type == 32 || type == 33 || type == 80; }

// Appends the entry to the undecodable list in the archive folder beside the store; false
// when it could not be written.
bool NoteUndecodable(const std::string& storePath, const std::string& entry) {
  const std::string folder = JoinPath(FolderPart(storePath), kSmsArchiveFolderName);
  std::string made = folder;
  CreatePath(made);
  const std::string path = ResolvePath(JoinPath(folder, kUndecodableName));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string line;
  for (char c : entry) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += "\r\n";
  const bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<ListingHeader> ParseMessageListingHeader(const std::string& entry, size_t& pos) {
  const size_t lf = entry.find('\n', pos);
  if (lf == std::string::npos) return std::nullopt;
  std::string line = entry.substr(pos, lf - pos);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) line.erase(0, colon + 1);
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
    fields.push_back(line.substr(start, comma - start));
  fields.push_back(line.substr(start));
  if (fields.size() < 3) return std::nullopt;
  ListingHeader h;
  h.index = FieldNumber(fields.front(), kMaxIndex);
  h.status = FieldNumber(fields[1], kMaxIndex);
  h.length = FieldNumber(fields.back(), kMaxListedLength);
  if (h.index < 0 || h.status < 0 || h.length < 0) return std::nullopt;
  pos = lf + 1;
  return h;
}

DeliverPdu DecodeDeliverPdu(const char* hex, size_t hexLength, int listedLength) {
  DeliverPdu pdu;
  // The hexadecimal digits of the PDU line; the octets are sized to them.
  size_t digits = 0;
  while (digits < hexLength && IsHex(hex[digits])) ++digits;
  std::vector<uint8_t> all(digits / 2);
  CHexCodec::HexToBytes(hex, all.size(), all.data());

  // The service-centre part: there when the octets are more than listed.
  size_t start = 0;
  const size_t listed = size_t(std::max(listedLength, 0));
  if (all.size() > listed) start = all[0] == 0 ? all.size() - listed : size_t(1) + all[0];
  if (start > all.size() || all.size() - start < listed) return pdu;  // cut short: incomplete
  pdu.octets.assign(all.begin() + std::ptrdiff_t(start), all.begin() + std::ptrdiff_t(start + listed));
  const std::vector<uint8_t>& o = pdu.octets;

  size_t p = 0;
  auto have = [&](size_t n) { return p + n <= o.size(); };
  if (!have(3)) return pdu;
  const uint8_t first = o[p++];
  if ((first & 0x03) != 0) {
    pdu.outcome = PduOutcome::kNotDeliver;
    return pdu;
  }
  const size_t addressDigits = o[p++];
  const uint8_t addressType = o[p++];
  const size_t addressOctets = (addressDigits + 1) / 2;
  if (!have(addressOctets + 2 + 7 + 1)) return pdu;
  if (addressType == kTypeInternationalAddress) pdu.sender = "+";
  for (size_t i = 0; i < addressDigits; ++i) {
    const uint8_t octet = o[p + i / 2];
    const unsigned nibble = i % 2 ? octet >> 4 : octet & 0x0F;
    char d[4];
    std::snprintf(d, sizeof d, "%X", nibble);
    pdu.sender += d;
  }
  p += addressOctets;
  p += 1;  // protocol identifier
  pdu.dcs = o[p++];
  for (int i = 0; i < 7; ++i, ++p) {
    char t[8];
    std::snprintf(t, sizeof t, "%x%x ", o[p] & 0x0F, o[p] >> 4);
    pdu.timeText += t;
  }
  pdu.userDataLength = o[p++];
  pdu.userDataPosition = p;
  const size_t udOctets = IsEightBitDcs(pdu.dcs) ? size_t(pdu.userDataLength) : (size_t(pdu.userDataLength) * 7 + 7) / 8;
  if (!have(udOctets)) return pdu;  // user data past the listed octets
  pdu.outcome = pdu.sender.size() > smsrec::kSenderMax ? PduOutcome::kUndecodable : PduOutcome::kDecoded;
  return pdu;
}

int CopyEightBitUserData(SmsRecord& record, const DeliverPdu& pdu) {
  const std::vector<uint8_t>& o = pdu.octets;
  const size_t p = pdu.userDataPosition;
  const uint8_t type = p < o.size() ? o[p] : 0;
  record.SetMessageType(type);
  record.SetTypeExtra(p + 1 < o.size() ? o[p + 1] : 0);
  const long n = DataToEndOfPdu(type) ? long(o.size()) - long(p) - 2 : long(pdu.userDataLength) - 2;
  if (n <= 0 || n > long(smsrec::kDataWidth) || p + 2 + size_t(n) > o.size()) return 0;
  record.SetData(o.data() + p + 2, size_t(n));
  return 1;
}

std::string WhyListingEntryStays(const std::string& entry, int& index) {
  index = -1;
  size_t pos = 0;
  const auto header = ParseMessageListingHeader(entry, pos);
  if (!header) return "its header line cannot be read";
  index = header->index;
  switch (DecodeDeliverPdu(entry.data() + pos, entry.size() - pos, header->length).outcome) {
    case PduOutcome::kIncomplete: return "the entry is cut short";
    case PduOutcome::kNotDeliver: return "it is no received message (a stored outgoing one, or another type)";
    default: return "";
  }
}

int CSmsStore::AddPduMessage(const std::string& entry, SmsRecord* copyOut, uint8_t source) {
  size_t pos = 0;
  const auto header = ParseMessageListingHeader(entry, pos);
  if (!header) return -1;
  const DeliverPdu pdu = DecodeDeliverPdu(entry.data() + pos, entry.size() - pos, header->length);
  if (pdu.outcome == PduOutcome::kIncomplete || pdu.outcome == PduOutcome::kNotDeliver) return -1;

  SmsRecord r;
  r.SetStatus(kSmsPending);
  bool storable = pdu.outcome == PduOutcome::kDecoded;
  if (storable) {
    r.SetSender(pdu.sender);
    r.SetDcs(pdu.dcs);
    r.SetTimeText(pdu.timeText);
    if (IsEightBitDcs(pdu.dcs)) {
      storable = CopyEightBitUserData(r, pdu) == 1;
    } else {
      const std::vector<uint8_t>& o = pdu.octets;
      const size_t at = pdu.userDataPosition;
      std::string text = UnpackSeptets(size_t(pdu.userDataLength), o.data() + at, o.size() - at);
      const size_t zero = text.find('\0');
      if (zero != std::string::npos) text.resize(zero);
      if (text.size() > smsrec::kDataWidth) text.resize(smsrec::kDataWidth);
      r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      r.SetMessageType(kMessageTypeText);
    }
    r.SetSource(source);
  }
  if (!storable) {
    // Complete, but it cannot be kept as a record: it leaves the modem with a trace.
    if (!NoteUndecodable(Path(), entry)) return -2;
    return header->index;
  }
  if (copyOut) *copyOut = r;
  if (!AddRecord(r)) return -2;
  return header->index;
}

}  // namespace dh
