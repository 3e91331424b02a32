// The command line's options as users write them, their values, the help
// text, and batch files.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/BatchFile.h"
#include "cli/CliOptions.h"
#include "cli/CliSecrets.h"
#include "platform/WinsockApi.h"
#include "cli/E2eSupport.h"

namespace {

TCliOptions Parse(const std::vector<std::string>& args) {
  TCliOptions o;
  const std::optional<std::string> error = ParseCliOptions(args, o);
  EXPECT_FALSE(error) << *error;
  return o;
}

std::string Error(const std::vector<std::string>& args) {
  TCliOptions o;
  return ParseCliOptions(args, o).value_or("");
}

}  // namespace

TEST(CliOptionParsing, FormsUsersWrite) {
  TCliOptions o = Parse({"--format=7", "--output", "/tmp/out", "-cq", "--retries=5", "--timeout", "0.5",
                         "--connect-timeout=2", "--limit-rate", "100K", "http://a/watch?v=1", "local.flv"});
  EXPECT_EQ(o.Format, 7);
  EXPECT_EQ(o.Output, "/tmp/out");
  EXPECT_TRUE(o.Continue);
  EXPECT_TRUE(o.Quiet);
  EXPECT_EQ(o.Retries, 5);
  EXPECT_EQ(o.TimeoutMs, 500u);
  EXPECT_EQ(o.ConnectTimeoutMs, 2000u);
  EXPECT_EQ(o.LimitRate, 100 * 1024);
  EXPECT_EQ(o.Inputs, (std::vector<std::string>{"http://a/watch?v=1", "local.flv"}));
  EXPECT_FALSE(o.AnswerYes);

  // Defaults.
  o = Parse({"x"});
  EXPECT_EQ(o.TimeoutMs, 60000u);
  EXPECT_EQ(o.ConnectTimeoutMs, 30000u);
  EXPECT_EQ(o.Retries, 3);
  EXPECT_EQ(o.LimitRate, 0);
  EXPECT_FALSE(o.Continue || o.Quiet || o.Proxy.Proxy || o.Proxy.NoProxy || o.BatchFile);

  // After "--" everything is an input, also what looks like an option; a
  // lone "-" is the batch file's standard input.
  o = Parse({"--yes", "-a", "-", "--", "--weird name.flv", "-q"});
  EXPECT_EQ(o.AnswerYes, true);
  EXPECT_EQ(o.BatchFile, "-");
  EXPECT_FALSE(o.Quiet);
  EXPECT_EQ(o.Inputs, (std::vector<std::string>{"--weird name.flv", "-q"}));

  o = Parse({"--batch-file=list.txt", "--no", "--proxy", "socks5://u:p@127.0.0.1:1080", "--noproxy=", "--user", "me",
             "--password", "-secret-"});
  EXPECT_EQ(o.BatchFile, "list.txt");
  EXPECT_EQ(o.AnswerYes, false);
  EXPECT_EQ(o.Proxy.Proxy, "socks5://u:p@127.0.0.1:1080");
  EXPECT_EQ(o.Proxy.NoProxy, "");
  EXPECT_EQ(o.User, "me");
  EXPECT_EQ(o.Password, "-secret-");
  EXPECT_TRUE(o.Inputs.empty());

  o = Parse({"--proxy-user", "pu", "x"});
  EXPECT_EQ(o.Proxy.User, "pu");
  EXPECT_FALSE(o.Proxy.Password);  // asked for or read from the environment later

  o = Parse({"--proxy", "", "--version"});
  EXPECT_EQ(o.Proxy.Proxy, "");
  EXPECT_TRUE(o.Version);
  EXPECT_TRUE(Parse({"-h"}).Help);
}

TEST(CliOptionParsing, WrongCommandLinesSayWhy) {
  EXPECT_EQ(Error({}), "an address or a file is needed");
  EXPECT_NE(Error({"--bogus", "x"}).find("bogus"), std::string::npos);
  EXPECT_NE(Error({"-z", "x"}).find("z"), std::string::npos);
  EXPECT_NE(Error({"x", "--format"}).find("format"), std::string::npos);
  EXPECT_EQ(Error({"--format", "14", "x"}), "--format needs a number from 0 to 13");
  EXPECT_EQ(Error({"--format", "-1", "x"}), "--format needs a number from 0 to 13");
  EXPECT_EQ(Parse({"--format", "13", "x"}).Format, 13);
  EXPECT_EQ(Error({"--yes", "--no", "x"}), "--yes and --no exclude each other");
  EXPECT_EQ(Error({"--proxy", "ftp://h:1", "x"}), "--proxy: unsupported proxy scheme \"ftp\" (http, socks4, socks4a, socks5 or socks5h)");
  EXPECT_EQ(Error({"--proxy", "http://h:99999", "x"}), "--proxy: the proxy address has a bad port");
  EXPECT_NE(Error({"--limit-rate", "fast", "x"}).find("--limit-rate"), std::string::npos);
  EXPECT_NE(Error({"--limit-rate", "2G", "x"}).find("--limit-rate"), std::string::npos);
  EXPECT_EQ(Error({"--timeout", "-1", "x"}), "--timeout needs a number of seconds");
  EXPECT_EQ(Error({"--connect-timeout", "1.", "x"}), "--connect-timeout needs a number of seconds");
  EXPECT_EQ(Error({"--retries", "three", "x"}), "--retries needs a number from 0 to 999");
  for (const char* n : {"0", "33", "-1", "four", ""})
    EXPECT_EQ(Error({"--connections", n, "x"}), "--connections needs a number from 1 to 32") << n;
  EXPECT_NE(Error({"--segment-size", "0", "x"}).find("--segment-size"), std::string::npos);
  EXPECT_NE(Error({"--min-speed", "slow", "x"}).find("--min-speed"), std::string::npos);
  EXPECT_EQ(Error({"--min-speed-time", "0", "x"}), "--min-speed-time needs a number of seconds");
  EXPECT_EQ(Error({"--proxy-user=", "x"}), "--proxy-user needs a user name");
}

TEST(CliOptionParsing, ConnectionsSegmentsAndTheLeastSpeed) {
  TCliOptions o = Parse({"x"});
  EXPECT_EQ(o.Connections, 4);
  EXPECT_EQ(o.SegmentSize, 0);
  EXPECT_EQ(o.MinSpeed, 0);
  EXPECT_EQ(o.MinSpeedTimeMs, 10000u);
  o = Parse({"-N", "32", "--segment-size", "2M", "--min-speed", "100K", "--min-speed-time", "2.5", "x"});
  EXPECT_EQ(o.Connections, 32);
  EXPECT_EQ(o.SegmentSize, 2 * 1024 * 1024);
  EXPECT_EQ(o.MinSpeed, 100 * 1024);
  EXPECT_EQ(o.MinSpeedTimeMs, 2500u);
  EXPECT_EQ(Parse({"--connections", "1", "x"}).Connections, 1);
}

TEST(CliOptionParsing, PasswordsAreBlankedInTheArgumentsOnceRead) {
  std::vector<std::string> args = {"clipharbor-cli", "--password", "pw1", "--password=pw2", "--proxy",
                                    "u:pw3@proxy:3128", "--proxy=socks5://u:pw4@h", "--user", "me:not-a-secret",
                                    "http://a:pw5@host:8080/p?q=x:y@z", "http://host/path:x@y", "local:file@x.flv",
                                    "--", "--password", "http://b:pw6@h/"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  BlankSecretArguments(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(args, (std::vector<std::string>{"clipharbor-cli", "--password", "***", "--password=***", "--proxy",
                                            "u:***@proxy:3128", "--proxy=socks5://u:***@h", "--user",
                                            "me:not-a-secret", "http://a:***@host:8080/p?q=x:y@z",
                                            "http://host/path:x@y", "local:file@x.flv", "--", "--password",
                                            "http://b:***@h/"}));
  EXPECT_EQ(PasswordSpan("http://user@host/", false), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(PasswordSpan("http://:pw@host/", false), std::make_pair(std::size_t{8}, std::size_t{10}));
}

TEST(CliOptionParsing, RatesAndSeconds) {
  EXPECT_EQ(ParseRate("0"), 0);
  EXPECT_EQ(ParseRate("1500"), 1500);
  EXPECT_EQ(ParseRate("10k"), 10240);
  EXPECT_EQ(ParseRate("2M"), 2 * 1024 * 1024);
  EXPECT_EQ(ParseRate("1g"), 1024 * 1024 * 1024);
  EXPECT_EQ(ParseRate("2147483647"), 2147483647);
  for (const char* bad : {"", "K", "1.5M", "-1", "2G", "2147483648", "10KB", "12345678901K"})
    EXPECT_FALSE(ParseRate(bad)) << bad;

  EXPECT_EQ(ParseSeconds("0"), 0u);
  EXPECT_EQ(ParseSeconds("60"), 60000u);
  EXPECT_EQ(ParseSeconds("0.25"), 250u);
  EXPECT_EQ(ParseSeconds(".5"), 500u);
  EXPECT_EQ(ParseSeconds("1.0005"), 1000u);
  for (const char* bad : {"", ".", "1.", "1e3", "-2", "ten", "1234567"}) EXPECT_FALSE(ParseSeconds(bad)) << bad;
}

TEST(CliOptionParsing, HelpExplainsEveryOptionAndExitStatus) {
  const std::string help = CliHelpText("video.test");
  for (const char* option : {"--format N", "--output DIR", "--yes", "--no", "--user NAME", "--password PW",
                             "-a, --batch-file FILE", "--proxy URL", "--noproxy LIST", "--limit-rate RATE",
                             "--timeout SECONDS", "--connect-timeout SECONDS", "--retries N", "-c, --continue",
                             "-q, --quiet", "-N, --connections N", "--segment-size SIZE", "--min-speed RATE",
                             "--min-speed-time SECONDS", "--version", "-h, --help", "http_proxy", "no_proxy",
                             "socks4a://", "--proxy-user USER", "CLIPHARBOR_PROXY_PASSWORD", "the question is safer"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  for (const char* status : {"  0    success", "  1    a download failed", "  2    wrong command line",
                             "  3    a conversion failed", "  4    a local file or folder problem",
                             "  130  stopped by Ctrl-C"})
    EXPECT_NE(help.find(status), std::string::npos) << status;
  EXPECT_NE(help.find("http://video.test/watch?v=..."), std::string::npos);
  EXPECT_EQ(CliVersionText().rfind("clipharbor-cli ", 0), 0u);
}

TEST(BatchFile, EntriesAndErrors) {
  EXPECT_EQ(BatchEntries("http://a/1\r\n\n   \n# a note\n  #indented note\n  local file.flv  \r\nlast"),
            (std::vector<std::string>{"http://a/1", "local file.flv", "last"}));
  EXPECT_TRUE(BatchEntries("").empty());

  e2e::TTempDir dir;
  e2e::WriteFile(dir / "list.txt", "one\n#two\nthree\n");
  std::string error;
  EXPECT_EQ(ReadBatchFile(dir / "list.txt", stdin, error), (std::vector<std::string>{"one", "three"}));
  EXPECT_FALSE(ReadBatchFile(dir / "absent.txt", stdin, error));
  EXPECT_EQ(error, dir / "absent.txt" + ": No such file or directory");
  EXPECT_FALSE(ReadBatchFile(dir.Path, stdin, error));
  EXPECT_EQ(error, dir.Path + ": Is a directory");

  std::FILE* in = std::tmpfile();
  ASSERT_TRUE(in);
  std::fputs("from stdin\n\n", in);
  std::rewind(in);
  EXPECT_EQ(ReadBatchFile("-", in, error), (std::vector<std::string>{"from stdin"}));
  std::fclose(in);
}

TEST(CliOptionParsing, AddressFamilyOptions) {
  EXPECT_EQ(Parse({"x"}).AddrFamily, 0);
  EXPECT_EQ(Parse({"-4", "x"}).AddrFamily, plat::WS_AF_INET);
  EXPECT_EQ(Parse({"--ipv6", "x"}).AddrFamily, plat::WS_AF_INET6);
  EXPECT_EQ(Parse({"-q6", "x"}).AddrFamily, plat::WS_AF_INET6);
  EXPECT_EQ(Error({"-4", "-6", "x"}), "--ipv4 and --ipv6 exclude each other");
  const std::string help = CliHelpText("video.test");
  EXPECT_NE(help.find("-4, --ipv4"), std::string::npos);
  EXPECT_NE(help.find("-6, --ipv6"), std::string::npos);
  EXPECT_NE(help.find("socks5h://"), std::string::npos);
}
