// Everything of the shared sign-in library in one include.
#pragma once

#include <tavro/shared_signin/credential_store.hpp>
#include <tavro/shared_signin/handoff.hpp>
#include <tavro/shared_signin/http.hpp>
#include <tavro/shared_signin/log.hpp>
#include <tavro/shared_signin/record.hpp>
#include <tavro/shared_signin/text.hpp>
#include <tavro/shared_signin/vault.hpp>
#include <tavro/shared_signin/vault_dir.hpp>
