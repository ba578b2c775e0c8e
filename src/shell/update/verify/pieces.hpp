// Pieces of verify_installer: the tool runner and the per-kind checks.
// Threads: any; nothing here keeps state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tavro/config/settings.hpp>
#include <tavro/expected.hpp>
#include <tavro/shell/process.hpp>
#include <utility>
#include <vector>

namespace tavro::shell::verify {

inline constexpr std::string_view kNotSigned = "installer not signed";
inline constexpr std::string_view kInvalid = "installer signature invalid";
inline constexpr std::string_view kForeign = "installer not from the publisher";
inline constexpr std::string_view kDamaged = "installer damaged";
inline constexpr std::string_view kUnavailable = "signature check unavailable";

inline std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// A private scratch folder (0700) in the system's temporary folder, removed
// with everything in it when it goes.
class ScratchDir {
 public:
  static std::expected<ScratchDir, std::string> create();
  ScratchDir(ScratchDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return m_path; }

 private:
  explicit ScratchDir(std::filesystem::path path) : m_path(std::move(path)) {}
  std::filesystem::path m_path;
};

// The bytes as lower-case hex, two digits a byte: how digests and pins are written.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// A whole file mapped copy-on-write: readable and writable in memory, the
// file itself never changes. Empty for an empty file. A file that is not
// regular is "installer damaged".
class MappedFile {
 public:
  static std::expected<MappedFile, std::string> map(int fd);
  MappedFile(MappedFile&& other) noexcept
      : m_base(std::exchange(other.m_base, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::span<std::uint8_t> bytes() const { return {m_base, m_base ? m_size : 0}; }

 private:
  MappedFile() = default;
  std::uint8_t* m_base = nullptr;
  std::size_t m_size = 0;
};

// Bytes for a tool's standard input, as the process runner takes them.
using shell::InputSource;

struct ToolResult {
  int exit_status = -1;  // -1 when it ended by a signal or was stopped
  std::string output;    // standard output, at most a few MiB
};

// Runs a tool by absolute path, without a shell, with only PATH, LC_ALL=C and
// HOME/TMPDIR set to `home`. Standard error is discarded. A missing tool is
// "signature check unavailable". `file_fd`, when set, is the tool's
// descriptor 3, which it reads as kToolFile.
inline constexpr std::string_view kToolFile = "/dev/fd/3";
std::expected<ToolResult, std::string> run_tool(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& home, const InputSource& input,
                                                int file_fd = -1);

// The verdict of gpgv's status lines for a signature that must be a good,
// current one by the pinned primary key.
std::expected<void, std::string> judge_gpgv(int exit_status, std::string_view status,
                                            std::string_view pinned_fingerprint);

// Verifies the detached OpenPGP signature `signature` over the bytes of
// `input` with gpgv against the publisher's keyring, in a scratch folder of
// its own.
std::expected<void, std::string> gpgv_verify(const config::PublisherIdentity& publisher,
                                             std::string_view signature, const InputSource& input);

// The per-kind checks of the open file `fd`, read only through it.
std::expected<void, std::string> verify_authenticode(int fd, const config::PublisherIdentity& publisher);
std::expected<void, std::string> verify_deb(int fd, const config::PublisherIdentity& publisher);
std::expected<void, std::string> verify_appimage(int fd, const config::PublisherIdentity& publisher);

// Authenticode: `der` is the PKCS#7 SignedData that osslsigncode extracts. It
// must hold exactly one signature, nesting none, whose signer certificate is
// one of `pins` (lower-case hex SHA-256 of the DER); gives that pin.
std::expected<std::string, std::string> single_signature_pin(std::span<const std::uint8_t> der,
                                                             const std::vector<std::string>& pins);

// .deb: the ar members must be debian-binary, control.tar*, data.tar*,
// _gpgorigin, in that order. Gives the origin signature (_gpgorigin's bytes).
std::expected<std::string, std::string> read_deb_origin_signature(
    std::span<const std::uint8_t> archive_bytes);
// The bytes the origin signature covers: the first three members, in order.
// The archive bytes must outlive the source.
InputSource deb_signed_data(std::span<const std::uint8_t> archive_bytes);

// AppImage: the hex SHA-256 of the image with .sha256_sig and .sig_key read
// as zeros, and the signature text stored in .sha256_sig (NULs stripped).
struct AppImageSignature {
  std::string digest_hex;
  std::string signature;
};
std::expected<AppImageSignature, std::string> read_appimage_signature(std::span<std::uint8_t> image);

}  // namespace tavro::shell::verify
