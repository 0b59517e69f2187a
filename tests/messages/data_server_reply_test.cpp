// The data server's reply read message by message: for well-formed replies the same values
// as a parse of the whole document, and for anything else a refusal that says where, with
// nothing handed out.
#include "messages/data_server_reply.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace dh {
namespace {

// What a parse of the whole document gives: the values the fetch reads, one line a message.
std::vector<std::string> WholeParse(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(xml.data(), xml.size())) << xml;
  std::vector<std::string> out;
  const pugi::xml_node loggers = doc.document_element().child("account").child("loggers");
  for (pugi::xml_node l = loggers.child("logger"); l; l = l.next_sibling("logger"))
    for (pugi::xml_node m = l.child("messages").child("message"); m; m = m.next_sibling("message")) {
      std::string line;
      for (const char* name : {"id", "number", "dateReceived", "message", "batteryCondition", "signalStrength"})
        line += std::string(m.child(name) ? "+" : "-") + m.child(name).text().get() + "|";
      out.push_back(line);
    }
  return out;
}

std::vector<std::string> Lines(const std::vector<ServerReplyMessage>& messages) {
  std::vector<std::string> out;
  for (const ServerReplyMessage& m : messages)
    out.push_back(std::string(m.hasId ? "+" : "-") + m.id + "|" + (m.hasNumber ? "+" : "-") + m.number + "|" +
                  (m.hasDate ? "+" : "-") + m.dateReceived + "|" + (m.hasText ? "+" : "-") + m.text + "|" +
                  (m.battery.empty() ? "-" : "+") + m.battery + "|" + (m.signal.empty() ? "-" : "+") + m.signal + "|");
  return out;
}

std::string M(const std::string& id, const std::string& text = "Level high") {
  return "<message><id>" + id + "</id><number>0770</number><dateReceived>2019-05-10 12:34:56.7</dateReceived>"
         "<message>" + text + "</message><batteryCondition>80</batteryCondition></message>";
}

std::string Doc(const std::string& messages) {
  return "<accounts><account><loggers><logger><messages>" + messages + "</messages></logger></loggers></account></accounts>";
}

std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(ServerReplyTest, ReadsWhatAWholeParseReads) {
  const char* what[] = {
      "plain",
      "declaration, comments, a document type, attributes",
      "entities and CDATA, markup-like text inside a message",
      "only the first account, loggers and messages element; every logger",
      "messages elsewhere and empty ones",
      "latin-1 declared",
      "byte-order mark",
      "UTF-16",
  };
  const std::string replies[] = {
      Doc(M("1") + M("2") + M("3")),
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- made by the server -->\n<!DOCTYPE accounts [<!ENTITY x \"y\">]>"
      "<accounts version='2' note=\"a > b\"><account id=\"7\"><loggers>\n  <logger name=\"north\" ><messages count=\"2\">" +
          M("1") + "<!-- </message> -->" + M("2") +
          "</messages></logger></loggers></account></accounts>\n<!-- end -->\n",
      Doc(M("1", "a &lt; b &amp; c &#65;&#x42;") + M("2", "<![CDATA[</message></messages> & <x>]]>") +
          "<message><id>3</id><note><message>inner</message></note><message>outer</message></message>"),
      "<accounts><account><loggers><logger><messages>" + M("1") + "</messages><messages>" + M("99") +
          "</messages></logger><logger/><logger><name>n</name><messages>" + M("2") +
          "</messages></logger></loggers><loggers><logger><messages>" + M("98") +
          "</messages></logger></loggers></account><account><loggers><logger><messages>" + M("97") +
          "</messages></logger></loggers></account></accounts>",
      "<accounts><message>" + M("96") + "</message><account><loggers><logger><other><messages>" + M("95") +
          "</messages></other><messages><message/><message></message>" + M("1") +
          "<group><message><id>94</id></message></group></messages></logger></loggers></account></accounts>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Doc(M("1", "caf\xE9")),
      "\xEF\xBB\xBF" + Doc(M("1", "caf\xC3\xA9")),
      Utf16(Doc(M("1") + M("2"))),
  };
  for (size_t i = 0; i < std::size(replies); ++i) {
    SCOPED_TRACE(what[i]);
    std::vector<ServerReplyMessage> read;
    std::string error;
    std::vector<int> counts;
    ASSERT_EQ(ReadServerReply(replies[i], read, error, [&](int n) { counts.push_back(n); }), ServerReplyRead::kRead)
        << error;
    EXPECT_EQ(Lines(read), WholeParse(replies[i]));
    EXPECT_FALSE(read.empty());
    if (i != 7) EXPECT_EQ(counts.size(), read.size()) << "the caller may pump after each message";
  }
}

TEST(ServerReplyTest, AnythingNotWellFormedIsRefusedWholeAndSaysWhere) {
  const std::string good = M("1") + M("2");
  const std::string full = Doc(good + M("3"));
  const struct {
    const char* what;
    std::string reply;
    ServerReplyRead result;
  } cases[] = {
      {"cut short inside a message", full.substr(0, full.size() - 90), ServerReplyRead::kNotXml},
      {"cut short after the messages", full.substr(0, full.size() - 11), ServerReplyRead::kNotXml},
      {"an end tag that closes another element", Doc(good + "<message><id>3</id><number>a</id></message>"),
       ServerReplyRead::kNotXml},
      {"a stray end tag in the frame", Doc(good) + "</accounts>", ServerReplyRead::kNotXml},
      {"a comment not closed", Doc(good + "<!-- " + M("3")), ServerReplyRead::kNotXml},
      {"a CDATA section not closed", Doc(good + "<message><![CDATA[" + M("3") + "</message>"), ServerReplyRead::kNotXml},
      {"an attribute not quoted", "<accounts><account a=1>" + Doc(good).substr(19), ServerReplyRead::kNotXml},
      {"a tag not closed", Doc(good) + "<accounts", ServerReplyRead::kNotXml},
      {"a second root element", Doc(good) + Doc(M("4")), ServerReplyRead::kNotXml},
      {"text after the root", Doc(good) + "junk", ServerReplyRead::kNotXml},
      {"a bad tag inside a message", Doc(good + "<message><id>3</id><number>a<b</number></message>"),
       ServerReplyRead::kNotXml},
      {"a bad attribute inside a message", Doc(good + "<message><id x=>3</id></message>"), ServerReplyRead::kNotXml},
      {"nothing", "", ServerReplyRead::kNotXml},
      {"binary", std::string("\x01\x02<\x03>\xFF", 6), ServerReplyRead::kNotXml},
      {"UTF-16 cut short", Utf16(full).substr(0, 200), ServerReplyRead::kNotXml},
      {"another root", "<html><body>log on</body></html>", ServerReplyRead::kNotMessages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ServerReplyMessage> read(1);
    read[0].id = "kept";
    std::string error;
    EXPECT_EQ(ReadServerReply(c.reply, read, error), c.result);
    ASSERT_EQ(read.size(), 1u) << "nothing handed out";
    EXPECT_EQ(read[0].id, "kept");
    if (c.result == ServerReplyRead::kNotXml) EXPECT_EQ(error.rfind("byte ", 0), 0u) << error;
  }
}

}  // namespace
}  // namespace dh
