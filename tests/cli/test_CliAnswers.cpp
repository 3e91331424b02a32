// What clipharbor-cli reads from its user: the password of --user, asked on
// a terminal without echo and refused without one; the proxy's password of
// --proxy-user the same way or from the environment; passwords given on the
// command line gone from the process list; answers to questions, where no
// answer that can be read means No.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cli/E2eSupport.h"
#include "http/HttpPeer.h"

using namespace e2e;

namespace {


TEST(CliAnswers, PasswordIsAskedOnTheTerminalWithoutEchoAndOnlyThere) {
  TService s({"--age-gate", "--password", "s3cret pw"});
  ASSERT_TRUE(s.Running());
  TTempDir out;
  auto serviceEnv = s.Env();
  serviceEnv["CLIPHARBOR_PASSWORD"] = std::nullopt;
  const std::vector<std::string> env = Environment(serviceEnv);
  const std::vector<std::string> args = {Cli(), "--output", out.Path, "--user", "user", s.WatchUrl()};

  // Standard input is no terminal: nothing is tried with an empty password.
  TRunResult refused = RunProcess(args, env, "s3cret pw\n");
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Err.find("clipharbor-cli: --user user needs a password: give --password or CLIPHARBOR_PASSWORD, "
                             "or run on a terminal to be asked for it"),
            std::string::npos)
      << refused.Err;
  EXPECT_EQ(s.Requests().find("/watch"), std::string::npos);

  std::vector<std::string> onTerminal = {"python3", SourceDir() + "/tests/cli/pty_run.py", "Password for user: ",
                                         "s3cret pw"};
  onTerminal.insert(onTerminal.end(), args.begin(), args.end());
  TRunResult r = RunProcess(onTerminal, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out.find("s3cret"), std::string::npos) << "the password was echoed: " << r.Out;
  EXPECT_EQ(ReadFile(out / (kClip + ".flv")), s.Flv());
  EXPECT_NE(s.Requests().find("&username=user&password=s3cret%20pw&"), std::string::npos);
}

TEST(CliAnswers, PasswordsLeaveTheProcessListAndTheProxyPasswordIsAskedFor) {
  // An HTTP proxy that asks for Basic credentials, then answers 404, or
  // keeps a request for "stall" waiting.
  httptest::ScriptedServer proxy([&](httptest::PeerConn& c, int) {
    std::string head;
    if (!c.ReadRequest(head)) return;
    proxy.Record(head);
    if (head.find("\r\nProxy-Authorization: Basic ") == std::string::npos)
      c.Send("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
             "Content-Length: 0\r\n\r\n");
    else if (head.find("stall") != std::string::npos)
      c.WaitForClientClose();
    else
      c.Send("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string at = "127.0.0.1:" + proxy.PortText();
  std::map<std::string, std::optional<std::string>> vars;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "CLIPHARBOR_PASSWORD",
                           "CLIPHARBOR_PROXY_PASSWORD"})
    vars[name] = std::nullopt;
  const std::vector<std::string> env = Environment(vars);
  TTempDir out;
  auto sentWith = [&](const std::string& credentials) {
    for (const std::string& head : proxy.Requests())
      if (head.find("\r\nProxy-Authorization: Basic " + credentials + "\r\n") != std::string::npos) return true;
    return false;
  };

  // Passwords of --password, --proxy and an address: blanked in the
  // program's own argument list while it runs.
  {
    TChild c({Cli(), "--output", out.Path, "--retries", "0", "--user", "me", "--password", "pw-one", "--proxy",
              "http://pu:pw-two@" + at, "http://au:pw-three@example.test/stall.flv"},
             env);
    ASSERT_TRUE(c.Started());
    for (int i = 0; i < 400 && !sentWith("cHU6cHctdHdv"); ++i)  // pu:pw-two
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(sentWith("cHU6cHctdHdv")) << c.ErrText;
    std::string shown = ReadFile("/proc/" + std::to_string(c.ProcessId()) + "/cmdline");
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    EXPECT_EQ(shown.find("pw-"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" --password ****** --proxy http://pu:******@" + at +
                         " http://au:********@example.test/stall.flv"),
              std::string::npos)
        << shown;
    c.Signal(SIGTERM);
    c.Finish(10000);
  }
  // --proxy-user: the password from the environment, or asked on the
  // terminal without echo, never from a pipe.
  const std::vector<std::string> args = {Cli(), "--output", out.Path, "--proxy", "http://" + at, "--proxy-user",
                                         "pu", "http://example.test/clip.flv"};
  auto withPassword = vars;
  withPassword["CLIPHARBOR_PROXY_PASSWORD"] = "pw-four";
  TRunResult r = RunProcess(args, Environment(withPassword));
  EXPECT_EQ(r.ExitCode, 1) << r.Err;
  EXPECT_NE(r.Err.find("Download failed: 404 Not Found"), std::string::npos) << r.Err;
  EXPECT_TRUE(sentWith("cHU6cHctZm91cg==")) << "pu:pw-four";

  std::vector<std::string> onTerminal = {"python3", SourceDir() + "/tests/cli/pty_run.py",
                                         "Password for proxy user pu: ", "pw-five"};
  onTerminal.insert(onTerminal.end(), args.begin(), args.end());
  r = RunProcess(onTerminal, env);
  EXPECT_EQ(r.ExitCode, 1) << r.Out;
  EXPECT_EQ(r.Out.find("pw-five"), std::string::npos) << "the password was echoed: " << r.Out;
  EXPECT_TRUE(sentWith("cHU6cHctZml2ZQ==")) << "pu:pw-five";

  const std::size_t asked = proxy.Requests().size();
  r = RunProcess(args, env, "pw-six\n");
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("clipharbor-cli: --proxy-user pu needs a password: give CLIPHARBOR_PROXY_PASSWORD, or run "
                       "on a terminal to be asked for it"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(proxy.Requests().size(), asked);
}

TEST(CliAnswers, UnreadableAnswersAreNoForEveryQuestion) {
  TTempDir dir;
  const std::string flv = dir / "clip.flv";
  WriteFile(flv, "FLV");
  WriteFile(dir / "steps.json", R"([["output", "converted"], ["exit", 0]])");
  const std::vector<std::string> env =
      Environment({{"PATH", PathWithout(StandInConverterDir(dir))}, {"CONVERT_STANDIN", dir / "steps.json"}});
  WriteFile(dir / "clip.mp3", "mine");
  // The conversion's overwrite question has Yes for its default button.
  for (const std::string input : {"", "maybe\nperhaps\nlater\n"}) {
    TRunResult r = RunProcess({Cli(), "--output", dir.Path, "--format", "7", flv}, env, input);
    EXPECT_EQ(r.ExitCode, 3) << input;  // the conversion did not run
    EXPECT_NE(r.Err.find(dir / "clip.mp3 has existed,overite it? [Y/n] "), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(dir / "clip.mp3"), "mine") << input;
  }
  // So has the question whether to create the output folder.
  TRunResult r = RunProcess({Cli(), "--output", dir / "new", "--format", "7", flv}, env, "");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("creates a new directory? [Y/n] no"), std::string::npos) << r.Err;
  EXPECT_FALSE(Exists(dir / "new"));
  // A real answer still counts, and Enter takes the default button.
  r = RunProcess({Cli(), "--output", dir.Path, "--format", "7", flv}, env, "\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(ReadFile(dir / "clip.mp3"), "converted");
}

}  // namespace
