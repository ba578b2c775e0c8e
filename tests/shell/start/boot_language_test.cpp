/*
 * Follows the boot language from raw text to result: the last word of the output of reg is read as
 * a number, and the number is mapped to a language code. The registry keys to ask come from the
 * app config, one per candidate. The first tests check these steps alone. The FakeReg tests then
 * run read_boot_language as a whole against a shell script named reg, which must be installed and
 * given its values before the call, and whose log shows how many children were started and with
 * which arguments.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tavro/shell/start/boot_language.hpp>

namespace tavro::shell {
namespace {

namespace fs = std::filesystem;

TEST(BootLanguage, LastWordAsUnsignedNumber) {
  struct Case {
    std::string output;
    std::optional<std::uint32_t> number;
  };
  // Only the last word counts, so "10 65" gives 65. One leading plus is accepted, but no minus and
  // no hex prefix. 4294967295 is the largest 32-bit value; one more gives no number instead of
  // wrapping round to 0.
  const Case cases[] = {
      {"\r\nHKEY_CURRENT_USER\\Software\\tavro\\Tavro-robotics\r\n    Installer Language    REG_SZ    "
       "1065\r\n\r\n",
       1065},
      {"1033", 1033},
      {"+1065\n", 1065},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1065", std::nullopt},
      {"0x429", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1065", std::nullopt},
      {"10 65", 65},
      {"1065\u00A0\u2003", 1065},  // Unicode White_Space ends words too
      {"12\u00A034", 34},
      {"\xff"
       "1065",
       std::nullopt},  // broken UTF-8 stays inside the word
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"\u0661\u0660", std::nullopt},  // non-ASCII digits are not digits here
  };
  for (const auto& [output, number] : cases) EXPECT_EQ(installer_language_number(output), number) << output;
}

TEST(BootLanguage, PrimaryLanguageTable) {
  struct Case {
    std::uint32_t id;
    const char* code;
  };
  // The low ten bits of a Windows language id name the primary language and the bits above are
  // ignored: 2057 is 0x809 and 1033 is 0x409, and both leave 9, English. Likewise 0x10029 and 1065
  // (0x429) both leave 0x29. 65 is 0x41, which has no entry, so the code is empty.
  for (auto [id, code] : {Case{1065, "fa"}, Case{1033, "en"}, Case{2057, "en"}, Case{1025, "ar"},
                          Case{1031, ""}, Case{65, ""}, Case{0x10029, "fa"}})
    EXPECT_EQ(boot_language_code(id), code) << id;
}

// The product name is fixed because it is the last part of each registry key, and the fake's file
// names end in it.
webview::AppConfig config_with(std::optional<std::string> publisher, std::string identifier) {
  webview::AppConfig config;
  config.product_name = "Tavro-robotics";
  config.identifier = std::move(identifier);
  config.publisher = std::move(publisher);
  return config;
}

TEST(BootLanguage, Candidates) {
  using V = std::vector<std::string>;
  // The publisher, if set, comes first, followed by the second dot-separated segment of the
  // identifier. An empty segment, as in "io..x", is still a candidate; an identifier without a dot
  // adds none.
  EXPECT_EQ(boot_language_candidates(config_with(std::nullopt, "io.tavro.desktop.robotics")), V{"tavro"});
  EXPECT_EQ(boot_language_candidates(config_with("Acme", "io.tavro.desktop.robotics")), (V{"Acme", "tavro"}));
  EXPECT_EQ(boot_language_candidates(config_with(std::nullopt, "io..x")), V{""});
  EXPECT_EQ(boot_language_candidates(config_with(std::nullopt, "io.tavro")), V{"tavro"});
  EXPECT_EQ(boot_language_candidates(config_with(std::nullopt, "nodots")), V{});
}

// A fake `reg` first on PATH: it logs its arguments and prints the file named
// after the key (backslashes as '_'), the way the real one prints a value.
class FakeReg : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavro-fake-reg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    const char* path = std::getenv("PATH");
    m_old_path = path ? path : "";
    // The temporary folder comes first so that the fake wins, and the system folders stay for the
    // tools the script calls. Until install_reg runs, the folder holds no reg.
    setenv("PATH", (m_dir.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", m_old_path.c_str(), 1);
    fs::remove_all(m_dir);
  }
  // Each run logs its arguments, each followed by a bar, and then a newline, so one line of the
  // log is one child. The key is $2: HKCU\Software\tavro\Tavro-robotics becomes the file name
  // HKCU_Software_tavro_Tavro-robotics. If that file is missing, the script exits with 1, which
  // stands for a key that does not exist.
  void install_reg() {
    auto script = m_dir / "reg";
    std::ofstream(script)
        << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s|' \"$a\" >> '"
        << (m_dir / "calls").string()
        << "'; done\n"
           "echo >> '"
        << (m_dir / "calls").string()
        << "'\n"
           "f='"
        << m_dir.string()
        << "/'$(printf '%s' \"$2\" | tr '\\\\' '_')\n"
           "if [ -f \"$f\" ]; then cat \"$f\"; else echo 'ERROR: not found' >&2; exit 1; fi\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // The name has to equal what the script makes of the key, or the value is never found.
  void value(const std::string& candidate, const std::string& output) {
    std::ofstream(m_dir / ("HKCU_Software_" + candidate + "_Tavro-robotics")) << output;
  }
  // No log file gives an empty list, which is how a test sees that no child was started.
  std::vector<std::string> calls() const {
    std::ifstream in(m_dir / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The key line does not have to match the key asked for, since only the last word of the output
  // is used.
  static std::string reg_output(const std::string& data) {
    return "\r\nHKEY_CURRENT_USER\\Software\\x\\Tavro-robotics\r\n    Installer Language    REG_SZ    " +
           data + "\r\n\r\n";
  }
  fs::path m_dir;
  std::string m_old_path;
};

TEST_F(FakeReg, IdentifierSegmentKeyWithOneChild) {
  install_reg();
  value("tavro", reg_output("1065"));
  EXPECT_EQ(read_boot_language(config_with(std::nullopt, "io.tavro.desktop.robotics")), "fa");
  EXPECT_EQ(calls(),
            std::vector<std::string>{"query|HKCU\\Software\\tavro\\Tavro-robotics|/v|Installer Language|"});
}

TEST_F(FakeReg, PublisherKeyFirst) {
  struct Case {
    std::optional<std::string> publisher_value;
    std::optional<std::string> identifier_value;
    std::string language;
    std::size_t children;
  };
  // The child count shows where the search stopped. Output without a usable number moves on to the
  // next candidate, but a number without a language ends the search with the empty result. "10 65"
  // is such a case: it reads as 65, so the second key is not asked.
  const Case cases[] = {
      {reg_output("1025"), reg_output("1065"), "ar", 1},   // the publisher's key wins
      {std::nullopt, reg_output("2057"), "en", 2},         // missing key: next candidate
      {reg_output("0x429"), reg_output("1065"), "fa", 2},  // not decimal: next candidate
      {reg_output("-1065"), reg_output("1033"), "en", 2},
      {reg_output("1031"), reg_output("1065"), "", 1},  // German ends the search
      {reg_output("10 65"), reg_output("1065"), "", 1},
      {std::nullopt, std::nullopt, "", 2},
  };
  install_reg();
  for (const auto& c : cases) {
    // The log and both values are cleared for each row, or calls and answers of the row before
    // would be counted again.
    fs::remove(m_dir / "calls");
    fs::remove(m_dir / "HKCU_Software_Acme_Tavro-robotics");
    fs::remove(m_dir / "HKCU_Software_tavro_Tavro-robotics");
    if (c.publisher_value) value("Acme", *c.publisher_value);
    if (c.identifier_value) value("tavro", *c.identifier_value);
    EXPECT_EQ(read_boot_language(config_with("Acme", "io.tavro.desktop.robotics")), c.language);
    auto children = calls();
    // Stops here on a wrong count, so that the first entry read below is sure to exist.
    ASSERT_EQ(children.size(), c.children);
    EXPECT_EQ(children[0], "query|HKCU\\Software\\Acme\\Tavro-robotics|/v|Installer Language|");
  }
}

TEST_F(FakeReg, NoRegProgramGivesTheEmptyLanguage) {
  EXPECT_EQ(read_boot_language(config_with(std::nullopt, "io.tavro.desktop.robotics")), "");
}

TEST_F(FakeReg, IdentifierWithoutFullStopStartsNoChild) {
  install_reg();
  // A value is stored under the whole identifier, so a search that fell back to it would return
  // "fa" and fail the test.
  value("nodots", reg_output("1065"));
  EXPECT_EQ(read_boot_language(config_with(std::nullopt, "nodots")), "");
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace tavro::shell
