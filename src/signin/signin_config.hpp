// The shared sign-in library as this shell uses it: the platform origin and
// trust of the built-in settings, the Secret Service as the credential store.
// Any thread.
#pragma once

#include <filesystem>
#include <tavro/shared_signin/vault.hpp>

namespace tavro::signin {

// Built on first use and never changed.
const shared_signin::SigninConfig& signin_config();

// A vault handle for one operation, as every vault user of the shell builds it.
shared_signin::SharedVault shell_vault(std::filesystem::path dir);

}  // namespace tavro::signin
