/*
 * Checks which address the shell opens at start. The first argument after the program name is used
 * only if it is an https URL on the panel's host; otherwise the configured panel address is used.
 * The decision rests on the parsed URL, but the argument is returned exactly as it was typed.
 */
#include <gtest/gtest.h>

#include <string>
#include <tavro/config/settings.hpp>
#include <tavro/shell/start/startup.hpp>
#include <vector>

namespace tavro::shell {
namespace {

const std::string kPanel = "https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26";

// The table below relies on this: its accepted rows use the host of the configured address, so a
// build with another panel address fails here first.
TEST(StartAddress, PanelAddressIsTheTestOrigin) {
  EXPECT_EQ(config::panel_address(), kPanel);
}

TEST(StartAddress, FirstArgumentOnThePanelHostOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string start;
  };
  // Case, port, user name and surrounding spaces do not prevent a match and are not normalised
  // away in the result. The host must be equal as a whole, so a subdomain or a trailing dot is
  // refused. In the backslash row the URL parser treats "\" as "/", which makes evil.test the host
  // and the rest a path. The last two rows show that later arguments and the program name itself
  // are not considered.
  const Case cases[] = {
      {{"tavro-shell"}, kPanel},
      {{}, kPanel},
      {{"tavro-shell", "https://app.tavro.test/app/other?x=1#f"}, "https://app.tavro.test/app/other?x=1#f"},
      {{"tavro-shell", "HTTPS://APP.Tavro.TEST/Path"}, "HTTPS://APP.Tavro.TEST/Path"},
      {{"tavro-shell", "https://app.tavro.test:8443/x"}, "https://app.tavro.test:8443/x"},
      {{"tavro-shell", "https://user:pw@app.tavro.test/x"}, "https://user:pw@app.tavro.test/x"},
      {{"tavro-shell", "https://app.tavro.test"}, "https://app.tavro.test"},
      {{"tavro-shell", "  https://app.tavro.test/x  "}, "  https://app.tavro.test/x  "},  // the parser trims
      {{"tavro-shell", "https://app.tavro.test/a\"b\\c"}, "https://app.tavro.test/a\"b\\c"},
      {{"tavro-shell", "https://app%2Etavro.test/"},
       "https://app%2Etavro.test/"},  // the same host once parsed
      {{"tavro-shell", "http://app.tavro.test/app/robotics"}, kPanel},
      {{"tavro-shell", "https://other.tavro.test/"}, kPanel},
      {{"tavro-shell", "https://sub.app.tavro.test/"}, kPanel},
      {{"tavro-shell", "https://app.tavro.test./"}, kPanel},
      {{"tavro-shell", "https://evil.test/?app.tavro.test"}, kPanel},
      {{"tavro-shell", "https://evil.test\\@app.tavro.test/"}, kPanel},
      {{"tavro-shell", "wss://app.tavro.test/"}, kPanel},
      {{"tavro-shell", "--verbose"}, kPanel},
      {{"tavro-shell", "/home/user/file.html"}, kPanel},
      {{"tavro-shell", "https://"}, kPanel},
      {{"tavro-shell", ""}, kPanel},
      {{"tavro-shell", "https://app.tavro.test/\xff"}, kPanel},  // not UTF-8
      {{"tavro-shell", "--x", "https://app.tavro.test/second"}, kPanel},
      {{"https://app.tavro.test/zero"}, kPanel},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets keep empty arguments and outer spaces visible in a failure message.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(choose_start_address(c.args), c.start) << shown;
  }
}

}  // namespace
}  // namespace tavro::shell
