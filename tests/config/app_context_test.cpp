/*
 * Checks the application context built from the embedded assets, along with the version parser.
 * The context is built once for the suite, and the fixture's tests read it through a const
 * reference, so none of them depends on another's changes. They pin exact values, so a deliberate
 * change to the product's configuration, icon or placeholder page has to be made here too. The
 * parser test stands apart from the fixture and runs from a table.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <string>
#include <tavro/config/app_context.hpp>
#include <tavro/webview/global_script.hpp>

namespace tavro::config {
namespace {

// `size` goes in as the buffer's capacity and comes out as the decoded length. A page that decodes
// to more than 64 KiB would fail as well, and come back as the same marker text.
std::string unbrotli(const std::vector<std::uint8_t>& compressed) {
  std::string out(64 * 1024, '\0');
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return "<not brotli>";
  out.resize(size);
  return out;
}

class AppContextTest : public testing::Test {
 protected:
  // gtest runs this before the suite's first test and the teardown after its last; context() is
  // valid only in between.
  static void SetUpTestSuite() { s_context = new webview::AppContext(build_app_context(app_assets())); }
  static void TearDownTestSuite() { delete s_context; }
  static const webview::AppContext& context() { return *s_context; }
  static inline webview::AppContext* s_context = nullptr;
};

TEST_F(AppContextTest, Identity) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Tavro-robotics");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "io.tavro.desktop.robotics");
  EXPECT_FALSE(config.publisher);
  EXPECT_TRUE(config.global_script);
  EXPECT_FALSE(config.content_security_policy);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"}));
}

TEST_F(AppContextTest, PackageInformation) {
  const auto& info = context().package_info;
  EXPECT_EQ(info.name, "Tavro-robotics");
  EXPECT_EQ(info.version, (webview::SemVer{.major = 1, .minor = 0, .patch = 0, .pre = "", .build = ""}));
  EXPECT_EQ(info.authors, "Tavro");
  EXPECT_EQ(info.description, "Tavro desktop standalone \u2014 robotics");
  EXPECT_EQ(info.package_name, "tavro_robotics");
}

TEST_F(AppContextTest, OnlyThePlaceholderPage) {
  const auto& assets = context().assets;
  // Fatal on purpose: with another number of assets the checks below would not describe the whole
  // set.
  ASSERT_EQ(assets.size(), 1u);
  const auto& page = assets.at("/index.html");
  EXPECT_EQ(page.mime_type, "text/html");
  auto html = unbrotli(page.brotli);
  EXPECT_TRUE(html.starts_with("<!doctype html>")) << html;
  EXPECT_NE(html.find("<!--"), std::string::npos);
  EXPECT_NE(html.find("<html><body></body></html>"), std::string::npos);
  // The tags are left open so that one with attributes, such as `<script src=...>`, is found too.
  for (const char* absent : {"<script", "<style", "<title"}) EXPECT_EQ(html.find(absent), std::string::npos);
}

TEST_F(AppContextTest, WindowIconIsTheRobotHead) {
  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 16);
  EXPECT_EQ(icon.height, 16);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  int transparent = 0;
  // Four bytes per pixel, 16 * 16 * 4 = 1024, with alpha at offsets 3, 7, 11 and so on. Of the 256
  // pixels, 132 must be fully transparent, which leaves 124 drawn; colours are not compared.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) transparent += icon.rgba[i] == 0;
  EXPECT_EQ(transparent, 132);
}

TEST_F(AppContextTest, GlobalScriptIsTheLayersInterface) {
  ASSERT_EQ(context().global_scripts.size(), 1u);
  EXPECT_EQ(context().global_scripts[0], webview::global_interface_script());
}

TEST(SemVer, Parse) {
  struct Case {
    const char* text;
    bool ok;
    webview::SemVer version;
  };
  // Accepted forms come first. In `1.2.3+b-1` the hyphen follows the plus, so it belongs to the
  // build part and the pre-release stays empty. The rejected ones cover a wrong number of parts, a
  // leading zero, empty identifiers and a non-digit.
  const Case cases[] = {
      {"1.0.0", true, {1, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.2.3-rc.1+build.5", true, {1, 2, 3, "rc.1", "build.5"}},
      {"1.2.3+b-1", true, {1, 2, 3, "", "b-1"}},
      {"1.0", false, {}},
      {"1.0.0.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.a.0", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_semver(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // Reads the result only when there is one; a wrong accept or reject has already been reported
    // above.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.version) << c.text;
    }
  }
}

}  // namespace
}  // namespace tavro::config
