/*
 * Checks decode_relay_base64 against fixed pairs, against an encoder written out in the test, and
 * against texts it must refuse. Between them the tests cover all byte values, the padding forms
 * and characters outside the standard alphabet.
 */
#include "src/webview/channel_payload.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavro::webview {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RelayBase64, DecodesWhatTheRelayWrites) {
  const struct {
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"", {}},
      {"AA==", {0}},
      {"AAE=", {0, 1}},
      {"AAEC", {0, 1, 2}},
      {"/+7d", {0xff, 0xee, 0xdd}},
      {"aGVsbG8gd29ybGQ=", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
  };
  for (const auto& c : cases) {
    auto got = decode_relay_base64(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
}

TEST(RelayBase64, EveryByteValueInEveryPositionRoundTrips) {
  // 256 values at offsets 0, 1 and 2 of a group, encoded here the plain way.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The lead bytes shift the 256 values through the three places of a group. They also vary the
  // tail: 256, 257 and 258 bytes leave 1, 2 and 0 over.
  for (std::size_t lead = 0; lead < 3; ++lead) {
    Bytes bytes(lead, 0x5a);
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v));
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      std::uint32_t v = bytes[i] << 16;
      if (n > 1) v |= bytes[i + 1] << 8;
      if (n > 2) v |= bytes[i + 2];
      // n bytes give n + 1 characters, then padding: a single byte 0 gives "AA" and "==".
      for (std::size_t k = 0; k < 4; ++k) text += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    EXPECT_EQ(decode_relay_base64(text), bytes) << lead;
  }
}

TEST(RelayBase64, RefusesWhatTheRelayNeverWrites) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL in the last text, which a plain C string would end at.
  for (auto text : {"A"sv, "AA="sv, "AAAAA"sv, "===="sv, "A==="sv, "AA=A"sv, "AA==AAAA"sv, "AA AA"sv,
                    "AA\nA"sv, "AAA-"sv, "AAA_"sv, "AAA\x80"sv, "AA\0A"sv}) {
    EXPECT_FALSE(decode_relay_base64(text)) << text;
  }
}

}  // namespace
}  // namespace tavro::webview
