// The serve verb from outside: a real harness process on loopback, driven
// over HTTP as the page's browser tests drive it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <condition_variable>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "integration/harness_runner.hpp"
#include "json/writer.hpp"
#include "support/fake_portal.hpp"
#include "support/http_test_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/program_version.hpp"
#include "support/raw_connection.hpp"
#include "support/test_tls.hpp"

namespace tandrel::test {
namespace {

// The Content-Security-Policy header expected verbatim on the page and on each asset.
constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https:; "
    "style-src 'self' 'unsafe-inline'";

// How the serve process's standard input is given.
enum class Stdin { Pipe, DevNull };

// One `tandrel-harness serve`, by default with a pipe on its standard input.
class ServeProcess {
 public:
  // `options` go before the verb (such as the updater's endpoint and key).
  // `serve_args` go after it (such as the pull loop's pacing).
  explicit ServeProcess(HarnessMachine& machine, std::vector<std::string> options = {},
                        Stdin input = Stdin::Pipe, std::vector<std::string> serve_args = {}) {
    // in carries the test's writes to the child's standard input, out carries the child's standard
    // output back for the ready line. Both are close-on-exec, so only the copies placed on 0 and 1
    // reach the child.
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null there is no write end for the test to close, so such a run is ended only by
    // signals or calls.
    if (input == Stdin::Pipe) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string err = (machine.path() / "serve.err").string();
    // Standard error goes to serve.err in the machine directory, which tests read after the run.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program =
        (fs::path(std::getenv("TANDREL_BUILD_DIR")) / "tools" / "tandrel-harness").string();
    std::vector<std::string> args = {program, "--data-dir", machine.data().string(), "--cache-dir",
                                     machine.cache().string()};
    // Options before the verb, serve_args after it.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("serve");
    args.insert(args.end(), serve_args.begin(), serve_args.end());
    std::vector<std::string> env = machine.environment();
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn, not spawnp: the path is built from TANDREL_BUILD_DIR.
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that closing stdin_ alone gives the child end-of-file
    // and stdout_ reaches end-of-file when the child exits.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];

    const std::string line = read_line(std::chrono::seconds(60));
    constexpr std::string_view kPrefix = "HARNESS_READY http://127.0.0.1:";
    const auto space = line.find(' ', kPrefix.size());
    if (line.starts_with(kPrefix) && space != std::string::npos && line.size() == space + 33) {
      port_ = std::stoi(line.substr(kPrefix.size(), space - kPrefix.size()));
      token_ = line.substr(space + 1);
    } else {
      ADD_FAILURE() << "no ready line: '" << line << "'";
    }
  }

  // Closing standard input asks the run to end; a process still alive after 30 s is killed and
  // reaped.
  ~ServeProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && wait_exit(std::chrono::seconds(30)) == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
  }

  // The exit status, or -2 while it still runs after the timeout.
  int wait_exit(std::chrono::seconds timeout) {
    // The status is remembered once reaped, so later calls never wait on a reaped pid.
    if (exited_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A run ended by a signal reports -1, apart from -2 for still running.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -2;
  }

  void close_stdin() {
    close(stdin_);
    // Marking it -1 keeps the destructor from closing the descriptor twice.
    stdin_ = -1;
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }

  // Each call builds a fresh client that sends the token header and waits up to 60 s for an
  // answer.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_default_headers({{"X-Harness-Token", token_}});
    c.set_read_timeout(60, 0);
    return c;
  }

 private:
  // Reads one byte at a time, polling in 100 ms steps so the deadline is checked. It stops at a
  // newline, end-of-file or a failed read; on timeout it returns what it has, which the
  // constructor then rejects.
  std::string read_line(std::chrono::seconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(stdout_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
  std::string token_;
  bool exited_ = false;
  int status_ = -1;
};

// Reads the event stream on its own thread.
class EventStream {
 public:
  // The Get runs on its own thread for the stream's whole life; each chunk is appended under the
  // lock and waiters are woken. The receiver returns false once stopping_ is set, which aborts the
  // read.
  explicit EventStream(const ServeProcess& serve) : client_(serve.client()) {
    thread_ = std::thread([this] {
      client_.Get("/__ipc/events", [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        changed_.notify_all();
        return !stopping_;
      });
    });
    // The stream's opening comment line shows it is open before the test sets off any event.
    EXPECT_TRUE(wait_for(": connected\n\n"));
  }
  // stopping_ is set under the lock before the client is stopped, so a chunk arriving meanwhile
  // also ends the read; then the thread is joined.
  ~EventStream() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    client_.stop();
    thread_.join();
  }
  // The predicate checks the whole text gathered so far, so a piece split across chunks still
  // matches; false after 60 s without it.
  bool wait_for(const std::string& piece) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return text_.find(piece) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool stopping_ = false;
};

// "no answer" when the request got no response, otherwise the status and body joined by one space,
// such as "200 {\"ok\":true}".
std::string post(const ServeProcess& serve, const std::string& path, const std::string& body) {
  auto res = serve.client().Post(path.c_str(), body, "application/json");
  if (!res) return "no answer";
  return std::to_string(res->status) + " " + res->body;
}

std::string get(const ServeProcess& serve, const std::string& path) {
  auto res = serve.client().Get(path.c_str());
  if (!res) return "no answer";
  return std::to_string(res->status) + " " + res->body;
}

TEST(HarnessServe, ServesThePageWithThePolicy) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  auto client = serve.client();
  auto index = client.Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index->get_header_value("Content-Security-Policy"), kPolicy);
  auto same = client.Get("/index.html");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->body, index->body);

  // The hashed names are whatever the page build chose: read them from the page.
  int found = 0;
  // Scans the page for each quoted "/assets/ path and fetches it; anything not ending in .js is
  // expected to be CSS, and exactly two are expected.
  for (auto at = index->body.find("\"/assets/"); at != std::string::npos;
       at = index->body.find("\"/assets/", at + 1)) {
    // From just after the opening quote up to the next quote.
    const std::string path = index->body.substr(at + 1, index->body.find('"', at + 1) - at - 1);
    auto res = client.Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"),
              path.ends_with(".js") ? "text/javascript" : "text/css");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kPolicy);
    EXPECT_FALSE(res->body.empty());
    ++found;
  }
  EXPECT_EQ(found, 2);
  auto missing = client.Get("/assets/nope.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(HarnessServe, RefusesForeignHostsAndMissingTokens) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  const std::string port = std::to_string(serve.port());
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string path;
    bool post;
    int status;
  };
  // Host must be the loopback address or localhost on serve's own port. The token may come in the
  // header, or in the query for a GET but not for a POST, and a command without one is refused.
  const Case cases[] = {
      {"no token", {}, "/", false, 403},
      {"wrong token", {{"X-Harness-Token", std::string(32, '0')}}, "/", false, 403},
      {"foreign host",
       {{"X-Harness-Token", serve.token()}, {"Host", "evil.example:" + port}},
       "/",
       false,
       403},
      {"other port",
       {{"X-Harness-Token", serve.token()}, {"Host", "127.0.0.1:1"}},
       "/",
       false,
       403},
      {"localhost",
       {{"X-Harness-Token", serve.token()}, {"Host", "localhost:" + port}},
       "/",
       false,
       200},
      {"token in the query", {}, "/?token=" + serve.token(), false, 200},
      {"query token on a post", {}, "/__test/quit?token=" + serve.token(), true, 403},
      {"command without token", {}, "/__ipc/invoke", true, 403},
  };
  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", serve.port());
    auto res = c.post ? client.Post(c.path.c_str(), c.headers, "{}", "application/json")
                      : client.Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  EXPECT_EQ(serve.wait_exit(std::chrono::seconds(0)), -2);  // still serving
}

// What a client without the token goes on sending after its refusal is not
// read (the connection closes), and a body over 1 MiB is refused.
TEST(HarnessServe, ARefusedConnectionClosesAndBodiesHaveACap) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  RawConnection flood(serve.port());
  ASSERT_TRUE(flood.connected());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n";
  // A valid Host but no token, so the server answers 403.
  ASSERT_TRUE(
      flood.send_text("POST /__ipc/invoke HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}"));
  EXPECT_TRUE(flood.receive(std::chrono::seconds(30)).starts_with("HTTP/1.1 403"));
  // Unread by a server that keeps the connection, 64 MiB would be held as
  // the "request line" of a next request.
  const std::string chunk(std::size_t{1} << 20, 'a');
  // Sends up to 64 MiB in 1 MiB chunks; a send failing before that shows the server closed the
  // connection instead of reading on.
  int sent_mib = 0;
  while (sent_mib < 64 && flood.send_text(chunk)) ++sent_mib;
  EXPECT_LT(sent_mib, 64);

  // 1 MiB of padding plus the JSON around it is just over the cap and gets 413; 512 KiB of padding
  // is answered, and get_status answers despite the extra pad argument.
  const std::string big_body =
      R"({"cmd":"get_status","args":{"pad":")" + std::string(std::size_t{1} << 20, 'x') + "\"}}";
  auto too_big = serve.client().Post("/__ipc/invoke", big_body, "application/json");
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
  const std::string small_body =
      R"({"cmd":"get_status","args":{"pad":")" + std::string(std::size_t{512} << 10, 'x') + "\"}}";
  EXPECT_EQ(post(serve, "/__ipc/invoke", small_body),
            R"(200 {"ok":true,"value":{"current_mode":"personal","onboarded":true}})");
}

// A body is read only when its length is declared: a chunked body, one
// without a length and one with a Content-Encoding (each a command the
// bridge would run once read) are refused from their head.
TEST(HarnessServe, BodiesWithoutADeclaredLengthAreRefused) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  const std::string command = R"({"cmd":"get_status","args":{}})";
  const std::string head =
      "POST /__ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) +
      "\r\nX-Harness-Token: " + serve.token() + "\r\n";
  // The chunk size in hex and CRLF: the 30-byte command gives "1e\r\n".
  char chunk_size[16];
  std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", command.size());
  // Chunked gets 411, no length at all gets 411, and a declared length with a Content-Encoding
  // gets 415.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head + "Transfer-Encoding: chunked\r\n\r\n" + chunk_size + command + "\r\n0\r\n\r\n",
       "HTTP/1.1 411"},
      {head + "\r\n" + command, "HTTP/1.1 411"},
      {head + "Content-Encoding: deflate\r\nContent-Length: " + std::to_string(command.size()) +
           "\r\n\r\n" + command,
       "HTTP/1.1 415"},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    RawConnection client(serve.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_text(request));
    // Each case on a fresh connection; only the status line is checked.
    EXPECT_TRUE(client.receive(std::chrono::seconds(30)).starts_with(status));
  }
  // After the refusals the same command with a declared length is still answered.
  EXPECT_EQ(post(serve, "/__ipc/invoke", command),
            R"(200 {"ok":true,"value":{"current_mode":"personal","onboarded":true}})");
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1.
long status_kib(pid_t pid, const std::string& field) {
  // Reads the number after "Field:"; stol skips the leading spaces and stops at " kB". -1 when the
  // file or the field is missing.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Sets the process's peak memory back to its present figure.
void reset_peak(pid_t pid) {
  // Writing 5 to the Linux clear_refs file resets VmHWM to the current resident size.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// A request line or a header that never ends is cut off at the head's cap
// instead of being held whole: the connection closes, the bridge's peak
// memory stays flat, and it goes on answering tokened requests.
TEST(HarnessServe, AnEndlessRequestHeadIsCutOff) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  // One tokened request first shows serve is answering.
  ASSERT_EQ(get(serve, "/__test/window").substr(0, 3), "200");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n";
  // Three heads that never end: a request line, one header value, and an endless run of complete
  // short headers.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"request line", "GET /"},
      {"header", "GET /__test/window HTTP/1.1\r\n" + host + "X-Pad: "},
      {"many headers", "GET /__test/window HTTP/1.1\r\n" + host},
  };
  // The peak is reset just before the floods so its growth measures only them.
  reset_peak(serve.pid());
  const long before = status_kib(serve.pid(), "VmHWM");
  ASSERT_GT(before, 0);
  // Without the cap each would be read whole (and held at twice its size
  // while the line's buffer doubles).
  constexpr int kSendMiB = 16;
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    RawConnection flood(serve.port());
    ASSERT_TRUE(flood.connected());
    ASSERT_TRUE(flood.send_text(start));
    // For "many headers" the chunk repeats complete header lines until it reaches at least 1 MiB;
    // otherwise 1 MiB of one byte.
    const std::string chunk = std::string_view(name) == "many headers"
                                  ? [] {
                                      std::string lines;
                                      while (lines.size() < (std::size_t{1} << 20)) {
                                        lines += "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaa\r\n";
                                      }
                                      return lines;
                                    }()
                                  : std::string(std::size_t{1} << 20, 'a');
    int sent_mib = 0;
    while (sent_mib < kSendMiB && flood.send_text(chunk)) ++sent_mib;
    // Fewer than 16 MiB sent shows the server closed the connection.
    EXPECT_LT(sent_mib, kSendMiB);
  }
  const long after = status_kib(serve.pid(), "VmHWM");
  ::testing::Test::RecordProperty("peak_growth_kib", std::to_string(after - before));
  // All three floods together may raise the peak by less than 8 MiB, half of one flood; the growth
  // is also recorded as a test property.
  EXPECT_LT(after - before, 8 * 1024) << "peak " << before << " KiB, then " << after << " KiB";
  // Serve still answers after the floods.
  EXPECT_EQ(get(serve, "/__test/window").substr(0, 3), "200");
}

// Twenty clients that send their request one byte every two seconds are
// dropped at the first pause, so they cannot hold every request thread.
TEST(HarnessServe, SlowClientsDoNotStallIt) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  std::vector<std::unique_ptr<RawConnection>> slow;
  // Twenty connections each send "G" and then, from the drip thread, one more byte every two
  // seconds.
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawConnection>(serve.port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send_text("G");
  }
  std::atomic<bool> done = false;
  std::thread drip([&] {
    const std::string_view rest = "ET / HTTP/1.1\r\n";
    // At most five rounds of "ET / HTTP/1.1\r\n", one byte each, stopping early once done is set.
    for (std::size_t i = 0; i < 5 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      for (auto& c : slow) c->send_text(rest.substr(i, 1));
    }
  });
  // 2.5 s is past the first two-second pause, so the slow clients should be dropped before the
  // tokened request, which must be answered within 4 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto start = std::chrono::steady_clock::now();
  auto client = serve.client();
  client.set_read_timeout(20, 0);
  auto res = client.Get("/__test/window");
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  drip.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(waited, std::chrono::seconds(4));
}

// Standard input that cannot close (here /dev/null) is not a reason to end:
// the run serves until a signal ends it cleanly.
TEST(HarnessServe, WithoutAStandardInputItServesUntilASignal) {
  // A fresh machine and process for each signal; each must exit 0.
  for (const int signal : {SIGTERM, SIGINT}) {
    HarnessMachine machine;
    ServeProcess serve(machine, {}, Stdin::DevNull);
    // The pause gives the run time to end on its own if it took its input as closed; it must still
    // answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(get(serve, "/__test/window").substr(0, 4), "200 ") << signal;
    ASSERT_EQ(kill(serve.pid(), signal), 0);
    EXPECT_EQ(serve.wait_exit(std::chrono::seconds(60)), 0) << signal;
  }
}

TEST(HarnessServe, TrayAndShortcutSwitchAndTellThePage) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  // Starting state: personal, the window shown once and not focused.
  EXPECT_EQ(get(serve, "/__test/tray"),
            "200 {\"tooltip\":\"Tandrel \xE2\x80\x94 Personal\",\"picture\":\"personal\"}");
  EXPECT_EQ(get(serve, "/__test/window"), "200 {\"visible\":true,\"focused\":false,\"shows\":1}");

  EventStream events(serve);
  // A left click is sent as a press then a release; the switch is then seen as a mode-changed
  // event on the stream.
  EXPECT_EQ(post(serve, "/__test/tray", R"({"button":"left","state":"down"})"),
            "200 {\"ok\":true}");
  EXPECT_EQ(post(serve, "/__test/tray", R"({"button":"left","state":"up"})"), "200 {\"ok\":true}");
  ASSERT_TRUE(
      events.wait_for("event: mode-changed\ndata: {\"from\":\"personal\",\"to\":\"work\","));
  EXPECT_EQ(get(serve, "/__test/tray"),
            "200 {\"tooltip\":\"Tandrel \xE2\x80\x94 Work\",\"picture\":\"work\"}");

  // The shortcut's press and release switch back to personal.
  EXPECT_EQ(post(serve, "/__test/shortcut", R"({"pressed":true})"), "200 {\"ok\":true}");
  EXPECT_EQ(post(serve, "/__test/shortcut", R"({"pressed":false})"), "200 {\"ok\":true}");
  ASSERT_TRUE(events.wait_for("data: {\"from\":\"work\",\"to\":\"personal\","));

  // A switch from the page: answered, but no event and the tooltip stays.
  const std::string reply =
      post(serve, "/__ipc/invoke", R"({"cmd":"switch_mode","args":{"mode":"work"}})");
  EXPECT_TRUE(
      reply.starts_with("200 {\"ok\":true,\"value\":{\"from\":\"personal\",\"to\":\"work\""))
      << reply;
  EXPECT_EQ(post(serve, "/__test/emit", R"({"event":"marker","payload":{"n":1}})"),
            "200 {\"ok\":true}");
  ASSERT_TRUE(events.wait_for("event: marker\ndata: {\"n\":1}\n\n"));
  const std::string text = events.text();
  // The search starts at the first event to personal, the shortcut's, so a mode-changed after it
  // could only come from the page's switch.
  EXPECT_EQ(text.find("event: mode-changed", text.find("\"to\":\"personal\"")), std::string::npos)
      << text;
  EXPECT_EQ(get(serve, "/__test/tray"),
            "200 {\"tooltip\":\"Tandrel \xE2\x80\x94 Personal\",\"picture\":\"personal\"}");

  // The About item sends show-about and focuses the window, raising shows to 2; a second instance
  // shows it again, 3.
  EXPECT_EQ(post(serve, "/__test/tray", R"({"menu":"about"})"), "200 {\"ok\":true}");
  ASSERT_TRUE(events.wait_for("event: show-about\ndata: null\n\n"));
  EXPECT_EQ(get(serve, "/__test/window"), "200 {\"visible\":true,\"focused\":true,\"shows\":2}");
  EXPECT_EQ(post(serve, "/__test/second-instance", R"({"argv":["tandrel"]})"), "200 {\"ok\":true}");
  EXPECT_EQ(get(serve, "/__test/window"), "200 {\"visible\":true,\"focused\":true,\"shows\":3}");
}

TEST(HarnessServe, APoisonedLockSendsNothing) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  EventStream events(serve);
  // After the lock is poisoned the tray click still gets ok but changes nothing, the command
  // reports the poisoning, and no mode-changed event is sent.
  EXPECT_EQ(post(serve, "/__test/poison", "{}"), "200 {\"ok\":true}");
  EXPECT_EQ(post(serve, "/__test/tray", R"({"button":"left","state":"up"})"), "200 {\"ok\":true}");
  EXPECT_EQ(post(serve, "/__ipc/invoke", R"({"cmd":"get_status"})"),
            "200 {\"ok\":false,\"error\":\"state lock poisoned\"}");
  // The marker shows the stream still carries events, and comes after anything the click could
  // have sent.
  EXPECT_EQ(post(serve, "/__test/emit", R"({"event":"marker"})"), "200 {\"ok\":true}");
  ASSERT_TRUE(events.wait_for("event: marker\ndata: null\n\n"));
  EXPECT_EQ(events.text().find("mode-changed"), std::string::npos);
  EXPECT_EQ(get(serve, "/__test/tray"),
            "200 {\"tooltip\":\"Tandrel \xE2\x80\x94 Personal\",\"picture\":\"personal\"}");
  // The run still ends with status 0 on closing standard input, and the failed tray toggle is in
  // its log.
  serve.close_stdin();
  EXPECT_EQ(serve.wait_exit(std::chrono::seconds(60)), 0);
  EXPECT_NE(slurp(machine.path() / "serve.err").find("tray toggle failed"), std::string::npos);
}

TEST(HarnessServe, ShellCallsGoThroughTheAllowList) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  // app.version is allowed and returns the program's version; process.exit is refused by name, and
  // an unknown command gets its own error.
  EXPECT_EQ(post(serve, "/__ipc/shell", R"({"call":"app.version"})"),
            "200 {\"ok\":true,\"value\":\"" + program_version() + "\"}");
  EXPECT_EQ(post(serve, "/__ipc/shell", R"({"call":"process.exit","args":{"code":0}})"),
            "200 {\"ok\":false,\"error\":\"shell call `process.exit` is not allowed\"}");
  EXPECT_EQ(post(serve, "/__ipc/invoke", R"({"cmd":"nope"})"),
            "200 {\"ok\":false,\"error\":\"Command nope not found\"}");
  // A tray click without a state is refused with 400.
  EXPECT_EQ(post(serve, "/__test/tray", R"({"button":"left"})").substr(0, 3), "400");
}

// The updater's calls as the page makes them: the install runs off the main
// thread and its progress reaches the page as events on the stream.
TEST(HarnessServe, UpdaterProgressReachesThePageAsEvents) {
  HarnessMachine machine;
  TempDir keys;
  // A test TLS setup and a minisign key; the local HTTPS server serves a 300000-byte artifact and
  // a manifest pointing at it with its signature.
  const TestTls tls = make_test_tls(keys / "tls");
  const MinisignKey key = make_minisign_key(keys / "key");
  HttpTestServer server(tls);
  const std::string release(300000, 'N');
  write_file(keys / "artifact", release);
  const std::string newer = newer_release_version();
  // The text signed with the artifact names the newer version and the linux-x86_64 platform.
  const std::string minisig =
      minisign_sign(key, keys / "artifact", "tandrel " + newer + " linux-x86_64");
  server.on("GET", "/tandrel", reply(200, release));
  server.on("GET", "/latest.json",
            reply(200,
                  R"({"version":")" + newer +
                      R"(","notes":"Faster.","artifacts":{"linux-x86_64":{"url":)" +
                      json::quoted(server.url("/tandrel")) +
                      ",\"minisig\":" + json::quoted(minisig) + "}}}",
                  "application/json"));
  const fs::path target = machine.path() / "install/tandrel";
  // The install target starts with other content; it must hold the release at the end.
  write_file(target, "old program");

  ServeProcess serve(
      machine, {"--update-endpoint", server.url("/latest.json"), "--update-pubkey", key.setting,
                "--ca-file", tls.ca_file.string(), "--install-target", target.string()});
  EventStream events(serve);
  // updater.check answers with an offer whose rid is taken as the text between "rid":" and the
  // next quote.
  const std::string offer = post(serve, "/__ipc/shell", R"({"call":"updater.check"})");
  constexpr std::string_view kRid = R"("rid":")";
  const auto at = offer.find(kRid);
  ASSERT_TRUE(offer.starts_with("200 {\"ok\":true") && at != std::string::npos) << offer;
  const std::string rid =
      offer.substr(at + kRid.size(), offer.find('"', at + kRid.size()) - at - kRid.size());

  // The install call answers null at once; its progress comes only as events.
  EXPECT_EQ(post(serve, "/__ipc/shell",
                 R"({"call":"updater.download_and_install","args":{"rid":")" + rid + "\"}}"),
            "200 {\"ok\":true,\"value\":null}");
  constexpr std::string_view kPrefix =
      "event: shell://progress\ndata: {\"call\":\"updater.download_and_install\",\"event\":";
  ASSERT_TRUE(events.wait_for(std::string(kPrefix) + "\"Finished\",\"data\":null}\n\n"))
      << events.text();
  const std::string text = events.text();
  // The Started event must give the artifact's full length, 300000.
  const auto started =
      text.find(std::string(kPrefix) + "\"Started\",\"data\":{\"contentLength\":300000}}\n\n");
  ASSERT_NE(started, std::string::npos) << text;
  // Every chunk between the start and the end, adding up to the whole file.
  std::size_t received = 0;
  const std::string progress = std::string(kPrefix) + "\"Progress\",\"data\":{\"chunkLength\":";
  // Sums each Progress chunkLength from Started on; stoul stops at the closing brace. The sum must
  // equal 300000.
  for (auto p = text.find(progress, started); p != std::string::npos;
       p = text.find(progress, p + 1)) {
    received += std::stoul(text.substr(p + progress.size()));
  }
  EXPECT_EQ(received, release.size());
  // The target now holds the downloaded release.
  EXPECT_EQ(read_file(target), release);
}

TEST(HarnessServe, AutomationStateControls) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  // kEmpty is both the start and the state after each bad post: each of these bodies gets 400 and
  // changes nothing.
  constexpr const char* kEmpty = R"(200 {"snoozed_until":null,"pending":null,"previous":null})";
  EXPECT_EQ(get(serve, "/__test/intelligence"), kEmpty);
  // An empty object, a value that is no mode, a number, an array and text that is no JSON.
  for (const char* body : {"{}", R"({"pending":"play"})", R"({"pending":1})", "[]", "nope"}) {
    EXPECT_EQ(post(serve, "/__test/intelligence", body).substr(0, 3), "400") << body;
  }
  EXPECT_EQ(get(serve, "/__test/intelligence"), kEmpty);

  // A tick clears the pending suggestion, and clearing by hand works too.
  EXPECT_EQ(post(serve, "/__test/intelligence", R"({"pending":"personal"})"), "200 {\"ok\":true}");
  EXPECT_EQ(get(serve, "/__test/intelligence"),
            R"(200 {"snoozed_until":null,"pending":"personal","previous":null})");
  EXPECT_EQ(post(serve, "/__test/intelligence-tick", "{}"), "200 {\"ok\":true}");
  EXPECT_EQ(get(serve, "/__test/intelligence"), kEmpty);
  EXPECT_EQ(post(serve, "/__test/intelligence", R"({"pending":"work"})"), "200 {\"ok\":true}");
  EXPECT_EQ(post(serve, "/__test/intelligence", R"({"pending":null})"), "200 {\"ok\":true}");
  EXPECT_EQ(get(serve, "/__test/intelligence"), kEmpty);

  // The page's snooze reaches the same state: pending moves to previous.
  EXPECT_EQ(post(serve, "/__test/intelligence", R"({"pending":"work"})"), "200 {\"ok\":true}");
  // before and after bracket the call, so a 60-minute snooze must end between before + 3600 and
  // after + 3600.
  const auto before = static_cast<long long>(std::time(nullptr));
  EXPECT_EQ(post(serve, "/__ipc/invoke", R"({"cmd":"snooze_suggestion","args":{"minutes":60}})"),
            "200 {\"ok\":true,\"value\":null}");
  const auto after = static_cast<long long>(std::time(nullptr));
  const std::string state = get(serve, "/__test/intelligence");
  constexpr std::string_view kPrefix = R"(200 {"snoozed_until":)";
  ASSERT_TRUE(state.starts_with(kPrefix)) << state;
  // stoll stops at the comma after the number.
  const long long until = std::stoll(state.substr(kPrefix.size()));
  EXPECT_GE(until, before + 3600) << state;
  EXPECT_LE(until, after + 3600) << state;
  EXPECT_TRUE(state.ends_with(R"(,"pending":null,"previous":"work"})")) << state;
  // With nothing pending, a tick leaves the snoozed state exactly as it was.
  EXPECT_EQ(post(serve, "/__test/intelligence-tick", "{}"), "200 {\"ok\":true}");
  EXPECT_EQ(get(serve, "/__test/intelligence"), state);
}

TEST(HarnessServe, QuitFromTheMenuEndsTheRun) {
  HarnessMachine machine;
  ServeProcess serve(machine);
  EXPECT_EQ(post(serve, "/__test/tray", R"({"menu":"quit"})"), "200 {\"ok\":true}");
  EXPECT_EQ(serve.wait_exit(std::chrono::seconds(60)), 0);
}

TEST(HarnessServe, ShellVerbAndSetupVerb) {
  HarnessMachine machine;
  // The shell verb runs without serve: an allowed call prints its result and exits 0, a refused
  // one prints the error and exits 1.
  auto version = machine.harness({"shell", "app.version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "{\"ok\":true,\"value\":\"" + program_version() + "\"}\n");
  auto refused = machine.harness({"shell", "autostart.enable"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out,
            "{\"ok\":false,\"error\":\"shell call `autostart.enable` is not allowed\"}\n");

  // setup writes the autostart entry under HOME and records autostart_seeded as 1.
  auto setup = machine.harness({"setup"});
  EXPECT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  EXPECT_TRUE(fs::exists(machine.home() / ".config/autostart/tandrel.desktop"));
  EXPECT_EQ(machine.sql("SELECT value FROM app_meta WHERE key='autostart_seeded'").out, "1\n");
}

TEST(HarnessServe, SetupVerbPrintsTheFatalText) {
  HarnessMachine machine;
  // A file where the data directory goes makes setup exit 1 and print only the system's error
  // text.
  write_file(machine.data(), "a file where the data folder goes");
  auto setup = machine.harness({"setup"});
  EXPECT_EQ(setup.exit_code, 1);
  EXPECT_EQ(setup.out, "Not a directory\n");
}

// The store as the harness leaves it: closed, so that its file copied alone
// is whole and holds what was written (no write-ahead log, or an empty one).
void expect_store_closed(HarnessMachine& machine) {
  const fs::path db = machine.data() / "tandrel.db";
  const fs::path wal = db.string() + "-wal";
  // A write-ahead log that is absent or empty means every write is in the main file.
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal) << " bytes";
  const fs::path alone = machine.path() / "copied-alone";
  fs::remove_all(alone);
  fs::create_directories(alone);
  // Only the main file is copied; checked alone, it must pass the integrity check and hold both
  // profile rows.
  fs::copy_file(db, alone / "tandrel.db");
  const auto ask = [&](const std::string& query) {
    return run_program("sqlite3", {(alone / "tandrel.db").string(), query}, {"PATH=/usr/bin:/bin"},
                       machine.path() / "runs")
        .out;
  };
  EXPECT_EQ(ask("PRAGMA integrity_check"), "ok\n");
  EXPECT_EQ(ask("SELECT mode FROM profiles ORDER BY mode"), "personal\nwork\n");
}

TEST(HarnessStoreClosing, EveryVerbClosesTheStore) {
  // Each verb on a fresh machine, pull-tick included on a device with no portal.
  const std::vector<std::vector<std::string>> verbs = {
      {"setup"}, {"call", "get_status"}, {"switch", "work"}, {"pull-tick"}};
  for (const auto& verb : verbs) {
    SCOPED_TRACE(verb.front());
    HarnessMachine machine;
    auto run = machine.harness(verb);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    expect_store_closed(machine);
  }
}

// A name for traces and the action that ends one serve process.
struct ServeEnd {
  const char* name;
  std::function<void(ServeProcess&)> end;
};

// Every way serve ends, also while the pull waits on a portal that accepts
// the request and never answers: the run ends promptly (well within the
// request's own time limit), with status 0, the store closed, and the stored
// pull status still the last real outcome.
TEST(HarnessStoreClosing, EveryEndOfServeClosesTheStoreEvenDuringAStalledPull) {
  // Closing standard input, three signals, the test quit call and the menu's Quit.
  const std::vector<ServeEnd> ends = {
      {"standard input closes", [](ServeProcess& s) { s.close_stdin(); }},
      {"SIGTERM", [](ServeProcess& s) { kill(s.pid(), SIGTERM); }},
      {"SIGINT", [](ServeProcess& s) { kill(s.pid(), SIGINT); }},
      {"SIGHUP", [](ServeProcess& s) { kill(s.pid(), SIGHUP); }},
      {"the test quit call", [](ServeProcess& s) { (void)post(s, "/__test/quit", "{}"); }},
      {"the menu's Quit",
       [](ServeProcess& s) { (void)post(s, "/__test/tray", R"({"menu":"quit"})"); }},
  };
  // Each way of ending is run without and then with a stalled pull.
  for (const bool stalled : {false, true}) {
    for (const auto& end : ends) {
      SCOPED_TRACE(std::string(end.name) + (stalled ? ", during a stalled pull" : ""));
      HarnessMachine machine;
      ASSERT_EQ(machine.harness({"setup"}).exit_code, 0);
      FakePortal portal;
      // The portal accepts the fetch and sends no header for an hour.
      PortalAnswer silent;
      silent.header_delay = std::chrono::hours(1);
      portal.serve_config(silent);
      if (stalled) {
        // Enrols by writing app_meta directly, with a prior outcome: pull_status 'ok: Before' at
        // pull_at 1.
        const auto enrolled =
            machine.sql("INSERT OR REPLACE INTO app_meta VALUES('portal_url', '" + portal.url() +
                        "'); INSERT OR REPLACE INTO app_meta VALUES('org_id', 'acme');"
                        "INSERT OR REPLACE INTO app_meta VALUES('pull_status', 'ok: Before');"
                        "INSERT OR REPLACE INTO app_meta VALUES('pull_at', '1');");
        ASSERT_EQ(enrolled.exit_code, 0) << enrolled.err;
      }
      // Pull delay 0, so the pull starts at once.
      ServeProcess serve(machine, {}, Stdin::Pipe, {"--pull-delay-ms", "0"});
      if (stalled) {
        // Waiting for the request puts the pull in flight when the end comes.
        ASSERT_TRUE(portal.wait_for_requests(1, std::chrono::seconds(30)));
      }
      end.end(serve);
      // The pull's request would give up after 15 s on its own.
      EXPECT_EQ(serve.wait_exit(std::chrono::seconds(8)), 0);
      expect_store_closed(machine);
      if (stalled) {
        // ORDER BY key DESC puts pull_status first; the stall's end must leave the earlier outcome
        // untouched.
        EXPECT_EQ(machine
                      .sql("SELECT value FROM app_meta WHERE key IN ('pull_status', 'pull_at')"
                           " ORDER BY key DESC")
                      .out,
                  "ok: Before\n1\n");
      }
    }
  }
}

// Signals while a switch waits on a tool that hangs (here the appearance
// tool, for 4 s of its 30 s limit). A single one lets the switch finish and
// then ends as Quit does; a second one ends the run at once, since the
// first cannot be acted on while the switch holds the main thread.
TEST(HarnessStoreClosing, SignalsDuringASwitchWhoseToolHangs) {
  using Clock = std::chrono::steady_clock;
  // How long the fake appearance tool sleeps on each call.
  constexpr auto kHang = std::chrono::milliseconds(4000);
  struct Case {
    const char* name;
    std::vector<int> signals;
    int exit_code;  // -1: ended by the last signal
  };
  const std::vector<Case> cases = {
      {"SIGTERM twice", {SIGTERM, SIGTERM}, -1},
      {"SIGINT twice", {SIGINT, SIGINT}, -1},
      {"SIGTERM once", {SIGTERM}, 0},
      {"SIGHUP once", {SIGHUP}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessMachine machine;
    ASSERT_EQ(machine.harness({"setup"}).exit_code, 0);
    // A dark appearance for work makes the switch call the appearance tool.
    ASSERT_EQ(machine
                  .sql("UPDATE profiles SET config = '{\"theme\":{\"appearance\":\"dark\"}}'"
                       " WHERE mode = 'work'")
                  .exit_code,
              0);
    machine.fakes().answer("osascript", {.sleep = kHang});
    ServeProcess serve(machine);
    // The page's switch runs on its own thread, since the post blocks until the switch answers.
    std::thread page([&] {
      (void)post(serve, "/__ipc/invoke", R"({"cmd":"switch_mode","args":{"mode":"work"}})");
    });
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms, up to 30 s, for the tool's first recorded call, so the signals land while
    // it hangs.
    while (machine.fakes().calls("osascript").empty() && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(machine.fakes().calls("osascript").empty()) << "the switch never ran the tool";
    const auto hang_began = Clock::now();
    // Signals are 300 ms apart.
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_EQ(kill(serve.pid(), c.signals[i]), 0);
    }
    const auto last_signal = Clock::now();
    const int exit_code = serve.wait_exit(std::chrono::seconds(20));
    const auto ended = Clock::now();
    page.join();
    // wait_exit gives -1 for a run ended by a signal.
    EXPECT_EQ(exit_code, c.exit_code);
    if (c.exit_code == -1) {
      // A second signal must end the run within a second of itself.
      EXPECT_LT(ended - last_signal, std::chrono::seconds(1));
    } else {
      // Not before the switch it waited for had its answer, and then closed.
      EXPECT_GE(ended - hang_began, kHang - std::chrono::milliseconds(500));
      // The single-signal run closed the store and kept the finished switch to work.
      expect_store_closed(machine);
      EXPECT_EQ(machine.sql("SELECT value FROM app_meta WHERE key = 'current_mode'").out, "work\n");
    }
  }
}

}  // namespace
}  // namespace tandrel::test
