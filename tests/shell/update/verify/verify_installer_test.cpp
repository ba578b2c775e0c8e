// The installer check against real tools (osslsigncode, gpgv) and fixtures
// signed at test time with throw-away keys.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <tavro/handle.hpp>
#include <tavro/shell/update/verify.hpp>

#include "src/shell/update/verify/pieces.hpp"
#include "tests/shell/update/update_test_support.hpp"

namespace fs = std::filesystem;
using tavro::shell::verify_installer;
using tavro::test::fixture;
using tavro::test::test_publisher;
namespace verify = tavro::shell::verify;

namespace {

// One row for the parameterised check: a fixture file and the exact error text it must give. Both
// suites below share this type, so the Authenticode and OpenPGP files go through the same test
// body.
struct Verdict {
  std::string file;
  std::string error;  // empty: accepted
};

class VerifyFixture : public testing::TestWithParam<Verdict> {};

TEST_P(VerifyFixture, GivesItsVerdict) {
  const Verdict& v = GetParam();
  // Checked first, because a missing fixture would also be refused and could look like a wrong
  // verdict instead of a broken setup.
  ASSERT_TRUE(fs::exists(fixture(v.file))) << "fixture missing: " << v.file;
  auto result = verify_installer(fixture(v.file), test_publisher());
  if (v.error.empty()) {
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(result.has_value()) << v.file << ": " << result.error();
  } else {
    // This must be an ASSERT: reading error() on an accepted result in the next line would be
    // undefined behaviour.
    ASSERT_FALSE(result.has_value()) << v.file << " was accepted";
    EXPECT_EQ(result.error(), v.error) << v.file;
  }
}

// These texts are compared in full, so a change of wording in the verifier fails here as well as a
// change of verdict.
const std::string kNotSigned = "installer not signed";
const std::string kInvalid = "installer signature invalid";
const std::string kForeign = "installer not from the publisher";
const std::string kDamaged = "installer damaged";

// Each case comes as an exe and an msi with the same verdict, so a difference between the two
// formats shows up as a single failing row.
INSTANTIATE_TEST_SUITE_P(
    Authenticode, VerifyFixture,
    testing::Values(Verdict{"good-setup.exe", ""}, Verdict{"good-setup.msi", ""},
                    Verdict{"next-setup.exe", ""}, Verdict{"next-setup.msi", ""},
                    Verdict{"unsigned-setup.exe", kNotSigned}, Verdict{"unsigned-setup.msi", kNotSigned},
                    Verdict{"tampered-setup.exe", kInvalid}, Verdict{"tampered-setup.msi", kInvalid},
                    Verdict{"foreign-setup.exe", kForeign}, Verdict{"foreign-setup.msi", kForeign},
                    Verdict{"rogue-setup.exe", kForeign}, Verdict{"rogue-setup.msi", kForeign},
                    Verdict{"nested-setup.exe", kForeign}, Verdict{"nested-setup.msi", kForeign}));

// The expired deb reads as foreign here because the default test publisher does not pin its key;
// the test below pins it and gets another error. The reordered, extra and truncated cases exist
// for deb alone and expect damage, not a bad signature.
INSTANTIATE_TEST_SUITE_P(
    OpenPgp, VerifyFixture,
    testing::Values(Verdict{"good-setup.deb", ""}, Verdict{"good-setup.appimage", ""},
                    Verdict{"unsigned-setup.deb", kNotSigned}, Verdict{"unsigned-setup.appimage", kNotSigned},
                    Verdict{"tampered-setup.deb", kInvalid}, Verdict{"tampered-setup.appimage", kInvalid},
                    Verdict{"foreign-setup.deb", kForeign}, Verdict{"foreign-setup.appimage", kForeign},
                    Verdict{"expired-setup.deb", kForeign}, Verdict{"reordered-setup.deb", kDamaged},
                    Verdict{"extra-setup.deb", kDamaged}, Verdict{"truncated-setup.deb", kDamaged}));

// gpgv exits 0 for a good signature by a key that has since expired; the
// status lines must still refuse it.
TEST(VerifyInstaller, ExpiredKeyIsRefusedEvenWhenPinned) {
  // With the publisher from "expired/" the error turns from foreign to invalid. That shows the key
  // itself was recognised and that its expiry caused the refusal.
  for (const char* file : {"expired-setup.deb", "expired-setup.appimage"}) {
    auto result = verify_installer(fixture(file), test_publisher("expired/"));
    ASSERT_FALSE(result.has_value()) << file;
    EXPECT_EQ(result.error(), kInvalid) << file;
  }
}

TEST(VerifyInstaller, KindIsTakenFromTheNameAndMismatchesFail) {
  tavro::test::TempDir temp;
  // An upper-case extension must still select the exe check, so the same bytes pass under this
  // name.
  fs::copy_file(fixture("good-setup.exe"), temp.path() / "SETUP.EXE");
  EXPECT_TRUE(verify_installer(temp.path() / "SETUP.EXE", test_publisher()).has_value());
  // The bytes are a correctly signed exe, but the deb name decides which check runs. The result is
  // damaged, not unsigned, since the content does not fit that kind.
  fs::copy_file(fixture("good-setup.exe"), temp.path() / "setup.deb");
  EXPECT_EQ(verify_installer(temp.path() / "setup.deb", test_publisher()).error(), kDamaged);
  fs::copy_file(fixture("good-setup.deb"), temp.path() / "setup.appimage");
  EXPECT_EQ(verify_installer(temp.path() / "setup.appimage", test_publisher()).error(), kDamaged);
  // An empty exe counts as unsigned, not as damaged.
  tavro::test::write_file(temp.path() / "empty.exe", "");
  EXPECT_EQ(verify_installer(temp.path() / "empty.exe", test_publisher()).error(), kNotSigned);
}

TEST(VerifyInstaller, SymlinkedInstallerIsNotRead) {
  tavro::test::TempDir temp;
  // The link targets are fixtures that pass when named directly, so the refusal can come only from
  // the link.
  fs::create_symlink(fixture("good-setup.deb"), temp.path() / "setup.deb");
  fs::create_symlink(fixture("good-setup.appimage"), temp.path() / "setup.appimage");
  EXPECT_EQ(verify_installer(temp.path() / "setup.deb", test_publisher()).error(), kDamaged);
  EXPECT_EQ(verify_installer(temp.path() / "setup.appimage", test_publisher()).error(), kDamaged);
}

// Checked through a descriptor, the file is the one that was opened: what
// its name holds by the time the tools read does not count, either way.
TEST(VerifyInstaller, TheDescriptorIsCheckedNotTheName) {
  // Each pair gives the name used in the temporary directory and the extension that selects the
  // fixture to copy there.
  const std::pair<std::string, std::string> kinds[] = {
      {"setup.exe", "exe"}, {"setup.msi", "msi"}, {"setup.deb", "deb"}, {"setup.appimage", "appimage"}};
  tavro::test::TempDir temp;
  for (const auto& [name, ext] : kinds) {
    // Both directions matter: a good file must pass although its name now leads to a tampered one,
    // and a tampered file must fail although its name now leads to a good one.
    for (bool opened_good : {true, false}) {
      SCOPED_TRACE(name + (opened_good ? ": good opened" : ": tampered opened"));
      const fs::path path = temp.path() / name;
      // The previous round leaves its swapped file here, and copy_file without options fails when
      // the target exists.
      fs::remove(path);
      fs::copy_file(fixture((opened_good ? "good-setup." : "tampered-setup.") + ext), path);
      // Opened before the swap, so the descriptor stays tied to the first file whatever happens to
      // the name.
      tavro::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(fd);
      fs::copy_file(fixture((opened_good ? "tampered-setup." : "good-setup.") + ext), temp.path() / "swap");
      // A rename puts a different file under the name and leaves the opened one intact. Copying
      // over the path in place would change the opened file's own bytes, and the test would prove
      // nothing.
      fs::rename(temp.path() / "swap", path);
      auto result = verify_installer(fd.get(), path, test_publisher());
      if (opened_good) {
        EXPECT_TRUE(result.has_value()) << result.error();
      } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), kInvalid);
      }
    }
  }
}

TEST(VerifyInstaller, MissingIdentityOrToolFailsClosed) {
  // Each identity is complete except for one part, so the error can be traced to that part. The
  // fixtures are good ones, which rules out a refusal because of the file.
  auto no_keyring = test_publisher();
  no_keyring.openpgp_keyring_file = "/nonexistent/openpgp.gpg";
  auto no_pins = test_publisher();
  // An empty pin list must make the check unavailable; it must not mean that any signer will do.
  no_pins.leaf_sha256_pins.clear();
  const std::string kUnavailable = "signature check unavailable";
  EXPECT_EQ(verify_installer(fixture("good-setup.deb"), no_keyring).error(), kUnavailable);
  EXPECT_EQ(verify_installer(fixture("good-setup.appimage"), no_keyring).error(), kUnavailable);
  EXPECT_EQ(verify_installer(fixture("good-setup.exe"), no_pins).error(), kUnavailable);

  tavro::test::TempDir home;
  EXPECT_EQ(verify::run_tool("/nonexistent/gpgv", {}, home.path(), nullptr).error(), kUnavailable);
  // A bare tool name must fail even on a machine where gpgv is installed and could be found
  // through PATH.
  EXPECT_EQ(verify::run_tool("gpgv", {"--version"}, home.path(), nullptr).error(),
            kUnavailable);  // no PATH search
}

TEST(VerifyInstaller, TheBuiltInTestIdentityAcceptsTheFixtures) {
  // Without a publisher argument the built-in identity is used. The foreign file below shows that
  // this default still tells publishers apart.
  EXPECT_TRUE(verify_installer(fixture("good-setup.deb")).has_value());
  EXPECT_TRUE(verify_installer(fixture("good-setup.exe")).has_value());
  EXPECT_EQ(verify_installer(fixture("foreign-setup.appimage")).error(), kForeign);
}

// The tool runner: fixed arguments, minimal environment, input fed while
// output is read, and a tool that stops reading early does not hang it.
TEST(RunTool, FeedsInputAndKeepsTheEnvironmentMinimal) {
  tavro::test::TempDir home;
  ::setenv("TAVRO_SECRET_TEST_VAR", "leak", 1);
  // env prints the environment it was given, so its output shows exactly what a tool receives.
  auto env = verify::run_tool("/usr/bin/env", {}, home.path(), nullptr);
  ::unsetenv("TAVRO_SECRET_TEST_VAR");
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->exit_status, 0);
  // The whole text is compared, order included. A variable leaking from the parent, such as the
  // one set above, would add a line and fail.
  EXPECT_EQ(env->output, "PATH=/usr/bin:/bin\nLC_ALL=C\nHOME=" + home.path().string() +
                             "\nTMPDIR=" + home.path().string() + "\n");

  // 8 MiB through cat: more than any pipe buffer in both directions.
  std::string big(8u << 20, 'x');
  bool sent = false;
  // The source is called repeatedly for the next chunk, and an empty span means the end of input.
  // An error string is the other possible answer, which this source does not use.
  verify::InputSource input = [&]() -> std::expected<std::span<const char>, std::string> {
    // exchange returns the old value and sets the flag: the first call sees false and hands out
    // the big string, the second sees true and ends the input.
    if (std::exchange(sent, true)) return std::span<const char>();
    return std::span<const char>(big);
  };
  // wc prints just the byte count, so the output is "8388608" and a newline. One byte lost on the
  // way in would change it.
  auto cat = verify::run_tool("/usr/bin/wc", {"-c"}, home.path(), input);
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(cat->output, std::to_string(big.size()) + "\n");

  // The lambda captured the flag by reference. Without this reset the next tool would get an empty
  // input at once.
  sent = false;
  // head leaves after three bytes while nearly all of the 8 MiB is still unsent. The failed write
  // must not count as an error: the output and exit status 0 must still arrive.
  auto early = verify::run_tool("/usr/bin/head", {"-c", "3"}, home.path(), input);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->output, "xxx");
  EXPECT_EQ(early->exit_status, 0);
}

// One made-up gpgv run: its exit status, its status text and the expected verdict. No tool is
// started, so states that are hard to produce with real keys can be written down directly.
struct StatusCase {
  std::string name;
  int exit_status;
  std::string status;
  std::string error;  // empty: accepted
};

TEST(JudgeGpgv, OnlyAGoodCurrentSignatureByThePinnedKeyPasses) {
  const std::string pin = "AAAABBBBCCCCDDDDEEEEFFFF0000111122223333";
  const std::string sub = "9999888877776666555544443333222211110000";
  const std::string good = "[GNUPG:] GOODSIG 2222333344445555 Tavro\n";
  // Builds a VALIDSIG line whose last field is the primary key's fingerprint. The first field is
  // 1111 in every line, so the good case passes only if the last field is what gets compared with
  // the pin.
  auto valid = [](const std::string& primary) {
    return "[GNUPG:] VALIDSIG 1111 2020-01-01 1577836800 0 4 0 22 8 00 " + primary + "\n";
  };
  // Some rows fix an order of checks. A missing public key is foreign despite exit status 2, while
  // the same ERRSIG without NO_PUBKEY is invalid. One signature by the pin does not help when a
  // second one names another key. A short VALIDSIG holding the pin as its first field is invalid,
  // not a match.
  const StatusCase cases[] = {
      {"good", 0, good + valid(pin), ""},
      {"good, lower-case pin", 0, good + valid("aaaabbbbccccddddeeeeffff0000111122223333"), ""},
      {"nonzero exit", 2, good + valid(pin), kInvalid},
      {"no goodsig", 0, valid(pin), kInvalid},
      {"no validsig", 0, good, kInvalid},
      {"expired key", 0, "[GNUPG:] EXPKEYSIG 2222 Tavro\n" + good + valid(pin), kInvalid},
      {"revoked key", 0, "[GNUPG:] REVKEYSIG 2222 Tavro\n" + good + valid(pin), kInvalid},
      {"expired sig", 0, "[GNUPG:] EXPSIG 2222 Tavro\n" + good + valid(pin), kInvalid},
      {"bad sig", 1, "[GNUPG:] BADSIG 2222 Tavro\n", kInvalid},
      {"errsig", 2, "[GNUPG:] ERRSIG 2222 22 8 00 1577836800 9\n", kInvalid},
      {"other primary", 0, good + valid(sub), kForeign},
      {"pin and other", 0, good + valid(pin) + valid(sub), kForeign},
      {"no public key", 2, "[GNUPG:] NO_PUBKEY 2222\n[GNUPG:] ERRSIG 2222 22 8 00 1577836800 9\n", kForeign},
      {"short validsig", 0, good + "[GNUPG:] VALIDSIG " + pin + "\n", kInvalid},
      {"not a status line", 0, "GOODSIG x\n" + valid(pin), kInvalid},
      {"empty", 0, "", kInvalid},
  };
  for (const auto& c : cases) {
    auto verdict = verify::judge_gpgv(c.exit_status, c.status, pin);
    if (c.error.empty()) {
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error();
    } else {
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), c.error) << c.name;
    }
  }
}

}  // namespace

namespace {

// A minimal ELF64 image with a section-name table and the two AppImage
// sections at the given places, followed by `tail` bytes of 'x'.
std::vector<std::uint8_t> elf_with_sections(std::uint64_t sig_offset, std::uint64_t sig_size,
                                            std::uint64_t key_offset, std::uint64_t key_size,
                                            std::size_t tail) {
  // The section names sit at offsets 1, 11 and 23, which the section rows below use. With the
  // closing zero byte the table is 32 bytes long.
  static constexpr char kNames[] = "\0.shstrtab\0.sha256_sig\0.sig_key";
  // A 64-byte ELF header and four 64-byte section headers come first, so the names start at 320
  // and the tail at 352.
  const std::size_t names_at = 64 + 64 * 4;
  std::vector<std::uint8_t> image(names_at + sizeof kNames);
  // memcpy allows writes at any alignment. It writes in the machine's own byte order, which must
  // be little-endian to match the header below.
  auto put = [&](std::size_t at, auto value) { std::memcpy(image.data() + at, &value, sizeof value); };
  // The literal is split because E is a hex digit: joined, it would be read as part of the \x7f
  // escape.
  std::memcpy(image.data(),
              "\x7f"
              "ELF\x02\x01\x01",
              7);
  put(16, std::uint16_t{2});
  put(18, std::uint16_t{62});
  put(20, std::uint32_t{1});
  // The section table starts right after the header. The later fields give its entry size of 64,
  // its four entries, and entry 1 as the one holding the names.
  put(40, std::uint64_t{64});
  put(52, std::uint16_t{64});
  put(58, std::uint16_t{64});
  put(60, std::uint16_t{4});
  put(62, std::uint16_t{1});
  // Each row is name offset, type, file offset and size. The signature and key rows take the
  // caller's numbers unchecked, so a test can describe sections that lie outside the image.
  const std::uint64_t sections[4][4] = {{0, 0, 0, 0},
                                        {1, 3, names_at, sizeof kNames},
                                        {11, 1, sig_offset, sig_size},
                                        {23, 1, key_offset, key_size}};
  for (std::size_t i = 0; i < 4; ++i) {
    put(64 + 64 * i, static_cast<std::uint32_t>(sections[i][0]));
    put(64 + 64 * i + 4, static_cast<std::uint32_t>(sections[i][1]));
    put(64 + 64 * i + 24, sections[i][2]);
    put(64 + 64 * i + 32, sections[i][3]);
  }
  std::memcpy(image.data() + names_at, kNames, sizeof kNames);
  image.insert(image.end(), tail, 'x');
  return image;
}

struct SectionCase {
  std::string name;
  std::uint64_t sig_offset, sig_size, key_offset, key_size;
  std::string error;  // empty: a digest and a signature text come out
};

// The section table comes from the download: every placement must be checked
// before a byte is hashed.
TEST(AppImageSections, PlacementsAreCheckedBeforeHashing) {
  const std::size_t tail = 600;  // the image is 352 + 32 + 600 bytes
  // Placements are judged against the 952 bytes the builder makes from this tail. The huge size is
  // the subtle one: 400 plus 2^64 - 101 wraps to 299, so a plain check of offset plus size would
  // let it through. An empty key is accepted at the signature's first byte but refused at 450,
  // inside the range 400 to 500.
  const SectionCase cases[] = {
      {"empty key at the signature's start", 400, 100, 400, 0, ""},
      {"empty key inside the signature", 400, 100, 450, 0, kDamaged},
      {"key before the signature", 600, 100, 400, 10, ""},
      {"signature past the end", 900, 200, 400, 10, kDamaged},
      {"signature offset past the end", 5000, 1, 400, 10, kDamaged},
      {"huge size", 400, ~0ull - 100, 0, 0, kDamaged},
      {"overlapping", 400, 100, 450, 10, kDamaged},
      {"empty signature", 400, 0, 600, 10, kNotSigned},
      {"signature in the tail", 384 + 500, 50, 400, 10, ""},
  };
  for (const auto& c : cases) {
    auto image = elf_with_sections(c.sig_offset, c.sig_size, c.key_offset, c.key_size, tail);
    // The reader gets a writable span, so the image is built anew for each case and nothing
    // carries over.
    auto signature = verify::read_appimage_signature(std::span<std::uint8_t>(image.data(), image.size()));
    if (c.error.empty()) {
      ASSERT_TRUE(signature.has_value()) << c.name << ": " << signature.error();
      // 64 hex digits are the 32 bytes of a SHA-256 digest.
      EXPECT_EQ(signature->digest_hex.size(), 64u) << c.name;
    } else {
      ASSERT_FALSE(signature.has_value()) << c.name;
      EXPECT_EQ(signature.error(), c.error) << c.name;
    }
  }
}

}  // namespace
