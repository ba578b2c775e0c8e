// Runs every entry of the web-platform-tests URL data (urltestdata.json)
// through the parser and reports each entry that differs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tavro/url/url.hpp>

namespace {

using tavro::url::Url;

// Entries that cannot pass with the system's ICU, keyed by input and base.
// Each line says why. Empty: every entry passes with ICU 72.
const std::set<std::pair<std::string, std::string>> expected_failures = {};

std::filesystem::path conformance_file() {
  return std::filesystem::path(TAVRO_SOURCE_DIR) / "tests/url/data/urltestdata.json";
}

std::string field(const nlohmann::json& entry, const char* name) {
  return entry.contains(name) && entry[name].is_string() ? entry[name].get<std::string>() : std::string();
}

// Compares one entry; returns "" when it passes, else what differed.
std::string check_entry(const nlohmann::json& entry) {
  const std::string input = entry["input"].get<std::string>();
  const bool has_base = entry.contains("base") && entry["base"].is_string();
  std::expected<Url, tavro::url::ParseError> result =
      has_base ? Url::parse(input, std::string_view(entry["base"].get<std::string>())) : Url::parse(input);
  const bool expect_failure = entry.value("failure", false);
  if (expect_failure) return result ? "parsed as " + result->href() + ", expected failure" : "";
  if (!result) return "failed (" + result.error().reason + "), expected " + field(entry, "href");

  const Url& url = *result;
  std::ostringstream diff;
  const auto compare = [&](const char* name, const std::string& actual) {
    if (!entry.contains(name)) return;
    const std::string expected = field(entry, name);
    if (actual != expected) diff << name << ": got \"" << actual << "\" want \"" << expected << "\"; ";
  };
  compare("href", url.href());
  compare("protocol", url.protocol());
  compare("username", url.username());
  compare("password", url.password());
  compare("host", url.host_with_port());
  compare("hostname", url.hostname());
  compare("port", url.port());
  compare("pathname", url.pathname());
  compare("search", url.search());
  compare("hash", url.hash());
  compare("origin", url.origin());
  // The serialisation must parse back to itself.
  const auto again = Url::parse(url.href());
  if (!again || again->href() != url.href()) diff << "href does not parse back to itself; ";
  return diff.str();
}

TEST(UrlConformance, EveryEntryOfUrlTestData) {
  const auto path = conformance_file();
  std::ifstream file(path);
  ASSERT_TRUE(file) << "missing conformance data: " << path;
  const auto data = nlohmann::json::parse(file, nullptr, false);
  ASSERT_FALSE(data.is_discarded()) << "unreadable conformance data: " << path;
  ASSERT_TRUE(data.is_array());

  int total = 0, passed = 0, known = 0;
  std::ostringstream failures;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments
    ++total;
    const std::string base =
        entry.contains("base") && entry["base"].is_string() ? entry["base"].get<std::string>() : "";
    const bool listed = expected_failures.contains({entry["input"].get<std::string>(), base});
    const std::string problem = check_entry(entry);
    if (problem.empty()) {
      ++passed;
      if (listed) failures << "listed as an expected failure but passes: " << entry.dump() << "\n";
    } else if (listed) {
      ++known;
    } else {
      failures << "input " << nlohmann::json(entry["input"]).dump() << " base "
               << (base.empty() ? "none" : nlohmann::json(base).dump()) << ": " << problem << "\n";
    }
  }
  std::cout << "urltestdata.json: " << passed << " of " << total << " entries pass";
  if (known != 0) std::cout << " (" << known << " expected failures)";
  std::cout << "\n";
  EXPECT_GT(total, 800);
  EXPECT_EQ(failures.str(), "");
}

}  // namespace
