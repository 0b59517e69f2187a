// The data server's reply, read message by message. A reply holds thousands of message
// elements; parsing it whole is one long stretch of the window thread. Here a small scan
// follows the document's frame (accounts, account, loggers, logger, messages) and each
// message element is parsed on its own, so the caller can let the window run between
// messages. The reply comes from outside: anything that is not well-formed XML is refused
// whole, with where and why, before any of its messages is handed out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dh {

// What the fetch reads of one message element: the text of its first child of each name,
// and which of those children were there.
struct ServerReplyMessage {
  bool hasId = false, hasNumber = false, hasDate = false, hasText = false;
  std::string id, number, dateReceived, text, battery, signal;
};

enum class ServerReplyRead {
  kRead,
  kNotXml,       // not well-formed XML (the error says where and why)
  kNotMessages,  // XML, but its root is not "accounts"
};

// The message elements of the first account's first loggers element, of each logger's
// first messages element, in document order. between(n) runs after the n-th message read
// (the caller pumps there). Nothing is added to messages unless the whole reply reads.
ServerReplyRead ReadServerReply(const std::string& reply, std::vector<ServerReplyMessage>& messages,
                                std::string& error, const std::function<void(int)>& between = {});

}  // namespace dh
