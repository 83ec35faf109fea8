// Certificates for HTTPS tests, made at test time with the openssl program.
#pragma once

#include <string>

namespace testutil {

// PEM files of a certificate authority and of a server certificate it signed.
struct TestCertificates {
  std::string caFile;           // the authority's certificate: what a client trusts
  std::string certificateFile;  // the server's certificate, valid for the IP addresses 127.0.0.1 and ::1 only
  std::string keyFile;          // the server's key
};

// Makes the authority, the server key and the server certificate in folder. The certificate
// names no host name, so a client that asks for "localhost" finds the wrong name. False with
// openssl's output when a step fails.
bool MakeTestCertificates(const std::string &folder, TestCertificates *certificates, std::string *error);

}  // namespace testutil
