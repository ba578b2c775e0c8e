// Runs the signature tools through the shell's process runner: by absolute
// path only, fixed arguments, a minimal environment, the input fed while the
// output is read, a time limit and a cap on what is kept of the output.
#include <glib.h>
#include <unistd.h>

#include <tavro/shell/process.hpp>

#include "pieces.hpp"

namespace tavro::shell::verify {
namespace {

constexpr std::size_t kMaxOutput = 4u << 20;
constexpr auto kToolTimeout = std::chrono::minutes(5);

}  // namespace

std::expected<ScratchDir, std::string> ScratchDir::create() {
  std::string pattern = (std::filesystem::path(g_get_tmp_dir()) / "tavro-verify-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return refuse(kUnavailable);
  return ScratchDir(std::filesystem::path(pattern));
}

ScratchDir::~ScratchDir() {
  if (m_path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::expected<ToolResult, std::string> run_tool(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& home, const InputSource& input,
                                                int file_fd) {
  if (program.empty() || program.front() != '/' || ::access(program.c_str(), X_OK) != 0)
    return refuse(kUnavailable);
  const ProcessSpec spec{
      .program = program,
      .args = args,
      .stdin_mode = Stream::Pipe,
      .stdout_mode = Stream::Pipe,
      .stderr_mode = Stream::Null,
      .environment =
          Environment{
              {"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"HOME", home.string()}, {"TMPDIR", home.string()}},
      .file_fd = file_fd,
      .input = input,
      .output_limit = kMaxOutput,
      .time_limit = kToolTimeout,
  };
  auto ran = run_and_wait(spec);
  if (!ran) return refuse(kUnavailable);
  if (ran->input_error) return std::unexpected(std::move(*ran->input_error));
  return ToolResult{.exit_status = ran->exit_status, .output = std::move(ran->stdout_bytes)};
}

}  // namespace tavro::shell::verify
