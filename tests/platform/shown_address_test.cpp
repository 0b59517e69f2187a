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
      // Whatever the password holds, with a scheme or without: the last '@' ends the login.
      {"user:2024/xy@host.example", "host.example"},
      {"user:pa?ss@host.example", "host.example"},
      {"user:pa#ss@host.example", "host.example"},
      {"https://user:pa#ss@host.example/api", "https://host.example/api"},
      {"https://user:1234/5678@host.example/api", "https://host.example/api"},
      {"https://user:1234?5678@host.example/api", "https://host.example/api"},
      {"user:a://b@host.example", "host.example"},
      {"https://user:a://b@host.example/api", "https://host.example/api"},
      {"user:pa/s?s@host.example?x=1", "host.example?x=1"},
      {"user:pa/ss@host/x@y/z", "y/z"},
      // Nothing between the scheme and the last '@' is shown, whatever the login holds
      // before a host that reads as a path or a query.
      {"https://user:12/x?y@host.example/api", "https://host.example/api"},
      {"ftp://us/er:secret@host.example", "ftp://host.example"},
      {"ftp://user/name@host.example", "ftp://host.example"},
      {"http://user:secret@127.0.0.1:1/a@b?c@d", "http://d"},
      {"https://user:1234/5678@host.example/api?mail=a@b", "https://b"},
      {"us/er:secret@host.example", "host.example"},
      {"user:pa?ss@host.example/x?y@z", "z"},
      // An '@' of an address's own path, query or fragment reads no differently: the shown
      // text loses what stands before it.
      {"http://host:8080/api?mail=a@b", "http://b"},
      {"http://host/a@b/c", "http://b/c"},
      {"http://host/api#a@b", "http://b"},
      {"http://[::1]:8080/api?mail=a@b", "http://b"},
      // Without an '@' there is no login.
      {"http://host.example/api", "http://host.example/api"},
      {"ftp.example", "ftp.example"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutUserInfo(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace dh
