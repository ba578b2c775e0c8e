/*
 * Supplies the process-wide settings and builds the shell's vault handles from them.
 */
#include "signin_config.hpp"

#include <memory>
#include <tavro/config/settings.hpp>

namespace tavro::signin {

const shared_signin::SigninConfig& signin_config() {
  // Initialized before `config`, whose initializer dereferences it; both live until process exit,
  // so references handed out stay good that long.
  static const std::unique_ptr<shared_signin::CredentialStore> store = shared_signin::secret_service_store();
  static const shared_signin::SigninConfig config{
      .platform_origin = config::settings().platform_origin,
      .extra_ca_file = config::settings().extra_ca_file,
      .store = *store,
  };
  return config;
}

shared_signin::SharedVault shell_vault(std::filesystem::path dir) {
  return shared_signin::make_shared_vault(signin_config(), std::move(dir));
}

}  // namespace tavro::signin
