/*
 * Checks the offline page as text and as a running script, without a web view. The page's HTML is
 * built for a title, a retry address and an error code, then cut up with between() to compare its
 * visible pieces. The retry script is cut out the same way and run in a JavaScript engine against
 * small substitutes for the browser objects, so the addresses it navigates to can be compared
 * exactly. A separate table covers how GLib and WebKit errors become the status type used for
 * failed loads.
 */
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tavro/shell/start/offline_page.hpp>
#include <tavro/shell/start/window_title.hpp>
#include <vector>

#include "tests/shell/jsc_eval.hpp"

namespace tavro::shell {
namespace {

using testing_support::evaluate_script;

const std::string kPanel = "https://app.tavro.test/app/robotics?standalone=1&sv=1.0.0.26";

// Takes the text from the first `open` to the first `close` after it. A missing marker comes back
// as a "<missing ...>" string instead of throwing, so the comparison that fails also prints which
// marker was absent.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  auto start = text.find(open);
  if (start == std::string::npos) return "<missing " + open + ">";
  start += open.size();
  auto end = text.find(close, start);
  if (end == std::string::npos) return "<missing " + close + ">";
  return text.substr(start, end - start);
}

// Splits on U+0020 only, after decoding to code points, so that positions and last letters can be
// checked per character and not per byte. A zero-width non-joiner stays inside its word. Two
// spaces in a row would give an empty word, and empty text gives one empty word.
std::vector<std::u32string> words(const std::string& utf8) {
  glong length = 0;
  gunichar* chars = g_utf8_to_ucs4(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &length, nullptr);
  std::vector<std::u32string> out(1);
  for (glong i = 0; i < length; ++i) {
    if (chars[i] == U' ')
      out.emplace_back();
    else
      out.back() += static_cast<char32_t>(chars[i]);
  }
  // g_utf8_to_ucs4 allocates its result, so it is released here once the characters have been
  // copied into `out`.
  g_free(chars);
  return out;
}

TEST(OfflinePage, EscapeHtmlReplacesAmpersandFirst) {
  struct Case {
    const char* text;
    const char* html;
  };
  // The third row is text that already looks escaped: it must be escaped again, not recognised.
  // The order matters for the second row, because replacing "<" first gives "&lt;", and a later
  // "&" pass would turn that into "&amp;lt;".
  for (auto [text, html] :
       {Case{"Robotics & Reinforcement Learning", "Robotics &amp; Reinforcement Learning"},
        Case{"<a href=\"x\">'", "&lt;a href=&quot;x&quot;&gt;'"}, Case{"&lt;", "&amp;lt;"}, Case{"", ""}})
    EXPECT_EQ(escape_html(text), html);
}

TEST(OfflinePage, ShowsTitleLinesButtonAndErrorLine) {
  // The title goes in unescaped and appears twice, in <title> and <h1>, so both places are checked
  // for the escaped ampersand.
  auto html = offline_page_html(kEnglishTitle, kPanel, 12);
  EXPECT_TRUE(html.starts_with("<!doctype html>"));
  EXPECT_NE(html.find("<html lang=\"fa\" dir=\"rtl\">"), std::string::npos);
  EXPECT_EQ(between(html, "<title>", "</title>"), "Robotics &amp; Reinforcement Learning");
  EXPECT_EQ(between(html, "<h1>", "</h1>"), "Robotics &amp; Reinforcement Learning");
  EXPECT_EQ(between(html, "<small>", "</small>"), "\u06A9\u062F\u0650 \u062E\u0637\u0627 \u00B7 error 12");
  EXPECT_EQ(between(html, "<button id=\"r\">", "</button>"),
            "\u062F\u0648\u0628\u0627\u0631\u0647 \u0628\u06A9\u0648\u0634 \u00B7 Retry");
  // The ten seconds promised here are the 10000 ms period that the retry script test expects; the
  // text and the timer have to change together.
  EXPECT_EQ(
      between(html, "<p class=\"en\">", "</p>"),
      "The Tavro server cannot be reached. Check the internet connection \u2014 we retry every 10 seconds.");
  EXPECT_EQ(between(html, "<div style=\"font-size:44px\">", "</div>"), "\U0001F4E1");
  // Error codes are printed as signed numbers, so a negative one keeps its minus sign.
  EXPECT_NE(offline_page_html(kEnglishTitle, kPanel, -1).find("error -1</small>"), std::string::npos);

  // The Persian line, checked against its description: kasra closing words 2
  // and 6, the Arabic semicolon after word 10, a zero-width non-joiner after
  // the first two letters of the last word, Persian yeh and keheh only.
  auto persian = between(html, "<p>", "</p>");
  auto w = words(persian);
  // An assertion, not an expectation, because the lines below index up to w[15] and would read
  // past the end if there were fewer words.
  ASSERT_EQ(w.size(), 16u);
  EXPECT_EQ(w[1].back(), U'\u0650');
  EXPECT_EQ(w[5].back(), U'\u0650');
  EXPECT_EQ(w[9].back(), U'\u061B');
  EXPECT_EQ(w[15].substr(0, 3), U"\u0645\u06CC\u200C");
  EXPECT_EQ(w[15].back(), U'.');
  for (const auto& word : w) {
    EXPECT_EQ(word.find(U'\u064A'), std::u32string::npos);  // Arabic yeh
    EXPECT_EQ(word.find(U'\u0643'), std::u32string::npos);  // Arabic kaf
  }
  // The whole sentence is compared last; the checks above say which property broke when this long
  // literal differs.
  EXPECT_EQ(persian,
            "\u0628\u0647 \u06A9\u0627\u0631\u0633\u0627\u0632\u0650 \u062A\u0627\u0648\u0631\u0648 "
            "\u062F\u0633\u062A\u0631\u0633\u06CC \u0646\u06CC\u0633\u062A. "
            "\u067E\u06CC\u0648\u0646\u062F\u0650 \u0627\u06CC\u0646\u062A\u0631\u0646\u062A \u0631\u0627 "
            "\u0628\u0631\u0631\u0633\u06CC \u06A9\u0646\u06CC\u062F\u061B \u0647\u0631 \u062F\u0647 "
            "\u062B\u0627\u0646\u06CC\u0647 \u062E\u0648\u062F\u0645\u0627\u0646 "
            "\u062F\u0648\u0628\u0627\u0631\u0647 \u0645\u06CC\u200C\u06A9\u0648\u0634\u06CC\u0645.");
}

// Runs the page's script against a stand-in document and reports what it
// navigated to on a click and on the timer, and the timer's period.
std::string run_retry_script(const std::string& html) {
  // The first "</script" ends the element in a browser, so that is where the script ends.
  auto script = between(html, "<script>", "</script");
  // getElementById hands back the same object for the same id, so the handler that the script puts
  // on the button can be called later through els.r. setInterval only records its callback, which
  // lets the timer be fired by hand without waiting. The newline and semicolon after the script
  // keep a last line without a terminator from running into the calls that follow. The click comes
  // first and the timer second, giving two entries in `replaced`.
  std::string code =
      "var replaced=[],timers=[],els={};"
      "var location={replace:function(u){replaced.push(u);}};"
      "var document={getElementById:function(id){return els[id]=els[id]||{};}};"
      "function setInterval(f,ms){timers.push([f,ms]);}\n" +
      script +
      "\n;els.r.onclick();timers[0][0]();"
      "JSON.stringify({replaced:replaced,period:timers[0][1],timers:timers.length})";
  return evaluate_script(code);
}

TEST(OfflinePage, RetryScriptGoesToTheExactStartAddress) {
  // Each address after the first carries something that could break out of a string literal or a
  // script element: a quote, a backslash, a closing script tag, a comment opener, or a line
  // separator with non-ASCII characters. The plain panel address matters too, since its "&" would
  // come back as "&amp;" if it were HTML-escaped inside the script.
  const std::string addresses[] = {
      kPanel,
      "https://app.tavro.test/a\"b",
      "https://app.tavro.test/a\\b",
      "https://app.tavro.test/</script><script>location.replace('https://evil.test')</script>",
      "https://app.tavro.test/<!--x-->",
      "https://app.tavro.test/\u2028\u00A0e\u0301",
  };
  for (const auto& address : addresses) {
    auto html = offline_page_html(kPersianTitle, address, 7);
    auto literal = retry_literal(address);
    // With no angle brackets in the literal, the HTML parser cannot find "</script" or "<!--"
    // inside it, whatever the address holds.
    EXPECT_EQ(literal.find_first_of("<>"), std::string::npos) << literal;
    // Both the click and the timer must navigate to the address, hence the pair, and exactly one
    // timer may be started.
    auto expected = nlohmann::json{{"period", 10000}, {"replaced", {address, address}}, {"timers", 1}};
    auto got = run_retry_script(html);
    // Checked before parsing, since an exception report is not JSON and parse() would throw and
    // hide the message and the page.
    ASSERT_FALSE(got.starts_with("exception")) << got << "\n" << html;
    EXPECT_EQ(nlohmann::json::parse(got), expected) << address;
  }
}

TEST(OfflinePage, WebKitErrorsMapToWebViewStatus) {
  struct Case {
    GQuark domain;
    int code;
    WebErrorStatus status;
  };
  // A code has meaning only within its domain, so both are needed: "not found" is an unresolved
  // host from the resolver but Unknown from GIO, and "cancelled" maps differently for WebKit and
  // GIO. The last row has an unrelated domain and falls back to Unknown.
  const Case cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, WebErrorStatus::OperationCanceled},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, WebErrorStatus::Unknown},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       WebErrorStatus::OperationCanceled},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, WebErrorStatus::ConnectionAborted},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, WebErrorStatus::CannotConnect},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, WebErrorStatus::HostNameNotResolved},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, WebErrorStatus::ServerUnreachable},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, WebErrorStatus::Timeout},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, WebErrorStatus::ConnectionAborted},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, WebErrorStatus::Unknown},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, WebErrorStatus::HostNameNotResolved},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, WebErrorStatus::CertificateIsInvalid},
      {g_quark_from_static_string("other"), 1, WebErrorStatus::Unknown},
  };
  for (const auto& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(web_error_status(error), c.status) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  // A null error is accepted and also gives Unknown.
  EXPECT_EQ(web_error_status(nullptr), WebErrorStatus::Unknown);
}

}  // namespace
}  // namespace tavro::shell
