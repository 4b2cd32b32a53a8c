/*
 * Builds the pieces of one start by hand. The handle is made in the initialiser list from the
 * shell member, which is declared before it and so already exists. The options get an in-memory
 * token store and no background thread.
 */
#include "app/testing/manual_start.hpp"

#include "service/testing/memory_token_store.hpp"

namespace velmarix::app::testing {

namespace {

AppConfig config_for(std::string api_base, std::string web_base) {
  AppConfig config;
  config.api_base = std::move(api_base);
  config.web_base = std::move(web_base);
  return config;
}

}  // namespace

ManualStart::ManualStart(std::string api_base, std::string web_base, std::filesystem::path state_dir)
    : app(std::make_unique<AppHandle>(shell, config_for(std::move(api_base), std::move(web_base)))) {
  options.state_dir = std::move(state_dir);
  options.token_store = std::make_shared<service::testing::MemoryTokenStore>();
  options.start_background = false;
}

}  // namespace velmarix::app::testing
