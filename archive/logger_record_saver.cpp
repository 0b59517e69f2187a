/*
 * Saves a logger record and then brings the files derived from it into line. SaveLoggerRecord
 * checks the record, makes sure the logger folder exists, reads the stored record and writes the
 * new one; only when that succeeds does it write the memo, setup, XML and host point files and run
 * the mirror. The stored record has to be read before the write, since comparing the two channel
 * lists decides what counts as new, updated or deleted.
 */
#include "archive/logger_record_saver.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "archive/export_names.h"
#include "archive/host_point_file.h"
#include "archive/logger_xml_file.h"
#include "archive/published_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/setup_file.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Applies one record's list of 1-based channel numbers to the marks. The previous list must be
// applied first: with previous 1, 2 and new 2, 3, channel 1 stays D, channel 2 turns from D to U,
// and channel 3 becomes N.
void MarkList(const ByteRecord& r, HostPointMarks& marks, bool newList) {
  if (r.U8(lrec::kHostPointSwitch) != 1) return;
  for (size_t i = 0; i < 16; ++i) {
    const int n = r.U8(lrec::kHostPointList + i);
    if (n < 1 || n > 16) continue;
    char& m = marks[size_t(n - 1)];
    if (!newList) m = kMarkDeleted;
    else m = m != kMarkNone ? kMarkUpdated : kMarkNew;
  }
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

HostPointMarks MakeHostPointMarks(const ByteRecord* newRecord, const ByteRecord* previousRecord) {
  HostPointMarks marks{};
  if (previousRecord) MarkList(*previousRecord, marks, false);
  if (newRecord) MarkList(*newRecord, marks, true);
  return marks;
}

int WriteHeaderTextFile(const std::string& path, const std::string* text) {
  // The header starts as zeros and just its length field is filled. A text of 5 characters gives
  // 132 + 5 + 1 = 138, which is also the size of the file.
  std::string bytes(kMemoHeaderSize, '\0');
  const size_t textLength = text ? text->size() : 0;
  // The length field counts the text's terminator even when no text follows the header.
  PutI32(reinterpret_cast<uint8_t*>(bytes.data()) + kMemoLengthOffset,
         int32_t(std::min<size_t>(kMemoHeaderSize + textLength + 1, INT32_MAX)));
  if (text) {
    bytes += *text;
    bytes += '\0';
  }
  return PublishFile(FolderPart(path), NamePart(path), bytes, false) == PublishResult::kWritten ? 0 : 255;
}

void CLoggerRecordSaver::ShowError(const std::string& text) {
  if (boxes_) boxes_->ShowError(text);
}

void CLoggerRecordSaver::TouchScheduleState(const std::string& identity) {
  CTextFile f;
  const std::string path = LoggerSideFilePath(identity, kScheduleStateExt);
  // Without a state file there is nothing to mark, and none is created.
  if (!FileExists(path)) return;
  if (!f.OpenWithRetry(path, OpenFlag::kReadWrite | OpenFlag::kBinary | OpenFlag::kShareDenyWrite)) return;
  uint8_t head[kScheduleStateBytes];
  if (!ReadFully(f, head, sizeof head)) return;
  head[0] = 255;
  PutI32(head + 12, int32_t(Ctx().UtcNow()));
  // The read moved the file position to byte 16, so it goes back to the start; bytes 1 to 11 are
  // written back as they were read.
  if (f.Seek(0, SEEK_SET) == 0) f.Write(head, sizeof head);
}

int CLoggerRecordSaver::SaveLoggerRecord(ByteRecord& record, const std::string* memo, const ByteRecord* setup,
                                         ByteRecord* header, bool check, bool renewStamp) {
  // A failed check lowers the result to 0 but does not stop the save; the early returns below do.
  int result = 1;
  const std::string dataFolder = Config().GetDataFolder();
  const std::string identity = record.Text(lrec::kIdentity, lrec::kIdentityWidth);
  if (check) {
    if (record.U8(lrec::kTypeCode) == kLoggerTypeWithoutReschedule && record.U8(lrec::kReschedule) == 1) {
      ShowError(Txt(kSaveErrorText));
      record.SetU8(lrec::kReschedule, 0);
      result = 0;
    }
    if (auto other = FindClashingLogger(record, dataFolder)) {
      ShowError(FormatText(Txt(kSaveErrorText), other->Identity()));
      result = 0;
    }
  }
  if (record.I16(lrec::kThreeValues) == 0 && record.I16(lrec::kThreeValues + 2) == 0 &&
      record.I16(lrec::kThreeValues + 4) == 0)
    record.SetU8(lrec::kClearedOnSave, 0);

  std::string folder = GetLoggerPathPrefix(identity);
  if (folder.empty() || CreatePath(folder) != 0) {
    if (check) ShowError(Txt(kSaveErrorText));
    return 0;
  }

  CRecordDb db;
  db.OpenLoggerDb(dataFolder, false);
  db.SetStampOnWrite(renewStamp);
  ByteRecord previous(lrec::kSize);
  const bool known = db.ReadLoggerRecord(identity, previous.data()) == kRecordOk;

  // The next-call time is program seconds, so it is weighed against the program clock.
  if (known && record.U8(lrec::kReschedule) == 1 && record.bytes() != previous.bytes() &&
      Config().GetNowStamp() >= int64_t(record.I32(lrec::kNextCall)))
    TouchScheduleState(identity);

  if (db.WriteLoggerRecord(record.data(), identity, record.Text(lrec::kSiteName, lrec::kSiteNameWidth), true) !=
      kRecordOk)
    return 0;  // the database closes (and works through its deletion list) on the way out

  if (memo) WriteHeaderTextFile(LoggerSideFilePath(identity, kMemoFileExt), memo);
  if (setup) WriteLoggerSetupFile(setup, identity, record.U8(lrec::kTypeCode), header);
  // Without a stored record the previous side is null, so no channel can be marked deleted.
  WriteSideFiles(&record, known ? &previous : nullptr);
  const ConfigRecord& cfgRec = Config().GetRecord();
  // Runs last so that the mirror sees the files written above.
  if (cfgRec.U8(cfg::kMirror) == 1 && mirror_) mirror_->Run(Config().GetMirrorFolder(), identity);
  return result;
}

void CLoggerRecordSaver::WriteSideFiles(const ByteRecord* newRecord, const ByteRecord* previousRecord) {
  const std::string dataFolder = Config().GetDataFolder();
  // Without a new record no XML is written, and the channels listed by the previous record get
  // files marked D.
  if (newRecord) {
    std::string webDocs = JoinPath(dataFolder, kWebDocsFolder);
    if (CreatePath(webDocs) == 0) {
      const std::string identity = SanitizePathPart(newRecord->Text(lrec::kIdentity, lrec::kIdentityWidth));
      CLoggerXmlFile xml;
      if (xml.Open(JoinPath(JoinPath(dataFolder, kWebDocsFolder), std::string(kXmlFileStem) + identity + ".xml"),
                   Config().GetIdPart1Width(), Config().GetIdPart2Width())) {
        xml.WriteLogger(*newRecord);
        xml.Close();
      }
    }
  }

  const HostPointMarks marks = MakeHostPointMarks(newRecord, previousRecord);
  if (Config().GetRecord().U8(FieldPos(93)) == 0) return;
  const std::optional<std::string> configured = GetExportFolder(kHostPointExportType);
  if (!configured || configured->empty()) return;
  std::string folder = AsciiLower(*configured);
  const int64_t now = Ctx().UtcNow();
  const int64_t programNow = Config().GetNowStamp();
  for (int c = 0; c < 16; ++c) {
    const char mark = marks[size_t(c)];
    if (mark == kMarkNone) continue;
    // A deleted channel is no longer listed by the new record, so its texts and unit come from the
    // record that still listed it.
    const ByteRecord* r = mark == kMarkDeleted ? previousRecord : newRecord;
    if (!r) continue;
    const bool flow = r->I16(lrec::UnitAt(c) + lrec::kUnitId) == 2;
    ExportNameInput in;
    in.channelKind = r->I16(lrec::UnitAt(c) + lrec::kUnitId);
    in.identity = r->Text(lrec::kIdentity, lrec::kIdentityWidth);
    in.text = r->Text(lrec::kSiteName, lrec::kSiteNameWidth);
    in.prefix = r->Text(lrec::kExportLetters, 2);
    in.timeA = in.timeD = now;
    in.number = c + 1;
    in.chars3 = r->Text(lrec::kExportChars, 3);
    in.chars2 = r->Text(lrec::kExportPair, 2);
    // The two texts lie side by side in the channel's host entry: text2 covers bytes 11 to 62,
    // text1 bytes 63 to 165.
    in.text1 = r->Text(lrec::HostEntryAt(c) + 63, 166 - 63);
    in.text2 = r->Text(lrec::HostEntryAt(c) + 11, 52);
    in.numberF = 1;
    in.timeG = programNow;
    const std::string name = MakeExportFileName(kHostPointExportType, in);
    std::string made = folder;
    if (CreatePath(made) != 0) continue;
    const std::string description = r->Text(lrec::ChannelNameAt(c), lrec::kChannelNameSize);
    // The empty HostPointValues leaves out the value lines, so the file describes just the point,
    // with the 900 second interval written as 15 min.
    WriteHostPointFile(JoinPath(folder, name), mark, HostPointValues{}, now, kHostPointInterval, in.text,
                       in.identity, flow, c + 1, &description, nullptr, r);
  }
}

}  // namespace dh
