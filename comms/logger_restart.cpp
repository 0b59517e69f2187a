/*
 * Works out when a logger should next start and builds the bytes that tell it so. The logger's
 * time and interval are read from its header at offsets that depend on the model, the next
 * interval boundary is computed, and the station's time and that boundary are packed either into a
 * copy of the header or into a framed list of items. The functions keep no state and send nothing:
 * the result names the way to send it, and None means there is nothing to send. A None result may
 * still carry a computed start time.
 */
#include "comms/logger_restart.h"

#include <algorithm>
#include <array>

#include "comms/frame_codecs.h"
#include "core/logger_id.h"

namespace dh {
namespace {

bool IsIn(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// A missing byte reads as 0, so a short header tends towards an interval of 0, which the builders
// refuse.
uint8_t At(const std::vector<uint8_t>& h, size_t i) { return i < h.size() ? h[i] : 0; }

int64_t Hms(const std::vector<uint8_t>& h, size_t hours, size_t minutes, size_t seconds) {
  return int64_t(At(h, hours)) * 3600 + int64_t(At(h, minutes)) * 60 + At(h, seconds);
}

std::array<uint8_t, 6> Packed(int64_t seconds) {
  std::array<uint8_t, 6> p{};
  CLoggerIdCodec::SecondsToPackedTime(seconds, p.data());
  return p;
}

// A SYN data frame of items; false when it does not fit.
bool FinishSyn(const std::vector<std::vector<uint8_t>>& items, std::vector<uint8_t>& out) {
  // Position and count run on through all the items, and the frame is closed with the totals; the
  // order of allocate, stuff, finish is fixed.
  FrameBuffer buffer(2000);
  size_t position = AllocSynFrame(buffer);
  size_t count = 0;
  for (const std::vector<uint8_t>& item : items)
    if (!StuffDleBytes(buffer, position, item.data(), item.size(), count)) return false;
  size_t start = 0, length = 0;
  if (!FinishSynFrame(buffer, position, count, start, length, false)) return false;
  out.assign(buffer.bytes.begin() + long(start), buffer.bytes.begin() + long(start + length));
  return true;
}

std::vector<uint8_t> TimeItem(uint8_t tag, int64_t seconds, bool raiseYear) {
  const std::array<uint8_t, 6> p = Packed(seconds);
  std::vector<uint8_t> item{tag};
  item.insert(item.end(), p.begin(), p.end());
  // Tag 1 shifts the packed time by one, so item[6] is its sixth byte. Values below 50 go up by
  // 100: 24 becomes 124, while 99 stays.
  if (raiseYear && item[6] < 50) item[6] = uint8_t(item[6] + 100);
  return item;
}

}  // namespace

bool ReadRestartTimes(uint8_t model, const std::vector<uint8_t>& h, bool channelOneOff, int64_t& t, int64_t& d) {
  auto timeAt = [&](size_t at) {
    // A time that is cut off gives 0, which makes BuildRestartRequest fall back to the station's
    // clock.
    if (at + 6 > h.size()) return int64_t(0);
    return CLoggerIdCodec::PackedTimeToSeconds(&h[at]);
  };
  if (IsIn(model, {1, 2, 51, 52})) {
    t = timeAt(4);
    d = channelOneOff ? Hms(h, 15, 14, 13) : Hms(h, 12, 11, 10);
  } else if (IsIn(model, {3, 50})) {
    t = timeAt(89);
    d = Hms(h, 39, 38, 37);
  } else if (IsIn(model, {10, 58, 61, 62})) {
    t = timeAt(38);
    d = Hms(h, 16, 15, 14);
  } else if (IsIn(model, {12, 56, 60, 65})) {
    t = timeAt(46);
    d = Hms(h, 22, 21, 20);
  } else if (IsIn(model, {49, 53})) {
    t = timeAt(12);
    // These models hold the interval as a single byte of minutes: 15 gives 900 seconds.
    d = int64_t(At(h, 20)) * 60;
  } else if (model == 59) {
    t = timeAt(44);
    d = Hms(h, 243, 242, 241);
  } else {
    return false;
  }
  return true;
}

// The result is always later than t for non-negative times: with an interval of 3600, both 7200
// and 7300 give 10800. The interval must not be 0, and both callers return before that.
int64_t NextIntervalStart(int64_t t, int64_t interval) { return interval * (t / interval + 1); }

RestartRequest BuildRestartRequest(uint8_t model, const std::vector<uint8_t>& header, bool channelOneOff,
                                   int64_t now, int64_t callStart) {
  RestartRequest r;
  int64_t t = 0, d = 0;
  if (!ReadRestartTimes(model, header, channelOneOff, t, d) || d <= 0) return r;
  // The logger's clock moved on by the call's length since it reported its time.
  if (callStart - t < 1)
    t = t + now - callStart;
  else
    t = now;
  r.nextStart = NextIntervalStart(t, d);
  // The adjusted logger time only decides the next start; the clock value sent is the station's
  // own.
  const std::array<uint8_t, 6> nowPacked = Packed(now);
  const std::array<uint8_t, 6> nextPacked = Packed(r.nextStart);

  if (IsIn(model, {1, 2, 51, 52})) {
    if (header.size() < 64) return r;
    r.data.assign(header.begin(), header.begin() + 64);
    std::copy(nowPacked.begin(), nowPacked.end(), r.data.begin() + 4);
    std::copy(nextPacked.begin(), nextPacked.end(), r.data.begin() + 38);
    // Must follow the copy, as it clears the top bit of the first time byte just written.
    r.data[4] &= 0x7F;
    r.send = RestartSend::Command10;
  } else if (IsIn(model, {3, 50})) {
    if (header.size() < 135) return r;
    r.data.assign(header.begin(), header.begin() + 135);
    std::copy(nowPacked.begin(), nowPacked.end(), r.data.begin() + 89);
    std::copy(nextPacked.begin(), nextPacked.end(), r.data.begin() + 6);
    r.data[89] &= 0x7F;
    r.send = RestartSend::Command20;
  } else if (IsIn(model, {10, 12, 56, 58, 59, 60, 61, 62, 65})) {
    const bool raiseFirst = IsIn(model, {10, 56, 58, 60, 61, 62, 65});
    const bool raiseSecond = raiseFirst || model == 12;
    std::vector<std::vector<uint8_t>> items{TimeItem(1, now, raiseFirst), TimeItem(16, r.nextStart, raiseSecond),
                                            {28}};
    if (model == 59) items.push_back({'R'});
    if (!FinishSyn(items, r.data)) return r;
    if (IsIn(model, {10, 61, 62}))
      r.send = RestartSend::SynPaged;
    else if (model == 58)
      r.send = RestartSend::SynAcked;
    else if (model == 59)
      r.send = RestartSend::SynUnit;
    else
      r.send = RestartSend::SynPlain;
  } else if (model == 49 || model == 53) {
    FrameBuffer buffer(kSohPreambleSize);
    size_t position = AllocSohPreamble(buffer);
    uint16_t sum = 0;
    std::vector<uint8_t> items = TimeItem(1, now, false);
    // The checksum and position gathered while stuffing these nine bytes are needed to finish the
    // frame; a failure at either step leaves send at None.
    items.push_back(10);
    items.push_back(12);
    if (!StuffSohBytes(buffer, items.data(), items.size(), position, sum)) return r;
    const size_t end = FinishSohPreambleFrame(buffer, position, items.size(), sum);
    if (end == 0) return r;
    r.data.assign(buffer.bytes.begin(), buffer.bytes.begin() + long(end));
    r.send = model == 49 ? RestartSend::SohCommand50 : RestartSend::SohCommand40;
  }
  return r;
}

RestartRequest BuildSecondRestartRequest(uint8_t model, const std::vector<uint8_t>& header, int64_t now) {
  RestartRequest r;
  if (!IsIn(model, {12, 56, 60, 65})) return r;
  // The second interval has its own three header bytes, and the station's clock is used directly,
  // with no logger time involved.
  const int64_t d2 = Hms(header, 26, 25, 24);
  if (d2 <= 0) return r;
  r.nextStart = NextIntervalStart(now, d2);
  std::vector<uint8_t> frame;
  if (!FinishSyn({TimeItem(16, r.nextStart, true), {28}}, frame)) return r;
  // Model 12 takes no second restart: the frame is dropped.
  if (model == 12) return r;
  r.data = std::move(frame);
  r.send = RestartSend::SynPlain;
  return r;
}

}  // namespace dh
