#pragma once
// A self-signed certificate for 127.0.0.1 and its key, made with OpenSSL at
// a bench's start (the benches' clients do not check it), in the key kinds
// the portal's benches compare.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tandrel::bench {

enum class CertificateKey { ec_p256, rsa_2048, rsa_4096 };

inline const char* key_name(CertificateKey kind) {
  switch (kind) {
    case CertificateKey::ec_p256:
      return "ec_p256";
    case CertificateKey::rsa_2048:
      return "rsa_2048";
    case CertificateKey::rsa_4096:
      return "rsa_4096";
  }
  return "?";
}

struct CertificateFiles {
  std::string cert;
  std::string key;
};

// Writes DIR/NAME-cert.pem and DIR/NAME-key.pem (NAME: the key kind's).
inline CertificateFiles write_self_signed_certificate(const std::filesystem::path& dir,
                                                      CertificateKey kind) {
  EVP_PKEY* key = kind == CertificateKey::ec_p256    ? EVP_EC_gen("P-256")
                  : kind == CertificateKey::rsa_2048 ? EVP_RSA_gen(2048)
                                                     : EVP_RSA_gen(4096);
  X509* cert = X509_new();
  if (!key || !cert) std::abort();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (X509_sign(cert, key, EVP_sha256()) == 0) std::abort();
  const std::string stem = (dir / key_name(kind)).string();
  CertificateFiles files{stem + "-cert.pem", stem + "-key.pem"};
  std::FILE* out = std::fopen(files.cert.c_str(), "w");
  if (!out || PEM_write_X509(out, cert) != 1) std::abort();
  std::fclose(out);
  out = std::fopen(files.key.c_str(), "w");
  if (!out || PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    std::abort();
  }
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace tandrel::bench
