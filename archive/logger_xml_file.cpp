/*
 * Builds an XML description of loggers in memory and publishes it in one go. Open resets the
 * document and writes its head, WriteLogger appends one logger with its channels, and Close adds
 * the end tags, turns the line ends into CR LF and hands the text to PublishFile. open_ ties them
 * together: until Open succeeds, and again after Close, WriteLogger does nothing and Close returns
 * false. Record texts pass through EscapeXml, which also converts them to UTF-8.
 */
#include "archive/logger_xml_file.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "archive/published_file.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "core/logger_types.h"
#include "core/scaling.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Unicode code points of Windows-1252 bytes 0x80..0x9F; 0 where 1252 defines none.
constexpr uint16_t kHigh1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Handles code points up to 0xFFFF, which covers Windows-1252, whose highest is 0x2122. For 0x20AC
// the last branch gives E2 82 AC; 0xE9 takes the middle one and gives C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

double GetF64(const ByteRecord& r, size_t off) {
  // The record holds the low word first. Copying the bits with memcpy avoids an aliasing cast.
  uint64_t u = uint64_t(r.U32(off)) | (uint64_t(r.U32(off + 4)) << 32);
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

}  // namespace

std::string Cp1252ToXmlUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The bytes are taken unsigned, or values from 0x80 up could be negative and miss the table
  // range. 0xA0 to 0xFF equal their code points and need no table; a cp of 0 marks a byte to drop.
  for (unsigned char c : text) {
    uint32_t cp = c;
    if (c >= 0x80 && c <= 0x9F) cp = kHigh1252[c - 0x80];
    else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') cp = 0;
    if (cp == 0) continue;
    AppendUtf8(out, cp);
  }
  return out;
}

std::string CLoggerXmlFile::EscapeXml(const std::string& text) {
  std::string out;
  // Escaping goes first: it works on single bytes, and its replacements are plain ASCII that the
  // conversion passes unchanged. One pass over the source keeps the & of an inserted entity from
  // being escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return Cp1252ToXmlUtf8(out);
}

std::string CLoggerXmlFile::TrimmedFloat(double value) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
  // Trailing zeros of the fraction shrink to a single one.
  while (s.size() >= 2 && s.back() == '0' && s[s.size() - 2] == '0') s.pop_back();
  // The point stops the loop, so zeros of the whole part survive: 100.000000 becomes 100.0.
  return s;
}

bool CLoggerXmlFile::Open(const std::string& path, int firstWidth, int secondWidth) {
  counter_ = 1;
  stamp_ = Ctx().UtcNow();
  path_ = path;
  doc_.clear();
  open_ = IsFolder(FolderPart(path));
  if (!open_) return false;
  Put("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n");
  Put("<tarvik>\n");
  Put(StrPrintf("<dbformat>%d:%d</dbformat>", firstWidth, secondWidth));
  Put("<loggers>\n");
  return true;
}

void CLoggerXmlFile::WriteLogger(const ByteRecord& record) {
  if (!open_) return;
  WriteLoggerHeader(record);
  for (int c = 0; c < kXmlChannels; ++c) WriteChannelType(record, c);
  WriteChannelsOpen();
  for (int c = 0; c < kXmlChannels; ++c) WriteChannel(record, c);
  WriteChannelsClose();
  WriteLoggerClose();
  ++counter_;
}

bool CLoggerXmlFile::Close() {
  if (!open_) return false;
  // Cleared first, so a second Close cannot publish the document again.
  open_ = false;
  Put("</loggers>\n");
  Put("</tarvik>\n");
  return PublishFile(FolderPart(path_), NamePart(path_), WithCrLf(doc_), false) == PublishResult::kWritten;
}

void CLoggerXmlFile::WriteLoggerHeader(const ByteRecord& r) {
  auto text = [&](size_t off, size_t width) { return r.Text(off, width); };
  Put("<logger>\n");
  // counter_ numbers the loggers of one document from 1. stamp_ was taken in Open, so they share
  // one time, which is printed as local time.
  Put(StrPrintf("<id>%d</id>\n", counter_));
  std::tm tm{};
  const time_t t = time_t(stamp_);
  localtime_r(&t, &tm);
  Put(StrPrintf("<dateUpdated>%04d-%02d-%02d %02d:%02d:%02d.0</dateUpdated>\n", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
  const std::string phone = text(lrec::kPhone, lrec::kPhoneWidth);
  std::string mobile = text(lrec::kMobile, lrec::kMobileWidth);
  // A logger with just a data number gets that number in both elements.
  if (mobile.empty()) mobile = phone;
  if (!mobile.empty()) Put("<mobileNumber>" + EscapeXml(mobile) + "</mobileNumber>\n");
  if (!phone.empty()) Put("<gsmDataNumber>" + EscapeXml(phone) + "</gsmDataNumber>\n");
  const std::string serial = text(lrec::kSerialNumber, lrec::kSerialNumberWidth);
  if (!serial.empty()) Put("<serialNumber>" + EscapeXml(serial) + "</serialNumber>\n");
  Put("<type>" + EscapeXml(Txt(FindLoggerType(r.U8(lrec::kTypeCode))->textNumber)) + "</type>\n");
  Put("<siteId>" + EscapeXml(text(lrec::kIdentity, lrec::kIdentityWidth)) + "</siteId>\n");
  const std::string site = text(lrec::kSiteName, lrec::kSiteNameWidth);
  if (!site.empty()) Put("<siteName>" + EscapeXml(site) + "</siteName>\n");
  Put("<quiet>false</quiet>\n");
  const double lat = GetF64(r, lrec::kLatitude);
  const double lon = GetF64(r, lrec::kLongitude);
  // Positions are stored in 3600ths of the unit written: 186300 gives 51.750. A zero in either
  // value counts as no position, and both elements are then written empty.
  if (lat != 0 && lon != 0) {
    Put("<latitude>" + TrimmedFloat(lat / 3600) + "</latitude>\n");
    Put("<longitude>" + TrimmedFloat(lon / 3600) + "</longitude>\n");
  } else {
    Put("<latitude></latitude>\n");
    Put("<longitude></longitude>\n");
  }
}

void CLoggerXmlFile::WriteChannelType(const ByteRecord& r, int c) {
  const int n = c + 1;
  const std::string unit = EscapeXml(r.Text(lrec::UnitAt(c), lrec::kUnitNameWidth));
  Put(StrPrintf("<channel%dType>", n) + unit + StrPrintf("</channel%dType>\n", n));
  // Scaling types 0 and 2 carry a factor; other types get no factor element.
  const int type = r.I8(lrec::ScalingAt(c) + Scl::kType);
  if (type == 0 || type == 2)
    Put(StrPrintf("<flowPulseFactor%d>", n) + TrimmedFloat(r.F32(lrec::ScalingAt(c) + Scl::kGain)) +
        StrPrintf("</flowPulseFactor%d>\n", n));
}

void CLoggerXmlFile::WriteChannelsOpen() { Put("<channels>\n"); }

void CLoggerXmlFile::WriteChannel(const ByteRecord& r, int c) {
  Put(StrPrintf("<channel number=\"%d\">\n", c + 1));
  const std::string name = r.Text(lrec::ChannelNameAt(c), lrec::kChannelNameSize);
  if (!name.empty()) Put("<channelName>" + EscapeXml(name) + "</channelName>\n");
  const int type = r.I8(lrec::ScalingAt(c) + Scl::kType);
  const std::string factor = TrimmedFloat(r.F32(lrec::ScalingAt(c) + Scl::kGain));
  // Type 0 has offset and factor, type 2 the factor alone. The name element below carries the
  // unit's name, while the channel's own name goes in channelName.
  if (type == 0) Put("<offset>" + TrimmedFloat(r.F32(lrec::ScalingAt(c) + Scl::kOffset)) + "</offset>\n");
  if (type == 0 || type == 2) Put("<flowPulseFactor>" + factor + "</flowPulseFactor>\n");
  Put("<name>" + EscapeXml(r.Text(lrec::UnitAt(c), lrec::kUnitNameWidth)) + "</name>\n");
  Put("</channel>\n");
}

void CLoggerXmlFile::WriteChannelsClose() { Put("</channels>\n"); }

void CLoggerXmlFile::WriteLoggerClose() { Put("</logger>\n"); }

}  // namespace dh
