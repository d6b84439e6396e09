/*
 * Builds a throwaway CA and a server certificate signed by it, running openssl three times: a
 * self-signed P-256 CA, then a server key with a signing request, then the CA's signature carrying
 * the extensions file.
 */
#include "test_tls.hpp"

#include <gtest/gtest.h>

#include "run_tool.hpp"
#include "temp_dir.hpp"

namespace tandrel::test {
namespace {

bool openssl(const std::vector<std::string>& args) {
  std::vector<std::string> full{"openssl"};
  full.insert(full.end(), args.begin(), args.end());
  const ToolRun run = run_tool(full);
  if (run.exit_code != 0) ADD_FAILURE() << "openssl " << args[0] << " failed: " << run.output;
  return run.exit_code == 0;
}

}  // namespace

TestTls make_test_tls(const std::filesystem::path& dir) {
  const auto ca_key = dir / "ca.key", ca = dir / "ca.pem";
  const auto key = dir / "server.key", csr = dir / "server.csr", cert = dir / "server.pem";
  const auto ext = dir / "server.ext";
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  // The && chain stops at the first step that fails, and that step has already added a test
  // failure.
  const bool ok =
      openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
               "-keyout", ca_key.string(), "-out", ca.string(), "-days", "2", "-subj",
               "/CN=Tandrel Test CA"}) &&
      openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
               key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"}) &&
      openssl({"x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", ca_key.string(),
               "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", ext.string()});
  if (!ok) return {};
  return {ca, cert, key};
}

}  // namespace tandrel::test
