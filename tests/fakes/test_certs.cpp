/*
 * Creates a P-256 certificate authority in memory and signs server certificates with it, giving
 * out PEM text. A certificate gets its key, names, dates and serial first, then its extensions,
 * and is signed last, because the signature covers everything set before it. Checked OpenSSL calls
 * throw when they fail, and the smart pointers then free what was already made.
 */
#include "fakes/test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace murlowen::testing {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Pkey make_key() {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names the certificates that a value may draw on: "hash" for the subject key
  // identifier is computed from the public key of `cert`, so that key must be set beforehand.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext appends a copy, so the extension made here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting the validity an hour in the past tolerates a clock that runs slightly behind; it ends
  // seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Without an issuer the certificate names itself, which is how the authority's own certificate
  // is made.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The data pointer leads into the BIO's buffer, which has no terminating zero to rely on, so the
  // text is copied by length while the BIO is alive.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  return bio_text(bio.get());
}

std::string key_to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM");
  return bio_text(bio.get());
}

}  // namespace

// Defined here so that the header needs no OpenSSL types; the destructor is defaulted below this
// point because unique_ptr needs the complete type.
struct TestCertificateAuthority::Keys {
  Pkey key;
  Cert cert;
  // Serial 1 belongs to the authority itself. Being mutable lets the const issue() advance it, and
  // being atomic keeps two calls from drawing the same number.
  mutable std::atomic<long> next_serial{2};
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
  keys_->key = make_key();
  keys_->cert = make_cert(keys_->key.get(), "Murlowen Test CA", nullptr, 1);
  X509* ca = keys_->cert.get();
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, keys_->key.get(), EVP_sha256()) > 0, "CA signature");
  cert_pem_ = cert_to_pem(ca);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

ServerIdentity TestCertificateAuthority::issue(const std::vector<std::string>& alt_names) const {
  Pkey key = make_key();
  std::string sans;
  for (const auto& n : alt_names) sans += (sans.empty() ? "" : ",") + n;
  Cert cert = make_cert(key.get(), "fake speech service", keys_->cert.get(),
                        keys_->next_serial.fetch_add(1));
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  // With no names the extension is left out altogether.
  if (!sans.empty()) add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, sans);
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "server signature");
  return {cert_to_pem(cert.get()), key_to_pem(key.get())};
}

}  // namespace murlowen::testing
