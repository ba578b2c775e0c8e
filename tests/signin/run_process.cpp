/*
 * Starts a program with GLib, waits for its end and collects both output streams and the exit
 * code, applying the environment changes to a copy of this process's environment.
 */
#include "run_process.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <tavro/handle.hpp>

namespace tavro::signin::testing {

namespace {
using Strv = UniquePtr<g_strfreev>;
}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env_changes) {
  Strv env(g_get_environ());
  for (const auto& [name, value] : env_changes) {
    // The GLib setters take over the array and may return a different one, so ownership is let go
    // before the call and taken up again after it.
    gchar** raw = env.release();
    raw = value == kUnset ? g_environ_unsetenv(raw, name.c_str())
                          : g_environ_setenv(raw, name.c_str(), value.c_str(), TRUE);
    env.reset(raw);
  }
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);

  GCharPtr out;
  GCharPtr err;
  GErrorPtr error;
  int status = 0;
  ProcessResult result;
  if (!g_spawn_sync(nullptr, args.data(), env.get(), G_SPAWN_DEFAULT, nullptr, nullptr, out.out(), err.out(),
                    &status, error.out())) {
    result.err = error ? error.get()->message : "spawn failed";
    return result;
  }
  result.out = out ? out.get() : "";
  result.err = err ? err.get() : "";
  // A child ended by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace tavro::signin::testing
