// The window's job settings in "settings.ini": defaults, the round trip
// beside the main window's keys, values out of range, the proxy password
// kept off the disk; and the network options a window job gets from them.
#include <gtest/gtest.h>

#include <QTemporaryDir>


#include "app/core/JobSettings.h"
#include "cli/E2eSupport.h"
#include "net/http/HttpProt.h"
#include "platform/Profile.h"

namespace {

class JobSettingsTest : public ::testing::Test {
 protected:
  std::string Ini() const { return dir_.path().toStdString() + "/settings.ini"; }
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(JobSettingsTest, DefaultsRoundTripAndTheMainWindowsKeysUntouched) {
  const TJobSettings d = LoadJobSettings(Ini());  // no file
  EXPECT_EQ(d, TJobSettings{});
  EXPECT_EQ(d.Connections, 4);
  EXPECT_EQ(d.Retries, 3);
  EXPECT_EQ(d.ConnectTimeoutS, 30u);
  EXPECT_EQ(d.TimeoutS, 60u);
  EXPECT_TRUE(d.WatchClipboard);
  EXPECT_TRUE(d.KeepDownload);

  plat::TIniFile ini(Ini());
  ini.WriteString("Options", "OutputDirectory", "/videos/");
  ini.WriteInteger("Options", "RadioButton", 2);
  TJobSettings s;
  s.Proxy = "socks5://alice@proxy.test:1080";
  s.NoProxy = "localhost, .lan";
  s.LimitRate = 512 * 1024;
  s.Connections = 8;
  s.Retries = 0;
  s.ConnectTimeoutS = 0;
  s.TimeoutS = 120;
  s.WatchClipboard = false;
  s.KeepDownload = false;
  SaveJobSettings(Ini(), s);
  EXPECT_EQ(LoadJobSettings(Ini()), s);
  EXPECT_EQ(ini.ReadString("Options", "OutputDirectory", ""), "/videos/");
  EXPECT_EQ(ini.ReadInteger("Options", "RadioButton", 0), 2);
  EXPECT_NE(e2e::ReadFile(Ini()).find("[Jobs]"), std::string::npos);
}

TEST_F(JobSettingsTest, ValuesOutOfRangeOrNotNumbersReadAsTheDefault) {
  plat::TIniFile ini(Ini());
  ini.WriteString(kJobSettingsSection, "Connections", "0");
  ini.WriteString(kJobSettingsSection, "Retries", "-1");
  ini.WriteString(kJobSettingsSection, "Timeout", "many");
  ini.WriteString(kJobSettingsSection, "ConnectTimeout", "99999");
  ini.WriteString(kJobSettingsSection, "WatchClipboard", "2");
  ini.WriteString(kJobSettingsSection, "LimitRate", "-5");
  EXPECT_EQ(LoadJobSettings(Ini()), TJobSettings{});
  ini.WriteString(kJobSettingsSection, "Connections", "16");
  ini.WriteString(kJobSettingsSection, "WatchClipboard", "0");
  const TJobSettings s = LoadJobSettings(Ini());
  EXPECT_EQ(s.Connections, 16);
  EXPECT_FALSE(s.WatchClipboard);
}

TEST_F(JobSettingsTest, AProxyPasswordNeverReachesTheFile) {
  TJobSettings s;
  s.Proxy = "http://bob:s%3Acret@proxy.test:3128";
  SaveJobSettings(Ini(), s);
  EXPECT_EQ(e2e::ReadFile(Ini()).find("cret"), std::string::npos) << e2e::ReadFile(Ini());
  EXPECT_EQ(LoadJobSettings(Ini()).Proxy, "http://bob@proxy.test:3128");
  // Written by hand into the file, it is not taken either.
  plat::TIniFile(Ini()).WriteString(kJobSettingsSection, "Proxy", "bob:pw@proxy.test:3128");
  EXPECT_EQ(LoadJobSettings(Ini()).Proxy, "bob@proxy.test:3128");
}

TEST(ProxyPassword, SplitAndRejoinedPercentEncoded) {
  std::string password;
  EXPECT_EQ(ProxyWithoutPassword("http://us%40er:p%3Aw%25d@proxy:3128/", &password), "http://us%40er@proxy:3128/");
  EXPECT_EQ(password, "p:w%d");
  // An unencoded '@' in the password: the last '@' ends the user part, as the proxy parser reads it.
  EXPECT_EQ(ProxyWithoutPassword("socks5://u:p@ss@h:1", &password), "socks5://u@h:1");
  EXPECT_EQ(password, "p@ss");
  for (const char* plain : {"http://proxy:3128", "proxy:3128", "http://user@proxy:3128", "", "http://h/x@y:z"}) {
    EXPECT_EQ(ProxyWithoutPassword(plain, &password), plain);
    EXPECT_EQ(password, "");
  }

  const std::string joined = ProxyWithPassword("http://us%40er@proxy:3128", "p:w@d %");
  EXPECT_EQ(joined, "http://us%40er:p%3Aw%40d%20%25@proxy:3128");
  std::optional<TProxy> p = ParseProxyUrl(joined);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->User, "us@er");
  EXPECT_EQ(p->Password, "p:w@d %");
  // Nothing to give it to, or one already there.
  EXPECT_EQ(ProxyWithPassword("http://proxy:3128", "pw"), "http://proxy:3128");
  EXPECT_EQ(ProxyWithPassword("http://@proxy:3128", "pw"), "http://@proxy:3128");
  EXPECT_EQ(ProxyWithPassword("http://u:old@proxy:3128", "pw"), "http://u:old@proxy:3128");
  EXPECT_EQ(ProxyWithPassword("http://u@proxy:3128", ""), "http://u@proxy:3128");
}

TEST(WindowNetOptions, SettingsReachEveryRequest) {
  TJobSettings s;
  TNetOptions o = WindowNetOptions(s, "");
  EXPECT_TRUE(o.Https);
  EXPECT_TRUE(o.Trust.VerifyPeer);
  EXPECT_TRUE(o.Trust.CaFile.empty());  // the system's store
  EXPECT_EQ(o.Retries, 3);
  EXPECT_EQ(o.ConnectTimeoutMs, 30000u);
  EXPECT_EQ(o.IdleTimeoutMs, 60000u);
  EXPECT_TRUE(o.Continue);
  EXPECT_EQ(o.Connections, 4);
  s.Connections = 9;
  EXPECT_EQ(WindowNetOptions(s, "").Connections, 9);
  s.Connections = 4;
  // Empty fields leave the route to the environment.
  EXPECT_FALSE(o.Proxy.Proxy);
  EXPECT_FALSE(o.Proxy.NoProxy);
  o.Env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "http_proxy") return std::string("http://env-proxy.test:8080");
    return std::nullopt;
  };
  THttpCli cli;
  EXPECT_EQ(PrepareRequest(cli, o, "http://video.test/watch?v=1"), "");
  EXPECT_EQ(cli.Proxy, "env-proxy.test");

  s.Proxy = "http://carol@proxy.test:3128";
  s.NoProxy = "direct.test";
  s.LimitRate = 100 * 1024;
  o = WindowNetOptions(s, "hunter2");
  o.Env = [](const std::string&) { return std::optional<std::string>("http://env-proxy.test:8080"); };
  EXPECT_EQ(PrepareRequest(cli, o, "https://video.test/clip.flv"), "");
  EXPECT_EQ(cli.Proxy, "proxy.test");
  EXPECT_EQ(cli.ProxyUsername, "carol");
  EXPECT_EQ(cli.ProxyPassword, "hunter2");
  EXPECT_TRUE(cli.HttpsEnabled);
  EXPECT_EQ(cli.BandwidthLimit, 100 * 1024);
  EXPECT_TRUE(cli.GetOptions().Contains(httpoBandwidthControl));
  EXPECT_EQ(PrepareRequest(cli, o, "http://a.direct.test/x"), "");
  EXPECT_TRUE(cli.Proxy.empty());
}
