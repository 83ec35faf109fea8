/*
 * Builds a certificate chain in a folder by running the openssl program three times. The first run
 * makes a self-signed authority. The second makes the server key and its signing request. The
 * third has the authority sign that request, using server extensions written to a file beforehand.
 */
#include "tests/support/testca.h"

#include <vector>

#include "tests/support/testutil.h"

namespace testutil {

namespace {

// Each openssl run gets up to a minute; past that, RunProcess kills it.
constexpr int kOpensslMillis = 60000;

// openssl's output goes to stdout.txt and stderr.txt in folder, with standard input closed. The
// error names the subcommand and the exit code, which is kTimedOut when the process did not start
// or ran too long.
bool RunOpenssl(const std::string &folder, const std::vector<std::string> &args, std::string *error) {
  const ProcessResult result = RunProcess("/usr/bin/openssl", args, folder, kOpensslMillis, true);
  if (result.exitCode == 0) return true;
  *error = "openssl " + args.front() + " failed (" + std::to_string(result.exitCode) + "): " + result.err;
  return false;
}

}  // namespace

bool MakeTestCertificates(const std::string &folder, TestCertificates *certificates, std::string *error) {
  const std::string caKey = folder + "/ca.key";
  const std::string csr = folder + "/server.csr";
  const std::string extensions = folder + "/server.ext";
  certificates->caFile = folder + "/ca.pem";
  certificates->certificateFile = folder + "/server.pem";
  certificates->keyFile = folder + "/server.key";
  // Only the signing step reads this file (through -extfile), so it must exist before the three
  // runs.
  if (!WriteFile(extensions,
                 "basicConstraints=critical,CA:FALSE\n"
                 "keyUsage=critical,digitalSignature\n"
                 "extendedKeyUsage=serverAuth\n"
                 "subjectAltName=IP:127.0.0.1,IP:::1\n")) {
    *error = "cannot write " + extensions;
    return false;
  }
  // A P-256 key, written unencrypted (-nodes), for both the authority and the server request.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  // The authority is valid for two days and may only sign certificates (keyCertSign).
  ca.insert(ca.end(), {"-keyout", caKey, "-out", certificates->caFile, "-days", "2", "-subj", "/CN=Brannock Test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  request.insert(request.end(), {"-keyout", certificates->keyFile, "-out", csr, "-subj", "/CN=Brannock Test Server"});
  // -CAcreateserial leaves a serial file beside the authority's certificate in folder.
  const std::vector<std::string> sign = {"x509", "-req", "-in", csr, "-CA", certificates->caFile, "-CAkey", caKey,
                                         "-CAcreateserial", "-out", certificates->certificateFile, "-days", "2",
                                         "-extfile", extensions};
  // Each run reads a file the one before wrote, so the order matters; && stops at the first
  // failure and leaves its message in error.
  return RunOpenssl(folder, ca, error) && RunOpenssl(folder, request, error) && RunOpenssl(folder, sign, error);
}

}  // namespace testutil
