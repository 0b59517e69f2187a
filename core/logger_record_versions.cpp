// Conversion of logger records stored by older versions: every layout between the stored
// one and the current one gets its own buffer of defaults, and the steps of
// logger_record_versions.h move the fields from each buffer into the next.
#include "core/logger_record_versions.h"

#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/record_db.h"

namespace dh {

namespace lrv {

namespace {

// Apart from the type and gain passed in, this writes a neutral scaling: gains of 1 and offsets of
// 0. Bytes it does not name keep what the buffer already holds.
void PutScalingDefaults(ByteRecord& out, size_t at, uint8_t type, float gain) {
  out.SetU8(at + Scl::kCorrection, 1);
  out.SetF32(at + Scl::kStoredGain, 1.0f);
  out.SetF32(at + Scl::kStoredOffset, 0.0f);
  out.SetU8(at + Scl::kType, type);
  out.SetF32(at + Scl::kGain, gain);
  out.SetF32(at + Scl::kOffset, 0.0f);
  out.SetU8(at + Scl::kLinearFlag, 0);
  out.SetU32(at + Scl::kLinearUnits, 1);
}

bool IsLoopType(uint8_t type) { return type == 3 || type == 4; }

}  // namespace

DefaultInputs CurrentDefaultInputs() {
  CConfig& config = Config();
  const ConfigRecord& rec = config.GetRecord();
  DefaultInputs in;
  in.typeCode = rec.U8(FieldPos(19));
  in.primaryChannel = rec.U8(FieldPos(1) + 1);
  // The start of tomorrow by the program clock.
  uint8_t today[6] = {};
  config.GetNowStamp(today);
  in.nextCall = int32_t(DateToDayStart(today[5], today[4], today[3]) + 86400);
  in.siteText = rec.Text(FieldPos(22), FieldSize(22));
  in.unitName1 = Txt(60);
  in.unitName2 = Txt(61);
  return in;
}

// Writes only the blocks the layout has, so one routine serves layouts of 7, 10 and 16 channel
// slots. What is not set here stays zero, and a later step overwrites just the parts that its
// moves cover.
void PlaceLayoutDefaults(const Layout& l, const DefaultInputs& in, ByteRecord& out) {
  out = ByteRecord(l.size);
  out.SetU8(lrec::kTypeCode, in.typeCode);
  out.SetText(lrec::kIdentity, lrec::kIdentityWidth, "       ");
  out.SetU8(lrec::kPrimaryChannel, in.primaryChannel);
  out.SetU8(lrec::kSensorKind, 1);
  out.SetI32(lrec::kValue62, 1);
  out.SetI32(lrec::kValue66, 1);
  if (l.float74 != kNone) out.SetF32(size_t(l.float74), 1.0f);
  if (l.nextCall != kNone) {
    out.SetI32(size_t(l.nextCall), in.nextCall);
    // The interval lies 4 bytes after the next call; 86400 seconds make it one day.
    out.SetI32(size_t(l.nextCall) + 4, 86400);
  }
  for (int a = 0; a < 4; ++a) {
    if (l.bytes[a] == kNone) continue;
    for (int c = 0; c < l.slots; ++c) out.SetU8(size_t(l.bytes[a] + c), l.byteDefaults[a]);
  }
  for (int c = 0; c < l.slots; ++c) {
    // With layout 250, channel 0 gets type 2 and gain 0.1 at 276, while channel 1 gets type 0 and
    // gain 1.0 at 366. The unit name and unit id below follow the same choice, so scaling and unit
    // stay in agreement.
    const bool own = c == 0 && l.channel0Own;
    PutScalingDefaults(out, size_t(l.scaling) + 90u * size_t(c), own ? 2 : 0, own ? 0.1f : 1.0f);
    if (l.units != kNone) {
      const size_t u = size_t(l.units) + lrec::kUnitSize * size_t(c);
      out.SetText(u, lrec::kUnitNameWidth, own ? in.unitName1 : in.unitName2);
      out.SetI16(u + lrec::kUnitId, own ? 1 : 2);
    }
    if (l.entries38 != kNone) out.SetF32(size_t(l.entries38) + lrec::kEntry38Size * size_t(c) + 30, 1.0f);
  }
  // The difference of the two current offsets is the text's place inside the serial group, which
  // is then applied to wherever this layout keeps that group.
  if (l.serial != kNone)
    out.SetText(size_t(l.serial) + (lrec::kSerialSiteText - lrec::kSerialNumber), lrec::kSerialSiteTextWidth,
                in.siteText);
}

// Moves run in list order and later ones may overwrite earlier ones: step 220 to 230 first copies
// bytes 0 to 73, then rewrites 70 to 73 as a float. Sources are read from prev, never from next,
// so a move does not see what an earlier one wrote.
void RunStep(const Step& step, const ByteRecord& prev, ByteRecord& next) {
  const uint8_t* src = prev.data();
  for (int i = 0; i < step.opCount; ++i) {
    const Op& op = step.ops[size_t(i)];
    for (uint32_t k = 0; k < op.count; ++k) {
      // For the unit ids of step 100 to 120, k = 1 reads the type at 224 + 90 = 314 and writes the
      // id at 1140 + 32 = 1172.
      const size_t s = op.src + k * op.srcStride;
      const size_t d = op.dst + k * op.dstStride;
      switch (op.kind) {
        case OpKind::kCopy: next.CopyIn(d, src + s, op.len); break;
        case OpKind::kCopyText: {
          // Bounded: an old text without its NUL must not run into the fields after it.
          const size_t n = strnlen(reinterpret_cast<const char*>(src + s), op.len - 1);
          next.CopyIn(d, src + s, n);
          next.SetU8(d + n, 0);
          break;
        }
        case OpKind::kIntToFloat: next.SetF32(d, float(prev.I32(s))); break;
        case OpKind::kUnitIdByType: {
          const uint8_t type = prev.U8(s);
          next.SetI16(d, (type == 2 || IsLoopType(type)) ? 1 : 2);
          break;
        }
        // Must come after the copy of the scaling records in the step's list, since that copy
        // would put the old byte back.
        case OpKind::kClearIfLoopType:
          if (IsLoopType(prev.U8(s))) next.SetU8(d, 0);
          break;
        case OpKind::kSetByte: next.SetU8(d, uint8_t(op.len)); break;
        // Reads two fixed offsets and ignores op.src. Because it looks at prev, it still sees the
        // old flag at byte 109 although the move before it in step 230 to 240 clears that byte in
        // next.
        case OpKind::kAltSensorToKind:
          if (prev.U8(lrec::kAltSensor) == 1 && prev.U8(lrec::kSensorKind) == 0) next.SetU8(d, 2);
          break;
      }
    }
  }
}

}  // namespace lrv

// A version without a layout gets the current record size, so a caller cannot tell an unknown
// version from this result alone.
size_t StoredLoggerRecordSize(int storedVersion) {
  const int i = lrv::LayoutIndex(storedVersion);
  return i < 0 ? lrec::kSize : lrv::kLayouts[size_t(i)].size;
}

// False for the current version, which is the last layout, and also for an unknown one, whose
// index is -1.
bool IsOldLoggerRecordVersion(int storedVersion) {
  const int i = lrv::LayoutIndex(storedVersion);
  return i >= 0 && i < lrv::kLayoutCount - 1;
}

// Walks the stored bytes through every layout in between. When the version is already current it
// returns Ok without touching record or looking at stored, so the caller must then use its own
// bytes. A refusal leaves record unchanged too.
int UpgradeLoggerRecord(const uint8_t* stored, size_t storedLength, int storedVersion, ByteRecord& record) {
  if (storedVersion == kLoggerRecordVersion) return kLoggerRecordOk;
  const int from = lrv::LayoutIndex(storedVersion);
  if (from < 0 || !stored) return kLoggerRecordRefused;
  const lrv::Layout& layout = lrv::kLayouts[size_t(from)];
  // A short body would leave the old layout half filled with defaults.
  if (storedLength < layout.size) return kLoggerRecordRefused;

  const lrv::DefaultInputs in = lrv::CurrentDefaultInputs();
  // Bytes beyond the layout's size are ignored.
  ByteRecord prev(stored, layout.size);
  // A record of version 250 starts at index 7 and runs two steps, to 300 and then to 310.
  for (int i = from; i < lrv::kLayoutCount - 1; ++i) {
    ByteRecord next;
    // The current layout has blocks past the channel names that the Layout table does not
    // describe, so the last buffer needs the full new-record defaults. The step from 300 copies
    // 10996 bytes; the remaining 1480 keep those defaults.
    if (i + 1 == lrv::kLayoutCount - 1)
      LoadDefaultLoggerRecord(next);
    else
      lrv::PlaceLayoutDefaults(lrv::kLayouts[size_t(i) + 1], in, next);
    lrv::RunStep(lrv::kSteps[size_t(i)], prev, next);
    prev = std::move(next);
  }
  CompleteLoggerRecord(prev);
  record = std::move(prev);
  return kLoggerRecordOk;
}

namespace {

// The logger database's view of the conversions.
class CLoggerRecordConverter final : public IRecordUpgrader {
 public:
  size_t StoredSize(int storedVersion) const override { return StoredLoggerRecordSize(storedVersion); }
  bool Upgrade(const uint8_t* stored, size_t storedLength, int storedVersion, uint8_t* record) const override {
    // Needed before the call below: for the current version that call reports Ok but leaves
    // converted unfilled, and the memcpy would then read kSize bytes that are not there.
    if (!IsOldLoggerRecordVersion(storedVersion)) return false;
    ByteRecord converted;
    if (UpgradeLoggerRecord(stored, storedLength, storedVersion, converted) != kLoggerRecordOk) return false;
    std::memcpy(record, converted.data(), lrec::kSize);
    return true;
  }
  void Complete(uint8_t* record) const override {
    ByteRecord r(record, lrec::kSize);
    CompleteLoggerRecord(r);
    std::memcpy(record, r.data(), lrec::kSize);
  }
};

static_assert(kLoggerRecordSize == lrec::kSize);

}  // namespace

void InstallLoggerRecordUpgrader() {
  // Static storage keeps the object alive after this function returns, as the registered pointer
  // needs.
  static const CLoggerRecordConverter upgrader;
  SetLoggerRecordUpgrader(&upgrader);
}

}  // namespace dh
