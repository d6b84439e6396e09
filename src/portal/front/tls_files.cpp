#include "portal/front/tls_files.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

namespace tandrel::portal {
namespace {

// Whether the text of a file holds a PEM block of this kind ("CERTIFICATE",
// "PRIVATE KEY"), to tell a swapped pair of files from a broken one.
bool holds_pem(const std::string& path, const std::string& kind) {
  std::ifstream in(path);
  std::string line;
  for (int i = 0; i < 10000 && std::getline(in, line); ++i) {
    if (line.starts_with("-----BEGIN ") && line.find(kind + "-----") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<void> use_tls_files(SSL_CTX* ctx, const TlsFiles& files) {
  for (const auto& [path, what] :
       {std::pair{&files.cert_chain, "certificate"}, std::pair{&files.private_key, "key"}}) {
    std::ifstream in(*path);
    if (!in) {
      return fail(TandrelError::io(std::string("cannot read the TLS ") + what + " " + *path + ": " +
                                   std::strerror(errno)));
    }
  }
  const std::string pair =
      "cannot use the TLS certificate " + files.cert_chain + " and key " + files.private_key + ": ";
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(ctx, files.cert_chain.c_str()) != 1) {
    // Only once loading failed: one file holding both the certificate and
    // its key may well be given as both.
    const bool swapped =
        holds_pem(files.cert_chain, "PRIVATE KEY") && holds_pem(files.private_key, "CERTIFICATE");
    if (swapped) {
      ERR_clear_error();
      return fail(TandrelError::other(pair + "they look swapped (--tls-cert, --tls-key)"));
    }
    return fail(TandrelError::other(pair + files.cert_chain + " holds no PEM certificate (" +
                                    tls_error_text() + ")"));
  }
  const std::string mismatch =
      pair + "the key " + files.private_key + " does not belong to the certificate";
  if (SSL_CTX_use_PrivateKey_file(ctx, files.private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // OpenSSL checks the key against the certificate as it loads it.
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    const std::string why = tls_error_text();
    if (reason == X509_R_KEY_VALUES_MISMATCH || reason == X509_R_KEY_TYPE_MISMATCH) {
      return fail(TandrelError::other(mismatch));
    }
    return fail(
        TandrelError::other(pair + files.private_key + " holds no PEM private key (" + why + ")"));
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return fail(TandrelError::other(mismatch));
  }
  return {};
}

std::string tls_error_text() {
  char text[256] = "unknown TLS error";
  if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace tandrel::portal
