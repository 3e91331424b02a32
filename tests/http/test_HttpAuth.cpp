// Authentication against a scripted server: Basic and NTLM with a server
// (401) and with a proxy (407), the choice between them, refusals.
#include <gtest/gtest.h>

#include "http/HttpPeer.h"
#include "net/common/Base64.h"
#include "net/common/Ntlm.h"

using namespace httptest;

namespace {

std::string Field(const std::string& head, const std::string& name) {
  std::size_t p = head.find("\r\n" + name + ": ");
  if (p == std::string::npos) return std::string();
  p += name.size() + 4;
  return head.substr(p, head.find("\r\n", p) - p);
}

std::uint32_t U32(const std::string& m, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(m[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(m[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(m[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(m[at + 3])) << 24;
}
std::uint16_t U16(const std::string& m, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(m[at]) | static_cast<unsigned char>(m[at + 1]) << 8);
}
// Bytes of an NTLM buffer field, or empty when it points outside.
std::string BufferAt(const std::string& m, std::size_t field) {
  if (m.size() < field + 8) return std::string();
  std::size_t len = U16(m, field), off = U32(m, field + 4);
  if (off + len > m.size()) return std::string();
  return m.substr(off, len);
}

const TNtlmChallenge kChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// A type 2 message with the challenge above and no names.
std::string ChallengeMessage() {
  std::string m("NTLMSSP\0", 8);
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put32(2);
  put32(0);   // target name: length 0 / max 0
  put32(48);  // offset
  put32(0x00008201);
  for (auto b : kChallenge) m.push_back(static_cast<char>(b));
  m.append(8, '\0');  // context
  put32(0);
  put32(48);  // target information: empty
  return m;
}

std::string Wide(const std::string& s) {
  std::string w;
  for (char c : s) {
    w.push_back(c);
    w.push_back('\0');
  }
  return w;
}

}  // namespace

TEST(HttpAuth, BasicWithServerCredentials) {
  ScriptedServer* sp = nullptr;
  ScriptedServer server([&](PeerConn& c, int) {
    std::string head;
    if (!c.ReadRequest(head)) return;
    sp->Record(head);
    if (Field(head, "Authorization").empty())
      c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 6\r\n\r\ndenied");
    else
      c.Send("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nwelcome");
    c.Close();
  });
  sp = &server;
  RecordingClient rc;
  plat::TMemoryStream ms;
  rc.cli.ReceiveStream = &ms;
  rc.cli.Username = "Aladdin";
  rc.cli.Password = "open sesame";
  rc.cli.URL = server.Url("/secret");
  rc.cli.Get();
  auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Field(r[1], "Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(rc.cli.StatusCode(), 200);
  EXPECT_EQ(ms.DataString(), "welcome");  // the refused answer's body is cut away
  EXPECT_EQ(rc.doneCount, 1);
}

TEST(HttpAuth, RefusedBasicAndNoCredentialsEndWith401) {
  ScriptedServer* sp = nullptr;
  ScriptedServer server([&](PeerConn& c, int) {
    std::string head;
    if (!c.ReadRequest(head)) return;
    sp->Record(head);
    c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 2\r\n\r\nno");
    c.Close();
  });
  sp = &server;
  {
    RecordingClient rc;
    rc.cli.Username = "u";
    rc.cli.Password = "bad";
    rc.cli.URL = server.Url("/s");
    rc.cli.Get();  // 401 does not raise
    EXPECT_EQ(rc.cli.StatusCode(), 401);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(rc.doneCount, 1);
  }
  {
    RecordingClient rc;
    rc.cli.URL = server.Url("/s");
    rc.cli.Get();
    EXPECT_EQ(rc.cli.StatusCode(), 401);
    EXPECT_EQ(server.Requests().size(), 3u);  // one more, no further pass
    EXPECT_EQ(rc.body, "no");
  }
}

TEST(HttpAuth, NtlmIsPreferredUnlessSwitchedOff) {
  ScriptedServer* sp = nullptr;
  ScriptedServer server([&](PeerConn& c, int) {
    std::string head;
    while (c.ReadRequest(head)) {
      sp->Record(head);
      std::string a = Field(head, "Authorization");
      if (a.empty()) {
        c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
               "Content-Length: 0\r\n\r\n");
      } else {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      }
    }
  });
  sp = &server;
  {
    THttpCli c;
    c.SetRequestVer("1.1");
    c.Username = "user";
    c.Password = "pw";
    c.URL = server.Url("/n");
    c.Get();
    std::string neg = Field(server.Requests().at(1), "Authorization");
    ASSERT_EQ(neg.compare(0, 5, "NTLM "), 0);
    std::string msg = Base64Decode(neg.substr(5));
    ASSERT_EQ(msg.size(), 32u);
    EXPECT_EQ(msg.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(U32(msg, 8), 1u);
    EXPECT_EQ(U32(msg, 12), 0x00008207u);
  }
  {
    THttpCli c;
    c.SetRequestVer("1.1");
    c.SetOptions(THttpCliOptions{httpoNoNTLMAuth});
    c.Username = "user";
    c.Password = "pw";
    c.URL = server.Url("/n");
    c.Get();
    EXPECT_EQ(Field(server.Requests().back(), "Authorization"), "Basic " + Base64Encode("user:pw"));
    EXPECT_EQ(c.StatusCode(), 200);
  }
}

TEST(HttpAuth, NtlmExchangeWithAServerOnAKeptConnection) {
  std::string type3;
  ScriptedServer* sp = nullptr;
  ScriptedServer server([&](PeerConn& c, int) {
    std::string head;
    while (c.ReadRequest(head)) {
      sp->Record(head);
      std::string a = Field(head, "Authorization");
      if (a.empty()) {
        c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nConnection: keep-alive\r\n"
               "Content-Length: 4\r\n\r\nnope");
      } else if (Base64Decode(a.substr(5)).size() == 32) {
        c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: NTLM " + Base64Encode(ChallengeMessage()) +
               "\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
      } else {
        type3 = Base64Decode(a.substr(5));
        c.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nin");
        c.Close();
        return;
      }
    }
  });
  sp = &server;
  RecordingClient rc;
  plat::TMemoryStream ms;
  rc.cli.ReceiveStream = &ms;
  rc.cli.Username = "user";
  rc.cli.Password = "SecREt01";
  rc.cli.URL = server.Url("/ntlm");
  rc.cli.Get();
  EXPECT_EQ(rc.cli.StatusCode(), 200);
  EXPECT_EQ(ms.DataString(), "in");
  EXPECT_EQ(server.Connections(), 1);  // all three passes on one connection
  auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(Field(r[1], "Connection"), "Keep-alive");
  ASSERT_GE(type3.size(), 64u);
  EXPECT_EQ(U32(type3, 8), 3u);
  EXPECT_EQ(U32(type3, 60), 0x00008205u);
  EXPECT_EQ(BufferAt(type3, 36), Wide("user"));
  EXPECT_EQ(U32(type3, 28 + 4), 64u);  // the empty domain starts the data
  std::string nt = BufferAt(type3, 20);
  TNtlmResponse want = NtlmResponse(NtlmNtHash("SecREt01"), kChallenge);
  EXPECT_EQ(nt, std::string(reinterpret_cast<const char*>(want.data()), want.size()));
  TNtlmResponse lm = NtlmResponse(NtlmLmHash("SecREt01"), kChallenge);
  EXPECT_EQ(BufferAt(type3, 12), std::string(reinterpret_cast<const char*>(lm.data()), lm.size()));
  EXPECT_EQ(rc.doneCount, 1);
}

TEST(HttpAuth, BrokenChallengeMessages) {
  // `challenge` answers the negotiate message; the authenticate message, if
  // one comes, is kept and answered 200.
  auto run = [](const std::string& challenge, std::string& type3) {
    ScriptedServer server([&](PeerConn& c, int) {
      std::string head;
      while (c.ReadRequest(head)) {
        std::string a = Field(head, "Authorization");
        if (!a.empty() && Base64Decode(a.substr(5)).size() > 32) {
          type3 = Base64Decode(a.substr(5));
          c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
          continue;
        }
        c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM" +
               std::string(a.empty() ? "" : " " + Base64Encode(challenge)) + "\r\nContent-Length: 0\r\n\r\n");
      }
    });
    THttpCli cli;
    cli.SetRequestVer("1.1");
    cli.Username = "u";
    cli.Password = "p";
    cli.URL = server.Url("/x");
    cli.Get();
    return cli.StatusCode();
  };
  {  // Name buffer far outside the message: the challenge itself is still used.
    std::string bad = ChallengeMessage();
    bad[16] = 0x7F;
    bad[12] = 0x10;
    std::string type3;
    EXPECT_EQ(run(bad, type3), 200);
    TNtlmResponse want = NtlmResponse(NtlmNtHash("p"), kChallenge);
    EXPECT_EQ(BufferAt(type3, 20), std::string(reinterpret_cast<const char*>(want.data()), want.size()));
  }
  {  // Too short to hold a challenge: the 401 is delivered.
    std::string type3;
    EXPECT_EQ(run(ChallengeMessage().substr(0, 20), type3), 401);
    EXPECT_TRUE(type3.empty());
  }
}

TEST(HttpAuth, BasicWithAProxyAndAbsoluteRequestLine) {
  ScriptedServer* sp = nullptr;
  ScriptedServer proxy([&](PeerConn& c, int) {
    std::string head;
    if (!c.ReadRequest(head)) return;
    sp->Record(head);
    if (Field(head, "Proxy-Authorization").empty())
      c.Send("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n");
    else
      c.Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nvia");
    c.Close();
  });
  sp = &proxy;
  RecordingClient rc;
  rc.cli.Proxy = "127.0.0.1";
  rc.cli.ProxyPort = proxy.PortText();
  rc.cli.ProxyUsername = "pu";
  rc.cli.ProxyPassword = "pp";
  rc.cli.URL = "http://u:p@origin.example:8080/a/b.flv?x=1";
  rc.cli.Get();
  auto r = proxy.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].substr(0, r[0].find("\r\n")), "GET http://origin.example:8080/a/b.flv?x=1 HTTP/1.0");
  EXPECT_EQ(Field(r[0], "Host"), "origin.example:8080");
  EXPECT_EQ(Field(r[1], "Proxy-Authorization"), "Basic " + Base64Encode("pu:pp"));
  EXPECT_EQ(rc.cli.StatusCode(), 200);
  EXPECT_EQ(rc.body, "via");
  EXPECT_EQ(rc.cli.DocName(), "b.flv");
}

TEST(HttpAuth, ProxyRelocationKeepsThePortOfTheTarget) {
  ScriptedServer* sp = nullptr;
  ScriptedServer proxy([&](PeerConn& c, int idx) {
    std::string head;
    if (!c.ReadRequest(head)) return;
    sp->Record(head);
    if (idx == 0)
      c.Send("HTTP/1.0 302 Found\r\nLocation: /moved.flv\r\n\r\n");
    else
      c.Send("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n!");
    c.Close();
  });
  sp = &proxy;
  THttpCli c;
  c.Proxy = "127.0.0.1:" + proxy.PortText();  // the proxy names its port; ProxyPort stays "80"
  c.URL = "http://origin.example:8080/a.flv";
  c.Get();
  auto r = proxy.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].substr(0, r[1].find("\r\n")), "GET http://origin.example:8080/moved.flv HTTP/1.0");
  EXPECT_EQ(c.StatusCode(), 200);
}

TEST(HttpAuth, PostBodyGoesWithTheAuthenticatePassOnly) {
  std::vector<std::string> bodies;
  ScriptedServer* sp = nullptr;
  ScriptedServer server([&](PeerConn& c, int) {
    std::string head, body;
    while (c.ReadRequest(head, &body)) {
      sp->Record(head);
      bodies.push_back(body);
      std::string a = Field(head, "Authorization");
      if (a.empty())
        c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n");
      else if (Base64Decode(a.substr(5)).size() == 32)
        c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + Base64Encode(ChallengeMessage()) +
               "\r\nContent-Length: 0\r\n\r\n");
      else
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    }
  });
  sp = &server;
  THttpCli c;
  c.SetRequestVer("1.1");
  c.SetMultiThreaded(true);  // the other wait loop; it must not spin either
  EXPECT_TRUE(c.CtrlSocket()->GetMultiThreaded());
  c.Username = "u";
  c.Password = "p";
  plat::TMemoryStream post;
  post.WriteBuffer("name=value", 10);
  post.SetPosition(0);
  c.SendStream = &post;
  c.URL = server.Url("/form");
  c.Post();
  EXPECT_EQ(c.StatusCode(), 200);
  auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(Field(r[0], "Content-Length"), "10");
  EXPECT_EQ(Field(r[1], "Content-Length"), "0");  // the negotiate pass carries no body
  EXPECT_EQ(Field(r[2], "Content-Length"), "10");
  EXPECT_EQ(bodies, (std::vector<std::string>{"name=value", "", "name=value"}));
}

TEST(HttpAuth, PresetNtlmNegotiatesInTheFirstRequest) {
  ScriptedServer* sp = nullptr;
  ScriptedServer server([&](PeerConn& c, int) {
    std::string head;
    while (c.ReadRequest(head)) {
      sp->Record(head);
      std::string a = Field(head, "Authorization");
      if (!a.empty() && Base64Decode(a.substr(5)).size() == 32)
        c.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + Base64Encode(ChallengeMessage()) +
               "\r\nContent-Length: 0\r\n\r\n");
      else
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  sp = &server;
  THttpCli c;
  c.SetRequestVer("1.1");
  c.FServerAuthMethod = httpAuthNtlm;
  c.SetOptions(THttpCliOptions{httpoNoNTLMAuth});  // a preset method is used all the same
  c.Username = "u";
  c.Password = "p";
  c.URL = server.Url("/preset");
  c.Get();
  auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(Base64Decode(Field(r[0], "Authorization").substr(5)).size(), 32u);
  EXPECT_GT(Base64Decode(Field(r[1], "Authorization").substr(5)).size(), 64u);
  EXPECT_EQ(c.StatusCode(), 200);
}
