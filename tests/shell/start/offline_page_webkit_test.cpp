// The offline page as WebKitGTK shows it: a real web view whose load fails
// (nothing listens on the loopback port it goes to) gets the shell's page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <optional>
#include <string>
#include <tavro/shell/start/offline_page.hpp>
#include <tavro/shell/start/window_title.hpp>

// What GTK's font set-up, the JavaScript engine and D-Bus keep for the life
// of the process is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libjavascriptcoregtk\nleak:libdbus-1\n";
}

namespace tavro::shell {
namespace {

using namespace std::chrono_literals;

// A loopback port where nothing listens (inside the harness's private
// network): connecting is refused at once.
const std::string kRefused = "https://127.0.0.1:61234/app/robotics?standalone=1&sv=1.0.0.26";

class OfflinePageWebKit : public testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr))
      GTEST_SKIP() << "no display (run under tests/harness/with-harness)";
    m_window = gtk_offscreen_window_new();
    m_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show_all(m_window);
    g_signal_connect(
        m_view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) -> gboolean {
          ++static_cast<OfflinePageWebKit*>(self)->m_failures;
          return FALSE;
        }),
        this);
  }
  void TearDown() override {
    if (m_window) gtk_widget_destroy(m_window);
  }

  // Runs the loop until `done` holds or the hang guard ends.
  template <typename Pred>
  bool spin_until(Pred done, std::chrono::milliseconds guard = 20s) {
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(nullptr, FALSE);
      if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
  }

  // The string value of `script` in the page, or nullopt when it threw.
  std::optional<std::string> evaluate(const std::string& script) {
    struct Result {
      bool done = false;
      std::optional<std::string> value;
    } result;
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto& r = *static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            r.value = text;
            g_free(text);
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          r.done = true;
        },
        &result);
    spin_until([&] { return result.done; });
    return result.value;
  }

  // What the page shows once its "small" element is there.
  std::string small_text() {
    return evaluate("document.querySelector('small')?.textContent ?? ''").value_or("");
  }

  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  int m_failures = 0;
};

TEST_F(OfflinePageWebKit, FailedLoadShowsThePageForTheFailedAddress) {
  install_offline_page(m_view, std::string(kEnglishTitle), kRefused);
  webkit_web_view_load_uri(m_view, kRefused.c_str());
  ASSERT_TRUE(spin_until([&] { return !small_text().empty(); })) << "no offline page";

  EXPECT_EQ(small_text(), "\u06A9\u062F\u0650 \u062E\u0637\u0627 \u00B7 error 12");  // cannot connect
  EXPECT_EQ(evaluate("document.title"), "Robotics & Reinforcement Learning");
  EXPECT_EQ(evaluate("document.querySelector('h1').textContent"), "Robotics & Reinforcement Learning");
  EXPECT_EQ(evaluate("document.documentElement.lang + ' ' + document.dir"), "fa rtl");
  EXPECT_EQ(evaluate("document.getElementById('r').textContent"),
            "\u062F\u0648\u0628\u0627\u0631\u0647 \u0628\u06A9\u0648\u0634 \u00B7 Retry");
  EXPECT_EQ(evaluate("getComputedStyle(document.body).backgroundColor"), "rgb(11, 18, 32)");
  EXPECT_EQ(evaluate("getComputedStyle(document.querySelector('.en')).direction"), "ltr");
  EXPECT_EQ(evaluate("String(U)"), kRefused);
  // It stands for the address that failed, so a reload tries that again.
  EXPECT_EQ(webkit_web_view_get_uri(m_view), kRefused);
}

TEST_F(OfflinePageWebKit, RetryGoesToTheStartAddressAndFailsAgain) {
  const std::string start = "https://127.0.0.1:61234/a\"b\\c/</script><b>x</b>?q=1&sv=1.0.0.26";
  install_offline_page(m_view, std::string(kPersianTitle), start);
  webkit_web_view_load_uri(m_view, "https://127.0.0.1:61234/elsewhere");
  ASSERT_TRUE(spin_until([&] { return !small_text().empty(); }));
  EXPECT_EQ(evaluate("String(U)"), start);
  EXPECT_EQ(evaluate("document.querySelectorAll('b').length + ''"), "0");  // nothing of it became markup
  EXPECT_EQ(evaluate("document.title"), std::string(kPersianTitle));

  // The button retries at once; the retry fails and brings a fresh page, which
  // stands for the start address as the page's URL parser writes it.
  int before = m_failures;
  ASSERT_TRUE(evaluate("window.oldPage = true, document.getElementById('r').click(), 'clicked'"));
  ASSERT_TRUE(spin_until([&] { return m_failures > before; }));
  ASSERT_TRUE(spin_until(
      [&] { return evaluate("String(!window.oldPage && !!document.querySelector('small'))") == "true"; }));
  EXPECT_EQ(webkit_web_view_get_uri(m_view),
            std::string("https://127.0.0.1:61234/a%22b/c/%3C/script%3E%3Cb%3Ex%3C/b%3E?q=1&sv=1.0.0.26"));
  EXPECT_EQ(evaluate("String(U)"), start);
}

TEST_F(OfflinePageWebKit, CancelledLoadShowsNothing) {
  install_offline_page(m_view, std::string(kEnglishTitle), kRefused);
  bool finished = false;
  g_signal_connect(m_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &finished);
  // A load replaced by another before it could finish.
  webkit_web_view_load_uri(m_view, "https://127.0.0.1:61234/first");
  webkit_web_view_load_html(m_view, "<p id=second>second</p>", "about:blank");
  ASSERT_TRUE(spin_until([&] { return finished; }));
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(evaluate("document.getElementById('second')?.textContent ?? 'gone'"), "second");
  EXPECT_EQ(small_text(), "");
}

TEST_F(OfflinePageWebKit, WithoutTheHandlerWebKitKeepsItsOwnErrorPage) {
  webkit_web_view_load_uri(m_view, kRefused.c_str());
  ASSERT_TRUE(spin_until([&] { return m_failures > 0; }));
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(small_text(), "");
}

}  // namespace
}  // namespace tavro::shell
