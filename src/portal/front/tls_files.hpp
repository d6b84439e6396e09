#pragma once
// Loading the portal's certificate and key, with errors an administrator
// can act on: the file at fault is named, and a swapped pair is told apart
// from a broken file.

#include <openssl/ssl.h>

#include <string>

#include "core/error.hpp"

namespace tandrel::portal {

struct TlsFiles {
  std::string cert_chain;   // PEM, the server certificate first
  std::string private_key;  // PEM
};

// OpenSSL's oldest queued error as text (then the queue is cleared).
std::string tls_error_text();

// The certificate and key into `ctx`, or an error naming the file at fault.
Result<void> use_tls_files(SSL_CTX* ctx, const TlsFiles& files);

}  // namespace tandrel::portal
