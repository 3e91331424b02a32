// Proxy addresses, the proxy environment with curl's meaning, the no-proxy
// list, and what a choice sets on the HTTP client.
#include <gtest/gtest.h>

#include <map>

#include "app/core/ProxySettings.h"
#include "net/http/HttpProt.h"

namespace {

TEnvLookup EnvSkippingEmpty(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(ProxyUrl, SchemesCredentialsAndPorts) {
  std::optional<TProxy> p = ParseProxyUrl("http://us%40er:p%3Aw%25d%20x@proxy.local:3128/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Kind, pkHttp);
  EXPECT_EQ(p->Host, "proxy.local");
  EXPECT_EQ(p->Port, "3128");
  EXPECT_EQ(p->User, "us@er");
  EXPECT_EQ(p->Password, "p:w%d x");

  // An unencoded "@" in the password: the last one ends the user part.
  p = ParseProxyUrl("socks5://u:p@ss@127.0.0.1:1081");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Kind, pkSocks5);
  EXPECT_EQ(p->User, "u");
  EXPECT_EQ(p->Password, "p@ss");

  EXPECT_EQ(ParseProxyUrl("SOCKS4://h:1")->Kind, pkSocks4);
  EXPECT_EQ(ParseProxyUrl("socks4a://h:1")->Kind, pkSocks4A);
  // No scheme is an HTTP proxy, no port is curl's 1080; a lone "%" stays.
  p = ParseProxyUrl(" proxy:8080 ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Kind, pkHttp);
  EXPECT_EQ(p->Port, "8080");
  EXPECT_EQ(ParseProxyUrl("http://h")->Port, "1080");
  EXPECT_EQ(ParseProxyUrl("http://a%zb%4@h:1")->User, "a%zb%4");

  for (const char* bad : {"ftp://h:21", "https://h:1", "http://:8080", "http://u:p@:1", "http://h:0", "http://h:65536",
                          "http://h:12a", "", "socks5://[::1"}) {
    std::string error;
    EXPECT_FALSE(ParseProxyUrl(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    // A refusal never repeats the address, which may hold a password.
    EXPECT_EQ(error.find("u:p"), std::string::npos);
  }
}

TEST(ProxyUrl, NoProxyListAsCurlReadsIt) {
  EXPECT_TRUE(NoProxyMatches("*", "anything.example"));
  EXPECT_TRUE(NoProxyMatches("a.test, *", "anything.example"));
  EXPECT_TRUE(NoProxyMatches("example.com", "example.com"));
  EXPECT_TRUE(NoProxyMatches("example.com", "www.Example.COM"));
  EXPECT_TRUE(NoProxyMatches(".example.com", "example.com"));
  EXPECT_TRUE(NoProxyMatches(".example.com", "a.b.example.com."));
  EXPECT_FALSE(NoProxyMatches("example.com", "notexample.com"));
  EXPECT_FALSE(NoProxyMatches("www.example.com", "example.com"));
  EXPECT_TRUE(NoProxyMatches("  other.test ,localhost  127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(NoProxyMatches("10.0.0.0/8,127.0.0.0/8", "127.4.5.6"));
  EXPECT_FALSE(NoProxyMatches("10.0.0.0/8", "11.0.0.1"));
  EXPECT_FALSE(NoProxyMatches("127.0.0.1", "127.0.0.10"));
  EXPECT_FALSE(NoProxyMatches("0.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(NoProxyMatches("0.0.0.0/0", "127.0.0.1"));
  EXPECT_FALSE(NoProxyMatches("127.0.0.0/33", "127.0.0.1"));
  EXPECT_FALSE(NoProxyMatches("", "example.com"));
  EXPECT_FALSE(NoProxyMatches(",,", "example.com"));
}

TEST(ProxyUrl, EnvironmentAndCommandLineChoice) {
  const TProxySettings none;
  // The order: --proxy, http_proxy, HTTP_PROXY, all_proxy, ALL_PROXY.
  TProxyChoice c = ChooseProxy("video.test", none,
                               EnvSkippingEmpty({{"HTTP_PROXY", "http://upper:2"}, {"all_proxy", "socks5://all:3"},
                                    {"http_proxy", "http://lower:1"}}));
  ASSERT_TRUE(c.Proxy);
  EXPECT_EQ(c.Proxy->Host, "lower");
  EXPECT_EQ(c.Source, "http_proxy");
  c = ChooseProxy("video.test", none, EnvSkippingEmpty({{"HTTP_PROXY", "http://upper:2"}, {"ALL_PROXY", "socks4://all:3"}}));
  EXPECT_EQ(c.Proxy->Host, "upper");
  c = ChooseProxy("video.test", none, EnvSkippingEmpty({{"ALL_PROXY", "socks4a://big:3"}, {"all_proxy", "socks5://small:4"}}));
  EXPECT_EQ(c.Proxy->Kind, pkSocks5);
  EXPECT_EQ(c.Source, "all_proxy");
  c = ChooseProxy("video.test", none, EnvSkippingEmpty({{"ALL_PROXY", "socks4a://big:3"}}));
  EXPECT_EQ(c.Proxy->Kind, pkSocks4A);
  EXPECT_FALSE(ChooseProxy("video.test", none, EnvSkippingEmpty({})).Proxy);

  TProxySettings cmd;
  cmd.Proxy = "socks5://cmd:9";
  c = ChooseProxy("video.test", cmd, EnvSkippingEmpty({{"http_proxy", "http://lower:1"}}));
  EXPECT_EQ(c.Proxy->Host, "cmd");
  EXPECT_EQ(c.Source, "--proxy");
  cmd.Proxy = "";  // switches the environment's proxy off as well
  EXPECT_FALSE(ChooseProxy("video.test", cmd, EnvSkippingEmpty({{"http_proxy", "http://lower:1"}})).Proxy);

  // no_proxy (or NO_PROXY) bypasses the proxy for its hosts, also for --proxy;
  // --noproxy replaces the variable.
  const auto env = EnvSkippingEmpty({{"http_proxy", "http://lower:1"}, {"no_proxy", "local.test"}, {"NO_PROXY", "*"}});
  EXPECT_FALSE(ChooseProxy("www.local.test", none, env).Proxy);
  EXPECT_TRUE(ChooseProxy("video.test", none, env).Proxy);
  EXPECT_FALSE(ChooseProxy("video.test", none, EnvSkippingEmpty({{"http_proxy", "http://l:1"}, {"NO_PROXY", "*"}})).Proxy);
  cmd.Proxy = "http://cmd:9";
  EXPECT_FALSE(ChooseProxy("www.local.test", cmd, env).Proxy);
  cmd.NoProxy = "";
  EXPECT_TRUE(ChooseProxy("www.local.test", cmd, env).Proxy);
  cmd.NoProxy = "video.test";
  EXPECT_FALSE(ChooseProxy("video.test", cmd, env).Proxy);

  // --proxy-user and its password replace those of the proxy address,
  // whichever place that came from.
  TProxySettings user;
  user.User = "pu";
  user.Password = "typed";
  c = ChooseProxy("video.test", user, EnvSkippingEmpty({{"http_proxy", "http://old:secret@lower:1"}}));
  ASSERT_TRUE(c.Proxy);
  EXPECT_EQ(c.Proxy->Host, "lower");
  EXPECT_EQ(c.Proxy->User, "pu");
  EXPECT_EQ(c.Proxy->Password, "typed");

  // A proxy text that cannot be read is reported with where it came from.
  c = ChooseProxy("video.test", none, EnvSkippingEmpty({{"all_proxy", "gopher://x:1"}}));
  EXPECT_FALSE(c.Proxy);
  EXPECT_EQ(c.Source, "all_proxy");
  EXPECT_NE(c.Error.find("gopher"), std::string::npos);
}

TEST(ProxyUrl, ChoiceReachesTheClient) {
  THttpCli cli;
  ApplyProxy(cli, ParseProxyUrl("http://u%20s:p%3Aw@127.0.0.1:3128"));
  EXPECT_EQ(cli.Proxy, "127.0.0.1");
  EXPECT_EQ(cli.ProxyPort, "3128");
  EXPECT_EQ(cli.ProxyUsername, "u s");
  EXPECT_EQ(cli.ProxyPassword, "p:w");
  EXPECT_TRUE(cli.SocksServer.empty());

  ApplyProxy(cli, ParseProxyUrl("socks5://user:pw@127.0.0.1:1080"));
  EXPECT_TRUE(cli.Proxy.empty());
  EXPECT_TRUE(cli.ProxyUsername.empty());
  EXPECT_EQ(cli.SocksServer, "127.0.0.1");
  EXPECT_EQ(cli.SocksPort, "1080");
  EXPECT_EQ(cli.SocksLevel, "5");
  EXPECT_EQ(cli.SocksUsercode, "user");
  EXPECT_EQ(cli.SocksPassword, "pw");
  EXPECT_EQ(cli.SocksAuthentication, socksAuthenticateUsercode);

  // SOCKS 4 knows a user identifier and no password.
  ApplyProxy(cli, ParseProxyUrl("socks4a://ident:pw@h:1"));
  EXPECT_EQ(cli.SocksLevel, "4A");
  EXPECT_EQ(cli.SocksUsercode, "ident");
  EXPECT_TRUE(cli.SocksPassword.empty());
  EXPECT_EQ(cli.SocksAuthentication, socksNoAuthentication);
  ApplyProxy(cli, ParseProxyUrl("socks4://h:1"));
  EXPECT_EQ(cli.SocksLevel, "4");

  ApplyProxy(cli, std::nullopt);
  EXPECT_TRUE(cli.Proxy.empty());
  EXPECT_TRUE(cli.SocksServer.empty());
  EXPECT_TRUE(cli.SocksUsercode.empty());
}

TEST(ProxyUrl, HostOfAddress) {
  EXPECT_EQ(HostOfUrl("http://Video.Test:8080/get_video?x=1"), "Video.Test");
  EXPECT_EQ(HostOfUrl("http://user:pw@127.0.0.1/a"), "127.0.0.1");
}

TEST(ProxyUrl, Ipv6ProxiesAndNoProxyEntries) {
  // An IPv6 proxy reaches the client in the bracketed form it parses.
  THttpCli cli;
  ApplyProxy(cli, ParseProxyUrl("http://[::1]:3128"));
  EXPECT_EQ(cli.Proxy, "[::1]");
  EXPECT_EQ(cli.ProxyPort, "3128");
  // socks5h leaves names to the proxy; socks5 and every other kind do not.
  ApplyProxy(cli, ParseProxyUrl("socks5h://u:p@[fd00::7]:1081"));
  EXPECT_EQ(cli.SocksServer, "fd00::7");
  EXPECT_EQ(cli.SocksLevel, "5");
  EXPECT_TRUE(cli.SocksRemoteNames);
  EXPECT_EQ(cli.SocksAuthentication, socksAuthenticateUsercode);
  ApplyProxy(cli, ParseProxyUrl("socks5://h:1"));
  EXPECT_FALSE(cli.SocksRemoteNames);

  EXPECT_TRUE(NoProxyMatches("::1", "::1"));
  EXPECT_TRUE(NoProxyMatches("[::1]", "[::1]"));
  EXPECT_TRUE(NoProxyMatches("example.com, [::1]", "::1"));
  EXPECT_TRUE(NoProxyMatches("fd00::/8", "fd12:3456::1"));
  EXPECT_TRUE(NoProxyMatches("[2001:db8::]/32", "2001:DB8:ffff::9"));
  EXPECT_TRUE(NoProxyMatches("2001:db8::1/128", "2001:db8::1"));
  EXPECT_FALSE(NoProxyMatches("2001:db8::1/128", "2001:db8::2"));
  EXPECT_FALSE(NoProxyMatches("fd00::/8", "fe80::1"));
  EXPECT_FALSE(NoProxyMatches("fd00::/129", "fd00::1"));
  EXPECT_FALSE(NoProxyMatches("::1", "127.0.0.1"));
  EXPECT_FALSE(NoProxyMatches("127.0.0.0/8", "::1"));
  EXPECT_EQ(HostOfUrl("http://[::1]:8080/x"), "::1");
}
