#pragma once

// The whole storage contract: the Store and every repository it hands out.

#include "store/accounts_repos.hpp"
#include "store/catalog_repos.hpp"
#include "store/errors.hpp"
#include "store/extension_data.hpp"
#include "store/extension_repos.hpp"
#include "store/fields_repos.hpp"
#include "store/sales_repos.hpp"
#include "store/stock_repo.hpp"
#include "store/store.hpp"
