/*
 * Walks an XML reply from tag to tag without building a tree, cuts out the byte range of each
 * wanted message element and gives only that piece to pugixml. ReadServerReply drives the loop:
 * FrameScan::Next yields a range, ValuesOf copies the fields, and the results wait in a local
 * vector that reaches the caller only once the scan has come to a proper end. Replies in wide
 * encodings take another path, ReadWhole, which picks the same elements by walking a full tree. A
 * change to which elements count has to be made in both paths.
 */
#include "messages/data_server_reply.h"

#include <pugixml.hpp>

#include <cstring>
#include <string_view>

namespace dh {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The elements from the root down to a message, and whether only the first of its name
// under its parent counts (as the fetch has always read the reply).
constexpr struct {
  const char* name;
  bool firstOnly;
} kFrame[] = {{"accounts", false}, {"account", true}, {"loggers", true},
              {"logger", false},   {"messages", true}, {"message", false}};
// The index of "message" in kFrame, and equally the number of elements open around one: with
// accounts, account, loggers, logger and messages open, open_.size() is 5.
constexpr size_t kMessageDepth = 5;

// Follows the reply's markup from tag to tag: checks that it nests and closes, and finds
// the bytes of each message element of the frame.
class FrameScan {
 public:
  enum class Step { kMessage, kEnd, kBad, kNotMessages };

  FrameScan(std::string_view text, size_t start) : t_(text), pos_(start) {}

  // Resumes at pos_, so calls continue where the last one stopped. StartTag and EndTag return kEnd
  // to mean "nothing to report", which keeps the loop going; the caller sees kEnd only when no '<'
  // is left and the root has closed. begin and end are set only together with kMessage.
  Step Next(size_t& begin, size_t& end) {
    for (;;) {
      const size_t lt = t_.find('<', pos_);
      if (open_.empty()) {
        // Between the prolog's parts and after the root only blanks may stand.
        for (size_t i = pos_; i < (lt == kNone ? t_.size() : lt); ++i)
          if (!IsBlank(t_[i])) return Bad(i, rootDone_ ? "text after the root element" : "text before the root element");
      }
      if (lt == kNone) {
        if (!open_.empty()) return Bad(t_.size(), "the reply ends inside <" + std::string(open_.back().name) + ">");
        if (!rootDone_) return Bad(t_.size(), "no root element");
        return Step::kEnd;
      }
      pos_ = lt;
      // The longer openings must be tested before the bare "<!", which would match them too.
      // Comments and CDATA sections are skipped whole, so a '<' inside them is not taken for a
      // tag.
      if (At("<?")) {
        if (!SkipPast("?>", "a processing instruction is not closed")) return Step::kBad;
      } else if (At("<!--")) {
        if (!SkipPast("-->", "a comment is not closed")) return Step::kBad;
      } else if (At("<![CDATA[")) {
        if (open_.empty()) return Bad(pos_, "a CDATA section outside the root element");
        if (!SkipPast("]]>", "a CDATA section is not closed")) return Step::kBad;
      } else if (At("<!DOCTYPE")) {
        if (rootSeen_) return Bad(pos_, "a document type inside the document");
        if (!SkipDoctype()) return Step::kBad;
      } else if (At("<!")) {
        return Bad(pos_, "unknown markup");
      } else if (At("</")) {
        const Step s = EndTag(begin, end);
        if (s != Step::kEnd) return s;
      } else {
        const Step s = StartTag(begin, end);
        if (s != Step::kEnd) return s;
      }
    }
  }

  const std::string& Error() const { return error_; }

 private:
  // One element that is open at the moment. onFrame says that it lies on the path to the messages,
  // and only children of such an element can be on it themselves.
  struct Open {
    std::string_view name;
    bool onFrame;
    bool childTaken;  // its first-only frame child was met
  };

  bool At(const char* s) const { return t_.compare(pos_, std::strlen(s), s) == 0; }
  // Returns kBad so that a caller can record the error and leave in one statement. The position
  // counts from the start of the whole reply, a byte order mark included.
  Step Bad(size_t at, const std::string& why) {
    error_ = "byte " + std::to_string(at) + ": " + why;
    return Step::kBad;
  }
  bool SkipPast(const char* close, const char* why) {
    const size_t at = t_.find(close, pos_);
    if (at == kNone) {
      Bad(pos_, why);
      return false;
    }
    pos_ = at + std::strlen(close);
    return true;
  }
  // A '>' ends the document type only outside quotes and brackets. In <!DOCTYPE accounts [<!ENTITY
  // a "x>y">]> the first '>' is quoted, the second stands at bracket depth 1, and the third ends
  // it.
  bool SkipDoctype() {
    int brackets = 0;
    for (size_t i = pos_ + 2; i < t_.size(); ++i) {
      const char c = t_[i];
      if (c == '"' || c == '\'') {
        i = t_.find(c, i + 1);
        if (i == kNone) break;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        pos_ = i + 1;
        return true;
      }
    }
    Bad(pos_, "a document type is not closed");
    return false;
  }
  // A name at pos_: up to a blank, '/' or '>'.
  std::string_view Name() {
    // An empty result means a malformed name, either no characters at all or a forbidden one. A
    // zero byte is refused too, because strchr also finds the terminator of its list.
    const size_t from = pos_;
    while (pos_ < t_.size() && !IsBlank(t_[pos_]) && t_[pos_] != '/' && t_[pos_] != '>') {
      if (std::strchr("<\"'=&!?", t_[pos_])) return {};
      ++pos_;
    }
    return t_.substr(from, pos_ - from);
  }
  void SkipBlanks() {
    while (pos_ < t_.size() && IsBlank(t_[pos_])) ++pos_;
  }

  Step EndTag(size_t& begin, size_t& end) {
    const size_t at = pos_;
    pos_ += 2;
    const std::string_view name = Name();
    SkipBlanks();
    if (name.empty() || pos_ >= t_.size() || t_[pos_] != '>') return Bad(at, "a malformed end tag");
    ++pos_;
    if (open_.empty() || open_.back().name != name)
      return Bad(at, "</" + std::string(name) + "> closes " +
                         (open_.empty() ? std::string("nothing") : "<" + std::string(open_.back().name) + ">"));
    open_.pop_back();
    if (open_.empty()) rootDone_ = true;
    // After the pop, five open elements mean that the message itself has closed. An element inside
    // it, such as its own <message> text child, leaves at least six open.
    if (inMessage_ && open_.size() == kMessageDepth) {
      inMessage_ = false;
      begin = messageBegin_;
      end = pos_;
      return Step::kMessage;
    }
    return Step::kEnd;  // go on
  }

  // Checks the syntax of the whole tag first, then decides where the element stands on the frame.
  // Nothing is pushed on open_ until the tag has proved well-formed.
  Step StartTag(size_t& begin, size_t& end) {
    const size_t at = pos_;
    if (rootDone_) return Bad(at, "a second root element");
    ++pos_;
    const std::string_view name = Name();
    if (name.empty()) return Bad(at, "a malformed tag");
    bool selfClosing = false;
    for (;;) {
      // Remembered to tell whether a blank came before the attribute: in a="1"b="2" nothing is
      // skipped before b, pos_ still equals before, and the tag is refused.
      const size_t before = pos_;
      SkipBlanks();
      if (pos_ >= t_.size()) return Bad(at, "the tag <" + std::string(name) + "> is not closed");
      if (t_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (t_[pos_] == '/') {
        if (pos_ + 1 >= t_.size() || t_[pos_ + 1] != '>') return Bad(pos_, "a malformed tag");
        pos_ += 2;
        selfClosing = true;
        break;
      }
      // An attribute: name = "value" or 'value', after a blank.
      if (pos_ == before) return Bad(pos_, "a malformed attribute");
      const size_t from = pos_;
      while (pos_ < t_.size() && !IsBlank(t_[pos_]) && !std::strchr("=/><\"'", t_[pos_])) ++pos_;
      if (pos_ == from) return Bad(pos_, "a malformed attribute");
      SkipBlanks();
      if (pos_ >= t_.size() || t_[pos_] != '=') return Bad(pos_, "an attribute without a value");
      ++pos_;
      SkipBlanks();
      if (pos_ >= t_.size() || (t_[pos_] != '"' && t_[pos_] != '\'')) return Bad(pos_, "an attribute value not quoted");
      // The search is for the same quote that opened the value, so a '>' or '/' within it does not
      // end the tag.
      const size_t close = t_.find(t_[pos_], pos_ + 1);
      if (close == kNone) return Bad(pos_, "an attribute value is not closed");
      pos_ = close + 1;
    }

    const size_t depth = open_.size();
    bool onFrame = false;
    if (depth == 0) {
      // A foreign root ends the scan here, so errors further on in such a reply are not reported.
      if (name != kFrame[0].name) return Step::kNotMessages;
      rootSeen_ = true;
      onFrame = true;
    } else if (!inMessage_ && depth <= kMessageDepth && open_.back().onFrame && name == kFrame[depth].name) {
      // A second account, loggers or messages element under one parent stays off the frame, and so
      // does everything below it, though its markup is still checked. One flag per parent is
      // enough, since a frame element has just one child name on the frame.
      onFrame = !(kFrame[depth].firstOnly && open_.back().childTaken);
      if (kFrame[depth].firstOnly) open_.back().childTaken = true;
    }
    const bool message = onFrame && depth == kMessageDepth;
    // A self-closing element never enters open_, so what EndTag would do happens here. <message/>
    // still counts as a message, with all its fields empty.
    if (selfClosing) {
      if (depth == 0) rootDone_ = true;
      if (!message) return Step::kEnd;
      begin = at;
      end = pos_;
      return Step::kMessage;
    }
    open_.push_back({name, onFrame, false});
    if (message) {
      inMessage_ = true;
      messageBegin_ = at;
    }
    return Step::kEnd;
  }

  // A view, as are the names in open_: the reply must outlive the scan and stay unchanged.
  std::string_view t_;
  size_t pos_;
  std::vector<Open> open_;
  bool rootSeen_ = false, rootDone_ = false, inMessage_ = false;
  size_t messageBegin_ = 0;
  std::string error_;
};

// A missing child is a null node in pugixml, whose text reads as an empty string. The has flags
// therefore tell a missing element from an empty one; for battery and signal the two look alike.
ServerReplyMessage ValuesOf(const pugi::xml_node& m) {
  ServerReplyMessage v;
  auto take = [&m](const char* name, bool* has, std::string& value) {
    const pugi::xml_node child = m.child(name);
    if (has) *has = bool(child);
    value = child.text().get();
  };
  take("id", &v.hasId, v.id);
  take("number", &v.hasNumber, v.number);
  take("dateReceived", &v.hasDate, v.dateReceived);
  take("message", &v.hasText, v.text);
  take("batteryCondition", nullptr, v.battery);
  take("signalStrength", nullptr, v.signal);
  return v;
}

// A reply in UTF-16 or UTF-32 is parsed whole, as it always was: the scan reads 8-bit text.
bool Wide(const std::string& reply) {
  // Besides the byte order marks, a zero in the first two bytes gives a wide text away: '<' is 3C
  // 00 or 00 3C in UTF-16.
  if (reply.size() < 2) return false;
  const auto b = [&](size_t i) { return i < reply.size() ? uint8_t(reply[i]) : 0xFF; };
  return (b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE) || b(0) == 0 || b(1) == 0;
}

// child() takes the first element of a name, which matches firstOnly in kFrame, while the loops
// visit each logger and message. A missing level gives null nodes, hence no messages but still
// kRead.
ServerReplyRead ReadWhole(const std::string& reply, std::vector<ServerReplyMessage>& messages, std::string& error) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(reply.data(), reply.size());
  if (!r) {
    error = "byte " + std::to_string(r.offset) + ": " + r.description();
    return ServerReplyRead::kNotXml;
  }
  if (std::strcmp(doc.document_element().name(), kFrame[0].name) != 0) return ServerReplyRead::kNotMessages;
  const pugi::xml_node loggers = doc.document_element().child("account").child("loggers");
  for (pugi::xml_node logger = loggers.child("logger"); logger; logger = logger.next_sibling("logger"))
    for (pugi::xml_node m = logger.child("messages").child("message"); m; m = m.next_sibling("message"))
      messages.push_back(ValuesOf(m));
  return ServerReplyRead::kRead;
}

}  // namespace

// On success the caller's vector is replaced, not appended to; on failure it is left alone.
// between may already have run for earlier messages when a later one fails, and it does not run
// for wide replies.
ServerReplyRead ReadServerReply(const std::string& reply, std::vector<ServerReplyMessage>& messages,
                                std::string& error, const std::function<void(int)>& between) {
  error.clear();
  std::vector<ServerReplyMessage> read;
  if (Wide(reply)) {
    const ServerReplyRead r = ReadWhole(reply, read, error);
    if (r == ServerReplyRead::kRead) messages = std::move(read);
    return r;
  }
  // The UTF-8 byte order mark is stepped over, or the scan would refuse it as text before the
  // root.
  const size_t start = reply.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // Each message is parsed behind the reply's declaration, so in the reply's own encoding.
  std::string declaration;
  // The blank is required so that another instruction, such as <?xml-stylesheet, is not taken for
  // the declaration.
  if (reply.compare(start, 5, "<?xml") == 0 && start + 5 < reply.size() && IsBlank(reply[start + 5])) {
    const size_t close = reply.find("?>", start);
    if (close != kNone) declaration = reply.substr(start, close + 2 - start);
  }
  FrameScan scan(reply, start);
  pugi::xml_document doc;
  std::string piece;
  for (int count = 1;; ++count) {
    size_t begin = 0, end = 0;
    switch (scan.Next(begin, end)) {
      case FrameScan::Step::kBad: error = scan.Error(); return ServerReplyRead::kNotXml;
      case FrameScan::Step::kNotMessages: return ServerReplyRead::kNotMessages;
      case FrameScan::Step::kEnd: messages = std::move(read); return ServerReplyRead::kRead;
      case FrameScan::Step::kMessage: break;
    }
    piece.assign(declaration);
    piece.append(reply, begin, end - begin);
    const pugi::xml_parse_result r = doc.load_buffer(piece.data(), piece.size());
    if (!r) {
      // Turns an offset in piece into one in the reply. With a declaration of 38 bytes and a
      // message at byte 500, offset 50 becomes 512; an offset within the declaration becomes 500.
      const size_t at = begin + (size_t(r.offset) > declaration.size() ? size_t(r.offset) - declaration.size() : 0);
      error = "byte " + std::to_string(at) + ": " + r.description();
      return ServerReplyRead::kNotXml;
    }
    read.push_back(ValuesOf(doc.document_element()));
    // The scan still looks into reply at this point, so the callback must not change or free it.
    if (between) between(count);
  }
}

}  // namespace dh
