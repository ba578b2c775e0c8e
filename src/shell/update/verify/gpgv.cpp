// OpenPGP signatures through gpgv. gpgv's exit status alone is not a verdict:
// it is 0 for a good signature by an expired or revoked key too, so the
// status lines decide, and the signing key must be the pinned primary key.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "pieces.hpp"

namespace tavro::shell::verify {
namespace {

// Runs gpgv on a detached signature and turns its output into a verdict. gpgv_verify writes the
// signature to a scratch file, feeds the signed bytes through standard input and collects the
// status lines from standard output. judge_gpgv then decides from those lines and the exit status
// together, without touching any file, so it can be called on its own with recorded output.
constexpr std::string_view kGpgv = "/usr/bin/gpgv";
constexpr std::string_view kStatusPrefix = "[GNUPG:] ";

// Runs of spaces give no empty words: "a  b" yields "a" and "b". The views point into the line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    auto space = line.find(' ');
    if (space != 0) words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return words;
}

bool same_fingerprint(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Collects flags over all lines first and judges at the end, so the order of the lines does not
// matter. One bad or foreign signature spoils the result even beside a good one by the pinned key.
std::expected<void, std::string> judge_gpgv(int exit_status, std::string_view status,
                                            std::string_view pinned_fingerprint) {
  bool good = false;
  bool valid_by_pin = false;
  bool valid_by_other = false;
  bool no_public_key = false;
  bool broken = false;
  while (!status.empty()) {
    auto end = status.find('\n');
    std::string_view line = status.substr(0, end);
    status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
    if (!line.starts_with(kStatusPrefix)) continue;
    auto words = words_of(line.substr(kStatusPrefix.size()));
    if (words.empty()) continue;
    std::string_view keyword = words[0];
    if (keyword == "GOODSIG") {
      good = true;
    } else if (keyword == "VALIDSIG") {
      // VALIDSIG <fpr> <date> <created> <expires> <version> <reserved> <algo> <hash> <class> <primary fpr>
      if (words.size() >= 11)
        (same_fingerprint(words[10], pinned_fingerprint) ? valid_by_pin : valid_by_other) = true;
    } else if (keyword == "NO_PUBKEY") {
      no_public_key = true;
    } else if (keyword == "BADSIG" || keyword == "ERRSIG" || keyword == "EXPSIG" || keyword == "EXPKEYSIG" ||
               keyword == "REVKEYSIG") {
      broken = true;
    }
  }
  // Tested before broken: gpgv reports a missing key with ERRSIG as well as NO_PUBKEY, and that
  // should read as foreign, not invalid.
  if (no_public_key || valid_by_other) return refuse(kForeign);
  if (broken || exit_status != 0 || !good || !valid_by_pin) return refuse(kInvalid);
  return {};
}

std::expected<void, std::string> gpgv_verify(const config::PublisherIdentity& publisher,
                                             std::string_view signature, const InputSource& input) {
  auto scratch = ScratchDir::create();
  if (!scratch) return std::unexpected(scratch.error());
  const std::filesystem::path signature_file = scratch->path() / "signature";
  {
    std::ofstream out(signature_file, std::ios::binary);
    out.write(signature.data(), static_cast<std::streamsize>(signature.size()));
    if (!out.flush()) return refuse(kUnavailable);
  }
  if (publisher.openpgp_fingerprint.empty() || publisher.openpgp_keyring_file.empty() ||
      ::access(publisher.openpgp_keyring_file.c_str(), R_OK) != 0)
    return refuse(kUnavailable);
  // An empty home: no configuration, no other keys, nothing remembered.
  std::filesystem::path home = scratch->path() / "gnupg";
  if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) return refuse(kUnavailable);
  auto keyring = std::filesystem::absolute(publisher.openpgp_keyring_file);
  // Status lines go to descriptor 1 so that they land in run->output. The "--" ends the options,
  // and the final "-" makes gpgv read the signed data from standard input.
  auto run = run_tool(std::string(kGpgv),
                      {"--homedir", home.string(), "--keyring", keyring.string(), "--status-fd", "1", "--",
                       std::filesystem::absolute(signature_file).string(), "-"},
                      scratch->path(), input);
  if (!run) return std::unexpected(run.error());
  return judge_gpgv(run->exit_status, run->output, publisher.openpgp_fingerprint);
}

}  // namespace tavro::shell::verify
