// The logger record's defaults, the default-record file, the completion applied after
// every read, and the office check.
#include "core/logger_record.h"

#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/logger_record_versions.h"
#include "core/logger_types.h"
#include "core/scaling.h"
#include "platform/paths.h"

namespace dh {

void InitLoggerRecord(ByteRecord& record) {
  const ConfigRecord& cfg = Config().GetRecord();
  // The table defaults must come first, because the assignments below overwrite some of them.
  lrv::PlaceLayoutDefaults(lrv::kLayouts[lrv::kLayoutCount - 1], lrv::CurrentDefaultInputs(), record);
  record.SetI32(lrec::kWindowStart, 7200);
  record.SetI32(lrec::kWindowEnd, 10800);
  record.SetI16(lrec::kValue11576, 0);
  record.SetI16(lrec::kValue11578, 1);
  record.SetI16(lrec::kValue11580, 1);
  record.SetU8(lrec::kExportLetters, cfg.U8(FieldPos(65)));
  record.SetU8(lrec::kExportLetters + 1, cfg.U8(FieldPos(65) + 1));
  record.SetI32(lrec::kValue12332, 86400);
  record.SetI32(lrec::kValue12404, 7);
  for (size_t i = 0; i < 3; ++i) record.SetU8(lrec::kExportChars + i, '0');
  record.SetF32(lrec::kFlowScaleBase, 100.0f);
  record.SetU8(lrec::kExportPair, '0');
  record.SetU8(lrec::kExportPair + 1, '1');
}

void LoadDefaultLoggerRecord(ByteRecord& record, ByteRecord* setup) {
  InitLoggerRecord(record);
  const std::string& folder = Config().GetProgramFolder();
  const std::string path = folder.empty() ? std::string(kDefaultLoggerRecordFile)
                                          : JoinPath(folder, kDefaultLoggerRecordFile);
  // The blocks are read into buffers of their own, so a failed read leaves the defaults in the
  // record. The descriptors point into these buffers, which must not be resized before the read is
  // done.
  std::vector<uint8_t> whole(lrec::kSize), setupBytes(kSetupRecordBytes);
  std::vector<BlockDescriptor> list(setup ? 2 : 1);
  list[0] = {kDefaultRecordTag, 0, whole.data(), uint32_t(lrec::kSize), 1, 0};
  if (setup) list[1] = {kDefaultRecordTag, 1, setupBytes.data(), uint32_t(kSetupRecordBytes), 1, 0};
  CArchiveFile file;
  if (file.ReadBlockList(path, list) != 0) return;
  // Only whole blocks replace: a short one would leave a mix of two records.
  if (list[0].found == lrec::kSize) record.CopyIn(0, whole.data(), lrec::kSize);
  if (setup && list[1].found == kSetupRecordBytes) {
    // A setup record that is already large enough keeps its size and any bytes past the block.
    if (setup->size() < kSetupRecordBytes) *setup = ByteRecord(kSetupRecordBytes);
    setup->CopyIn(0, setupBytes.data(), kSetupRecordBytes);
  }
}

void CompleteLoggerRecord(ByteRecord& record) {
  // Every offset below assumes the current layout, so a record of another size is left untouched.
  if (record.size() != lrec::kSize) return;
  // Byte 40 is the last of the 41-byte name field; zeroing it guarantees that the name ends inside
  // its field.
  for (int c = 0; c < kLoggerChannels; ++c) record.SetU8(lrec::ChannelNameAt(c) + 40, 0);
  const float base = record.F32(lrec::kFlowScaleBase);
  // Written as a negated comparison so that a NaN is replaced as well as zero and negative values.
  if (!(base > 0.0f)) record.SetF32(lrec::kFlowScaleBase, float(Config().GetFlowScaleBase()));
  ChannelScaling scaling(record.data() + lrec::ScalingAt(0));
  ValidateChannelUnits(scaling);
  // The validated scaling is written back explicitly, and just for channel 0.
  record.CopyIn(lrec::ScalingAt(0), scaling.data(), kChannelScalingSize);
  // The stored primary channel is an input as well as the result: it is looked up again together
  // with the type code and sensor fields, then replaced.
  const int channel = FindChannelForSensor(record.U8(lrec::kPrimaryChannel), nullptr, record.U8(lrec::kTypeCode),
                                           record.U8(lrec::kSensorKind), record.U8(lrec::kAltSensor) != 0);
  record.SetU8(lrec::kPrimaryChannel, uint8_t(channel));
  if (record.I16(lrec::kValue11578) <= 0) record.SetI16(lrec::kValue11578, 1);
  if (record.I16(lrec::kValue11580) <= 0) record.SetI16(lrec::kValue11580, 1);
  // Tests for a zero byte, not the character '0': an unset pair gets the same '0' and '1' that
  // InitLoggerRecord gives a new record.
  if (record.U8(lrec::kExportPair) == 0) record.SetU8(lrec::kExportPair, '0');
  if (record.U8(lrec::kExportPair + 1) == 0) record.SetU8(lrec::kExportPair + 1, '1');
}

bool LoggerHasEnabledOffice(const ByteRecord& record, const uint8_t* officeNames) {
  const ConfigRecord& cfg = Config().GetRecord();
  const size_t field = FieldPos(59);
  if (cfg.U8(field) != 1 || !officeNames) return true;
  constexpr size_t kEntry = 60, kSecondText = 10;
  for (int o = 0; o < lrec::kOfficeFlagCount; ++o) {
    const uint8_t* name = officeNames + kEntry * size_t(o);
    // All three conditions must hold for the same office. Office 3 uses the name entry at byte 180
    // with its second text at 190, configuration byte field + 5 and record byte 11479. Flags count
    // only when exactly 1, and either text is enough for a name.
    if (cfg.U8(field + 2 + size_t(o)) == 1 && record.U8(lrec::kOfficeFlags + size_t(o)) == 1 &&
        (name[0] != 0 || name[kSecondText] != 0))
      return true;
  }
  return false;
}

}  // namespace dh
