// Addresses as they may be shown: the login an operator wrote into one is left out.
#include "platform/shown_address.h"

#include <gtest/gtest.h>

namespace dh {
namespace {

TEST(WithoutUserInfo, LoginsLeftOut) {
  struct Case {
    const char* address;
    const char* shown;
  } cases[] = {
      {"http://user:secret@host.example:8080/api", "http://host.example:8080/api"},
      {"https://secret@host.example", "https://host.example"},
      {"user:secret@ftp.example", "ftp.example"},
      {"http://me@corp.example:secret@host/api", "http://host/api"},
      // A '/' left unencoded in a password hides nothing after it.
      {"http://user:se/cret@host/api", "http://host/api"},
      {"user:secret@host/x?back=http://other/", "host/x?back=http://other/"},
      {"http://user:pa/ss@host:81/api", "http://host:81/api"},
      // An '@' in the path, the query or after '#' of an address without a login is none.
      {"http://127.0.0.1:1/a@b?c@d", "http://127.0.0.1:1/a@b?c@d"},
      {"http://user:secret@127.0.0.1:1/a@b?c@d", "http://127.0.0.1:1/a@b?c@d"},
      {"http://host/api?mail=a@b", "http://host/api?mail=a@b"},
      {"http://host/api#a@b", "http://host/api#a@b"},
      {"http://host.example/api", "http://host.example/api"},
      {"ftp.example", "ftp.example"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutUserInfo(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace dh
