// The logger's input: requests recognised by their texts and frames, the
// records and frames of a write, and the acknowledgements of a reply.
#include <algorithm>

#include "tools/sim_logger/core/session.h"

namespace dh::simlog {

namespace detail {

namespace {

// The table is built once and handed out by reference; TokensOf copies it before adding more. Each
// entry names its own header family, so a Vok50 logger asked with .VOK10H answers with the Vok10
// header.
const std::vector<Token>& Vok10Tokens() {
  static const std::vector<Token> t = {
      {".VOK10H", Cmd::Header, 'H', Family::Vok10}, {".VOK10Q", Cmd::Query, 'Q', Family::Vok10},
      {".VOK10W", Cmd::Write, 'W', Family::Vok10},  {".VOK10Z", Cmd::Setup, 'Z', Family::Vok10},
      {".VOK10w", Cmd::Read, 'w', Family::Vok10},   {".VOK10U", Cmd::ReadAll, 'U', Family::Vok10},
  };
  return t;
}

}  // namespace

// No text in a family's list is the start of another, so StepCommand can take the first match
// whatever the order. Case counts: .VOK10W writes, .VOK10w reads.
std::vector<Token> TokensOf(Family f) {
  std::vector<Token> t;
  switch (f) {
    case Family::Vok10:
      t = Vok10Tokens();
      break;
    case Family::Vok20:
      t = {{"VOK20H", Cmd::Header, 'H', f}, {"VOK20Q", Cmd::Query, 'Q', f}, {"VOK20W", Cmd::Write, 'W', f},
           {"VOK20Z", Cmd::Setup, 'Z', f},  {"VOK20w", Cmd::Read, 'w', f}};
      break;
    case Family::Vok50:
      // These loggers also take the .VOK10 commands (a plain identification, a
      // whole-memory read and memory reads).
      t = Vok10Tokens();
      t.push_back({".VOK50h", Cmd::Header, 'h', f});
      t.push_back({".BSC10W", Cmd::SohWrite, 'W', f});
      break;
    case Family::Vok40:
      t = {{".VOK40h", Cmd::Header, 'h', f}, {".VOK40c", Cmd::ReadAll, 'c', f}, {".BSC10W", Cmd::SohWrite, 'W', f}};
      break;
    default:
      t = {{"....VOKBSC", Cmd::Bsc, 0, f}};
      break;
  }
  t.push_back({"t", Cmd::Tick, 't', f});
  t.push_back({"BYEBYE-BYE", Cmd::Bye, 0, f});
  return t;
}

}  // namespace detail

using detail::Cmd;
using detail::kMaxFrame;
using detail::Long;
using detail::Token;

// Acts on a whole unstuffed request: payload byte 0 is the acknowledgement mode, byte 1 the
// letter. A read also has its start at byte 5 and its length at byte 9, both four bytes, low byte
// first.
void SimLogger::Impl::OnBscFrame() {
  const wire::BscFrame f = wire::DecodeBscFrame(unstuff.bytes);
  Heard h;
  h.letter = f.payload.size() >= 2 ? static_cast<char>(f.payload[1]) : 0;
  h.what = std::string("VOKBSC ") + (h.letter ? std::string(1, h.letter) : std::string("?"));
  h.data = f.payload;
  h.checkOk = f.shapeOk && f.checkOk;
  const size_t at = Hear(h);
  // Must come before the reply is built: StartReply moves to State::Reply when blocks are
  // acknowledged, and setting Command afterwards would cancel that wait.
  state = State::Command;
  if (!h.checkOk || f.payload.size() < 2) {
    Complete(at);
    return;  // a spoilt request is not answered; the base asks again
  }
  // Chosen after the check above, so a spoilt request does not use up one of the fault plan's
  // times.
  ChooseFaults(h.letter);
  const bool withAcks = f.payload[0] == 2;
  const bool paged = self.family_ == Family::BscPaged;
  switch (h.letter) {
    case 'H':
      Complete(at);
      if (!fault.silent)
        BscReply(self.memory_->Header(self.family_), paged ? 12 : 0, paged ? PageSize() : 128, withAcks);
      break;
    case 'w':
      Complete(at);
      // The length field ends at byte 9 + 4 = 13. A shorter read request is recorded but gets no
      // answer.
      if (!fault.silent && f.payload.size() >= 13) {
        const uint32_t start = Long(f.payload, 5), length = Long(f.payload, 9);
        const size_t block = paged ? PageSize() : self.family_ == Family::BscUnit ? 64 : 128;
        if (!paged) {
          // Segments mean a compressed reply; an empty list falls through to the plain read below.
          const std::vector<MemoryModel::Segment> segments = self.memory_->ReadSegments(start, length);
          if (!segments.empty()) {
            BscSegmentReply(segments, block, withAcks);
            break;
          }
        }
        const MemoryModel::Span read = self.memory_->Read(start, length);
        if (paged)
          BscReply(read.data, read.address, block, withAcks);
        else
          BscReadReply(read.data, read.address == start ? 0 : read.address, block, withAcks);
      }
      break;
    case 'W':
      // The write's own data follows as a SYN data frame once the logger is ready.
      self.heard_[at].data.clear();
      if (fault.silent) {
        Complete(at);
        break;
      }
      // Complete is not called on this path: the request is whole once its data frame has come or
      // failed, and ClosePayload reports it then.
      Say("W");
      OpenPayload(at, State::SynPayload);
      break;
    default:
      Complete(at);
      break;
  }
}

// Clears what an earlier frame left in the shared parsing fields. For BscFrame the index is a mere
// placeholder, since OnBscFrame makes its own Heard entry.
void SimLogger::Impl::OpenPayload(size_t at, State s) {
  heardAt = at;
  state = s;
  stage = 0;
  unstuff = {};
  check.clear();
  checkDle = false;
}

// Extensions get the input first, then the request texts are tried. With ".VOK1" held, .VOK10H may
// still come, so the bytes stay and false waits for more; input that starts no text loses one byte
// and is tried again from the next.
bool SimLogger::Impl::StepCommand() {
  if (in.empty()) return false;
  for (auto& e : exts) {
    const size_t n = e->OnIdleInput(self, in, now);
    if (n > 0) {
      in.erase(0, std::min(n, in.size()));
      return true;
    }
  }
  bool partial = false;
  for (const Token& t : tokens) {
    const std::string_view text(t.text);
    if (in.size() >= text.size() && in.compare(0, text.size(), text) == 0) {
      in.erase(0, text.size());
      OnToken(t);
      return true;
    }
    if (in.size() < text.size() && text.compare(0, in.size(), in) == 0) partial = true;
  }
  if (partial) return false;
  in.erase(0, 1);  // line noise, CR and LF between commands
  return true;
}

void SimLogger::Impl::OnToken(const detail::Token& t) {
  Heard h;
  h.what = t.text;
  h.letter = t.letter;
  // Returns before ChooseFaults, which OnBscFrame calls once the letter is known; choosing here
  // too would count one request twice against the plan.
  if (t.cmd == Cmd::Bsc) {  // the letter comes with the frame
    OpenPayload(0, State::BscFrame);
    return;
  }
  ChooseFaults(t.letter);
  const bool silent = fault.silent;
  switch (t.cmd) {
    case Cmd::Bsc:
      return;
    case Cmd::Header: {
      Complete(Hear(h));
      if (!silent) HeaderReply(t.headerOf);
      return;
    }
    case Cmd::ReadAll:
      Complete(Hear(h));
      if (!silent) ReadAllReply(t.headerOf);
      return;
    case Cmd::Query:
    case Cmd::Tick:
    case Cmd::Bye:
      Complete(Hear(h));
      return;
    case Cmd::Write:
    case Cmd::Setup:
    case Cmd::Read: {
      const size_t at = Hear(h);
      if (silent) {
        Complete(at);
        return;
      }
      Say(t.cmd == Cmd::Write ? "U" : "u");
      heardAt = at;
      purpose = t.cmd;
      // VOK20 closes every record transfer with an end record; .VOK10 only
      // its set-up writes.
      wantEnd = self.family_ == Family::Vok20 || t.cmd == Cmd::Setup;
      arrivals = 0;
      haveAddress = false;
      state = State::Records;
      return;
    }
    case Cmd::SohWrite: {
      const size_t at = Hear(h);
      if (silent) {
        Complete(at);
        return;
      }
      Say("U");
      OpenPayload(at, State::SohPayload);
      return;
    }
  }
}

// Takes one record or one stray byte per call. A record still incomplete (n == 0) stays in the
// buffer until more input comes.
bool SimLogger::Impl::StepRecords() {
  if (in.empty()) return false;
  const char c = in[0];
  if (c == '\r' || c == '\n') {
    in.erase(0, 1);
    return true;
  }
  if (c != ':') {
    // Something else begins: the write is over.
    ClosePayload();
    return true;
  }
  wire::HexIn rec;
  const size_t n = wire::ParseHexRecord(in, rec);
  if (n == 0) return false;
  if (n == std::string_view::npos) {
    // Drops just the colon, so the byte after it is judged afresh: another colon starts a record,
    // CR or LF is skipped, and anything else closes the block.
    in.erase(0, 1);
    return true;
  }
  in.erase(0, n);
  ++arrivals;
  Heard& h = self.heard_[heardAt];
  if (rec.type == 1) {
    if (wantEnd) {
      // Closing first matters: it sets State::Command, and HexReadReply may then move on to
      // State::Reply.
      ClosePayload();
      if (purpose == Cmd::Read) HexReadReply(self.heard_[heardAt].data);
    }
    return true;
  }
  // A planned NAK refuses a good record without marking the request bad. The repeat counts as a
  // new arrival: with nakIncoming 2 the second record is refused and its repeat, arrival 3, is
  // taken.
  const bool nak = !rec.checkOk || arrivals == fault.nakIncoming;
  if (RecordAck()) Say(std::string(1, static_cast<char>(nak ? wire::kNak : wire::kAck)));
  if (nak) {
    if (!rec.checkOk) h.checkOk = false;
    return true;
  }
  if (rec.type != 0) return true;  // only data records carry what is written
  // The first data record accepted gives the address of the whole block; later ones are appended
  // in order of arrival.
  if (!haveAddress) {
    h.address = rec.address;
    haveAddress = true;
  }
  h.data.insert(h.data.end(), rec.data.begin(), rec.data.end());
  if (purpose == Cmd::Write) self.memory_->WriteHeader(rec.address, rec.data);
  // Two words suffice here: bytes 00 10 40 00 ask for 64 bytes from 0x1000. They may come spread
  // over several records.
  if (purpose == Cmd::Read && !wantEnd && h.data.size() >= 4) {
    ClosePayload();
    HexReadReply(self.heard_[heardAt].data);
  }
  return true;
}

// Runs the extensions on the Heard entry, so callers must have filled in its data and checkOk
// beforehand.
void SimLogger::Impl::ClosePayload() {
  state = State::Command;
  Complete(heardAt);
}

void SimLogger::Impl::RejectPayload() {
  self.heard_[heardAt].checkOk = false;
  ClosePayload();
}

// The unstuffer keeps its state between calls, so a frame may arrive in pieces. Bytes after the
// EOT stay in the buffer for the next state.
bool SimLogger::Impl::TakeStuffedFrame() {
  size_t i = 0;
  bool end = false;
  while (i < in.size() && !end) end = unstuff.Take(static_cast<uint8_t>(in[i++]), wire::kEot);
  in.erase(0, i);
  return end;
}

bool SimLogger::Impl::StepBscFrame() {
  if (in.empty()) return false;
  const uint8_t b = static_cast<uint8_t>(in[0]);
  if (stage == 0) {
    if (b != wire::kSyn) {
      state = State::Command;  // not a frame after all
      return true;
    }
    in.erase(0, 1);
    stage = 1;
    return true;
  }
  if (TakeStuffedFrame())
    OnBscFrame();
  else if (unstuff.bytes.size() > kMaxFrame)
    state = State::Command;
  return true;
}

bool SimLogger::Impl::StepSynPayload() {
  if (in.empty()) return false;
  if (stage == 0) {
    const uint8_t b = static_cast<uint8_t>(in[0]);
    if (b == '\r' || b == '\n') {  // the end of the request before it
      in.erase(0, 1);
      return true;
    }
    if (b != wire::kSyn) {  // no data frame came: the write took nothing
      // The unexpected byte is not consumed, so StepCommand can read it as the start of a new
      // request.
      RejectPayload();
      return true;
    }
    in.erase(0, 1);
    stage = 1;
    return true;
  }
  if (TakeStuffedFrame()) {
    const wire::SynFrame f = wire::DecodeSynFrame(unstuff.bytes);
    Heard& h = self.heard_[heardAt];
    h.data = f.data;
    h.address = f.address;
    h.checkOk = f.shapeOk && f.checkOk;
    ClosePayload();
  } else if (unstuff.bytes.size() > kMaxFrame) {
    RejectPayload();
  }
  return true;
}

// Stage 0 looks for SOH, stage 1 gathers the frame up to EOT, stage 2 takes the check bytes. It
// goes byte by byte because the check follows the EOT and is ended by its count of two.
bool SimLogger::Impl::StepSohPayload() {
  if (in.empty()) return false;
  const uint8_t b = static_cast<uint8_t>(in[0]);
  if (stage == 0) {
    if (b == wire::kSyn || b == '\r' || b == '\n') {
      in.erase(0, 1);
    } else if (b == wire::kSoh) {
      in.erase(0, 1);
      stage = 1;
    } else {
      RejectPayload();
    }
    return true;
  }
  in.erase(0, 1);
  if (stage == 1) {
    if (unstuff.Take(b, wire::kEot)) {
      stage = 2;
      check.clear();
    } else if (unstuff.bytes.size() > kMaxFrame) {
      RejectPayload();
    }
    return true;
  }
  // stage 2: the two check bytes, stuffed like the rest.
  if (checkDle) {
    checkDle = false;
    // Undoes the stuffing: DLE then 0x24 gives 0x04. The DLE itself adds nothing to check, so the
    // pair counts as one byte.
    check.push_back(static_cast<uint8_t>(b - 32));
  } else if (b == wire::kDle) {
    checkDle = true;
  } else {
    check.push_back(b);
  }
  if (check.size() == 2) {
    const wire::SohFrame f = wire::DecodeSohFrame(unstuff.bytes, check);
    Heard& h = self.heard_[heardAt];
    h.data = f.data;
    h.checkOk = f.shapeOk && f.checkOk;
    ClosePayload();
  }
  return true;
}

// Hex replies are acknowledged by single bytes, SYN blocks by framed acknowledgements. Input that
// is neither returns to State::Command and stays in the buffer to be read as a request.
bool SimLogger::Impl::StepReply() {
  if (in.empty()) return false;
  const uint8_t b = static_cast<uint8_t>(in[0]);
  if (!synAcks) {
    if (b == wire::kAck) {
      in.erase(0, 1);
      Advance();
    } else if (b == wire::kNak) {
      in.erase(0, 1);
      Resend();
    } else if (b == 't') {
      // Consumed here, so this stop is not recorded as a Tick request.
      in.erase(0, 1);  // the base station stopped the transfer
      state = State::Command;
    } else if (b == '\r' || b == '\n') {
      in.erase(0, 1);
    } else {
      state = State::Command;  // a new request: this reply is abandoned
    }
    return true;
  }
  if (b == wire::kEot || b == '\r' || b == '\n') {
    in.erase(0, 1);
    return true;
  }
  if (b != wire::kSyn) {
    state = State::Command;
    return true;
  }
  // Starts afresh on each call, as nothing is erased until the acknowledgement is whole.
  // Unstuffed, it takes SYN, 8 bytes, EOT and CR, 11 in all; each stuffed byte adds one.
  wire::Unstuffer u;
  size_t i = 1;
  while (i < in.size() && u.bytes.size() < 8) u.Take(static_cast<uint8_t>(in[i++]));
  if (u.bytes.size() < 8) return false;
  // The acknowledgement is whole only with its EOT CR. The base writes those separately,
  // clearing its input first, so a block sent before they arrive would be thrown away.
  if (in.size() < i + 2) return false;
  const bool ended = static_cast<uint8_t>(in[i]) == wire::kEot && in[i + 1] == '\r';
  in.erase(0, ended ? i + 2 : i);
  if (!ended) return true;  // a frame that does not end as one is not taken
  const auto ack = wire::DecodeBlockAck(u.bytes);
  if (!ack || !ack->checkOk) return true;  // garbled: the wait runs on and the block goes again
  // For a block from 0 to 128, an acknowledgement naming 128 moves on and one naming 0 sends it
  // again. Blocks without data have equal start and end, so the end is tested first; otherwise
  // they would be repeated until the logger gave up.
  if (!ack->ack) {
    Resend();
  } else if (ack->address != units[pos].end && ack->address == units[pos].start) {
    Resend();  // acknowledged, but the base still waits for this block
  } else {
    Advance();
  }
  return true;
}

// Runs steps until one needs more input. A step that returns true must have consumed something or
// changed state, or this would loop for ever. The dropped line is checked every round because a
// step's reply can cause the drop.
void SimLogger::Impl::Process() {
  for (;;) {
    if (self.dropped_) {
      in.clear();
      return;
    }
    bool moved = false;
    switch (state) {
      case State::Command: moved = StepCommand(); break;
      case State::BscFrame: moved = StepBscFrame(); break;
      case State::Records: moved = StepRecords(); break;
      case State::SohPayload: moved = StepSohPayload(); break;
      case State::SynPayload: moved = StepSynPayload(); break;
      case State::Reply: moved = StepReply(); break;
    }
    if (!moved) return;
  }
}

void SimLogger::Impl::Tick() {
  // SendUnit renews lastSendMs, so each repeat gets a full wait. With maxResends 3, a silent base
  // gets three repeats and the fourth timeout ends the reply.
  if (state == State::Reply && acked && !self.dropped_ && now - lastSendMs >= self.cfg_.ackWaitMs) Resend();
  for (auto& e : exts) e->OnTick(self, now);
}

}  // namespace dh::simlog
