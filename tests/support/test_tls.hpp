#pragma once
// A certificate authority of the test's own, made with openssl, and a
// server certificate it signed for 127.0.0.1 and localhost, for loopback
// HTTPS servers. Clients trust it through the CA file only.

#include <filesystem>

namespace tandrel::test {

struct TestTls {
  std::filesystem::path ca_file;      // the CA certificate (PEM)
  std::filesystem::path server_cert;  // PEM
  std::filesystem::path server_key;   // PEM, unencrypted
};

// Makes the files in dir; adds a test failure and returns empty paths when
// openssl fails.
TestTls make_test_tls(const std::filesystem::path& dir);

}  // namespace tandrel::test
