// The per-logger XML file "WebDocs\tarvikdb<identity>.xml" that web and reporting tools
// pick up: rewritten whole at every save of the logger's record. Record texts are
// Windows-1252 bytes; the document is UTF-8, so they are converted on the way out, and
// characters XML cannot carry are left out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace dh {

constexpr const char kWebDocsFolder[] = "WebDocs";
constexpr const char kXmlFileStem[] = "tarvikdb";
constexpr int kXmlChannels = 4;

class CLoggerXmlFile {
 public:
  CLoggerXmlFile() = default;
  virtual ~CLoggerXmlFile() = default;

  // Starts the document for path; false when its folder does not exist.
  bool Open(const std::string& path, int firstWidth, int secondWidth);
  void WriteLogger(const ByteRecord& record);
  // Ends the document and puts the file in place; false when it could not be written.
  bool Close();

  // Element writers; each appends to the document.
  void WriteLoggerHeader(const ByteRecord& record);
  void WriteChannelType(const ByteRecord& record, int channel);
  void WriteChannelsOpen();
  void WriteChannel(const ByteRecord& record, int channel);
  void WriteChannelsClose();
  void WriteLoggerClose();

  // Windows-1252 text as escaped UTF-8 character data.
  static std::string EscapeXml(const std::string& text);
  // "%f" of a value in the C locale, its trailing zeros shrunk to one ("2.500000" to "2.50").
  static std::string TrimmedFloat(double value);

  const std::string& Document() const { return doc_; }

 private:
  void Put(const std::string& s) { doc_ += s; }

  std::string path_;
  std::string doc_;
  int32_t counter_ = 1;
  int64_t stamp_ = 0;
  bool open_ = false;
};

// Windows-1252 bytes as UTF-8, leaving out what XML 1.0 forbids (control characters other
// than tab, LF and CR) and the byte values 1252 leaves undefined.
std::string Cp1252ToXmlUtf8(const std::string& text);

}  // namespace dh
