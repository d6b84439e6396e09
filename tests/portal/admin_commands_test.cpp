// The administrator's commands as they are run: a key, document or
// database that is not a regular file is refused at once (a FIFO never
// holds them), a `serve` that fails leaves nothing behind, and
// `evidence --device` tells a key that is not one from a device without
// reports.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "portal/portal_db.hpp"
#include "signed_evidence.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using ::tandrel::test::run_tool;
using ::tandrel::test::TempDir;
using ::tandrel::test::ToolRun;
using ::tandrel::test::write_file;

ToolRun portal(std::vector<std::string> args) {
  const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
  args.insert(args.begin(), (fs::path(build_dir ? build_dir : ".") / "tandrel-portal").string());
  // A command that waits on a FIFO is killed here and fails the test
  // instead of hanging it.
  return run_tool(args, std::chrono::seconds(30));
}

void make_fifo(const fs::path& file) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

TEST(AdminCommands, WhatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  make_fifo(fifo);
  write_file(dir / "config.json", R"({"version":1})");
  write_file(dir / "seed", std::string(64, 'a') + "\n");
  make_fifo(dir / "key-dir" / "org-signing.seed");
  const fs::path data = dir / "data";
  make_fifo(data / "portal.db");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"sign", "--key", fifo.string(), (dir / "config.json").string()},
       "cannot read " + fifo.string() + ": not a regular file"},
      {{"sign", "--key", (dir / "seed").string(), fifo.string()},
       "cannot read " + fifo.string() + ": not a regular file"},
      {{"keygen", (dir / "key-dir").string()},
       (dir / "key-dir" / "org-signing.seed").string() + " is not a regular file"},
      {{"serve", "--data", data.string(), "--listen", "127.0.0.1:0"},
       (data / "portal.db").string() + ": not a regular file"},
      {{"devices", data.string()}, (data / "portal.db").string() + ": not a regular file"},
      {{"evidence", data.string()}, (data / "portal.db").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    const ToolRun run = portal(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[0] << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args[0] << ": " << run.output;
  }
  EXPECT_EQ(::tandrel::test::names_in(data), std::vector<std::string>{"portal.db"});
}

TEST(AdminCommands, AServeThatFailsCreatesNothing) {
  TempDir dir;
  // A port taken by someone else.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  const fs::path missing = (dir / "missing.pem").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--tls-cert", missing.string()},
      {"--tls-key", missing.string()},
      {"--tls-cert", missing.string(), "--tls-key", missing.string()},
      {"--listen", in_use},
      {"--listen", "nowhere"},
      {"--max-storage-mb", "0"},
      {"--max-storage-mb", "ten"},
      {"--connections-per-address", "many"},
      {"--connections-per-address", "-1"},
  };
  const fs::path data = dir / "new" / "data";
  for (const auto& extra : cases) {
    std::vector<std::string> args = {"serve", "--data", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (extra[0] != "--listen") args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    const ToolRun run = portal(args);
    EXPECT_NE(run.exit_code, 0) << extra[0] << " " << extra[1] << ": " << run.output;
    EXPECT_FALSE(fs::exists(dir / "new")) << extra[0] << " " << extra[1];
    fs::remove_all(dir / "new");
  }
  ::close(taken);
}

TEST(AdminCommands, EvidenceForOneDeviceTakesOnlyADeviceKey) {
  TempDir dir;
  const test::DeviceKey a(1), b(2), unknown(3);
  {
    auto db = PortalDb::open(dir.path());
    ASSERT_TRUE(db) << db.error().message();
    int n = 0;
    for (const auto* key : {&a, &a, &b}) {
      EvidenceRow row;
      row.received_at = "t";
      row.remote = "10.0.0.1";
      row.pubkey = key->pubkey();
      row.org_id = "acme";
      row.enrolment_id = "td_" + key->pubkey().substr(0, 4);
      row.payload = R"({"enrolment_id":"td","org_id":"acme"})";
      row.signature = "sig" + std::to_string(++n);
      ASSERT_EQ((*db)->record_evidence(row).value(), Stored::added);
    }
  }
  struct Case {
    std::string device;
    int exit_code;
    std::string says;
  };
  const std::string a_key = a.pubkey();
  const std::vector<Case> cases = {
      {"garbage", 2, "--device wants a device key"},
      {a_key.substr(0, 43), 2, "--device wants a device key"},
      {std::string(64, 'a'), 2, "--device wants a device key"},
      {"\x1b[2J", 2, "got \\u{1b}[2J"},
      {unknown.pubkey(), 0,
       "No evidence from device " + unknown.pubkey() +
           "; 3 report(s) from 2 device(s) are stored.\n"},
      {a_key, 0, "Evidence #2, received t from 10.0.0.1"},
  };
  for (const auto& c : cases) {
    const ToolRun run = portal({"evidence", dir.path().string(), "--device", c.device});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.device << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.device << ": " << run.output;
    EXPECT_EQ(run.output.find("Evidence #3"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace tandrel::portal
