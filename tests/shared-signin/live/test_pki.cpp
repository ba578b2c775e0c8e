/*
 * Creates a short-lived CA and a server certificate with the openssl command-line tool, in a new
 * temporary directory. The first test_pki() call does the work, later calls return the same paths,
 * and the directory is deleted at exit.
 */
#include "test_pki.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tavro::shared_signin::testing_live {
namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

TestPki make_pki() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavro-pki-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the real path from here on.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  TestPki pki{pattern, pattern + "/ca.pem", pattern + "/server.pem", pattern + "/server.key"};
  const std::string d = pki.dir.string();
  {
    // The inner scope closes the file, and so flushes it, before openssl reads it.
    std::ofstream ext(d + "/server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage="
           "serverAuth\n";
  }
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "/CN=tavro-test-ca"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " -keyout " +
      d + "/ca.key -out " + d + "/ca.pem");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " + d +
      "/server.key -out " + d + "/server.csr");
  // Needs the CA pair and the signing request from the two commands above.
  run("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
      "/ca.key -CAcreateserial -extfile " + d + "/server.ext -out " + d + "/server.pem");
  return pki;
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = [] {
    TestPki made = make_pki();
    // Static because an atexit handler cannot capture.
    static const std::filesystem::path remove_at_exit = made.dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(remove_at_exit, ignored);
    });
    return made;
  }();
  return pki;
}

}  // namespace tavro::shared_signin::testing_live
