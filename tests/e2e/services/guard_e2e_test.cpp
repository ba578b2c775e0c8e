// The desktop bridge's launcher guard in the main window: which landings send
// the window back to its start address, and the limit on bounces.
#include "services_fixture.hpp"

using namespace tavro::e2e_services;

namespace {

// Launcher pages: they tell where they are and what the bounce record holds,
// and, when still there a while later, that they stayed (then optionally go on).
const std::string launcher_script = R"JS(
var record;
try { record = sessionStorage.getItem('tavro.scope.bounce'); } catch (e) { record = 'unusable'; }
report('landed', {href: location.href, record: record});
setTimeout(function () {
  report('stayed', {href: location.href, record: record, top: window.top === window});
  var then = Q.get('then');
  if (then) location.href = then;
}, 3000);
)JS";

class GuardE2E : public ServicesE2E {
 protected:
  // The start page under /app/<panel>/: on its n-th arrival it reports
  // "start-<n>" and goes to plan[n-1] (an address, or {frame: address}, or
  // null to stay).
  std::string start_page(const std::string& panel, const Json& plan) {
    const std::string page_path = "/app/" + panel + "/start";
    serve(page_path, test_page(R"JS(
var plan = )JS" + plan.dump() + R"JS(;
var n = Number(sessionStorage.getItem('svc.arrivals') || '0') + 1;
sessionStorage.setItem('svc.arrivals', String(n));
report('start-' + n, {href: location.href, record: sessionStorage.getItem('tavro.scope.bounce')});
var next = plan[n - 1];
setTimeout(function () {
  if (typeof next === 'string') {
    location.href = next;
  } else if (next && next.frame) {
    var f = document.createElement('iframe');
    f.src = next.frame;
    document.body.appendChild(f);
  }
}, 200);
)JS"));
    return std::string(kPlatformOrigin) + page_path + "?k=" + key();
  }
  void launcher_pages(const std::vector<Header>& headers = {}) {
    for (const char* entry : {"/", "/home", "/index.html", "/app/other"})
      serve(entry, test_page(launcher_script), headers);
  }
  std::string k() const { return "k=" + key(); }
  // The record's count, or -1 when there is none.
  static int bounces(const Json& record) {
    if (!record.is_string()) return -1;
    return Json::parse(record.get<std::string>()).at("n").get<int>();
  }
};

}  // namespace

TEST_F(GuardE2E, LauncherEntryBouncesAtMostThreeTimes) {
  launcher_pages();
  const std::string home = "/?" + k();
  std::string start = start_page(key(), Json::array({home, home, home, home}));
  start_shell({start});
  for (int n = 1; n <= 4; ++n) {
    Json arrival = report("start-" + std::to_string(n));
    EXPECT_EQ(arrival["href"], start) << n;
    EXPECT_EQ(bounces(arrival["record"]), n == 1 ? -1 : n - 1) << arrival.dump();
  }
  // The fourth landing within 15 s stays where it is.
  Json stayed = report("stayed");
  EXPECT_EQ(stayed["href"], std::string(kPlatformOrigin) + home);
  EXPECT_EQ(bounces(stayed["record"]), 3);
  EXPECT_TRUE(reports_now("start-5").empty());
}

TEST_F(GuardE2E, EntriesParametersAndReferrer) {
  launcher_pages();
  const std::string origin = kPlatformOrigin;
  // 1: "/home" bounces; 2: "/index.html" bounces; 3: a sign-in parameter
  // (even empty) keeps "/" and from there "/app/other" bounces for its
  // launcher referrer; 4: "/app/other" reached from the panel itself stays.
  std::string start = start_page(key(), Json::array({"/home?" + k(), "/index.html?" + k(),
                                                     "/?auth=&" + k() + "&then=%2Fapp%2Fother%3F" + k(),
                                                     "/app/other?" + k() + "&direct=1"}));
  start_shell({start});
  for (int n = 2; n <= 4; ++n) EXPECT_EQ(report("start-" + std::to_string(n))["href"], start) << n;
  auto stays = reports_under(key() + "-stayed", 2);
  ASSERT_EQ(stays.size(), 2u);
  EXPECT_EQ(stays[0]["href"], origin + "/?auth=&" + k() + "&then=%2Fapp%2Fother%3F" + k());
  EXPECT_EQ(stays[1]["href"], origin + "/app/other?" + k() + "&direct=1");
  EXPECT_TRUE(reports_now("start-5").empty());
}

TEST_F(GuardE2E, BrowserPanelNeverBounces) {
  launcher_pages();
  std::string start = start_page("browser", Json::array({"/?" + k()}));
  start_shell({start});
  Json stayed = report("stayed");
  EXPECT_EQ(stayed["href"], std::string(kPlatformOrigin) + "/?" + k());
  EXPECT_EQ(stayed["record"], nullptr);
  EXPECT_TRUE(reports_now("start-2").empty());
}

// A launcher page whose session storage throws (a sandboxed document): the
// count travels in the address instead.
TEST_F(GuardE2E, AddressCountWithoutSessionStorage) {
  launcher_pages({{"Content-Security-Policy", "sandbox allow-scripts"}});
  std::string start = start_page(key(), Json::array({"/?" + k(), "/?tvb=2&" + k()}));
  start_shell({start});
  EXPECT_EQ(report("landed")["record"], "unusable");
  EXPECT_EQ(report("start-2")["href"], start + "&tvb=1");
  Json stayed = report("stayed");
  EXPECT_EQ(stayed["href"], std::string(kPlatformOrigin) + "/?tvb=2&" + k());
  EXPECT_TRUE(reports_now("start-3").empty());
}

TEST_F(GuardE2E, NeverNavigatesInASubFrame) {
  launcher_pages();
  std::string start = start_page(key(), Json::array({{{"frame", "/index.html?" + k()}}}));
  start_shell({start});
  Json stayed = report("stayed");
  EXPECT_EQ(stayed["top"], false);
  EXPECT_EQ(stayed["href"], std::string(kPlatformOrigin) + "/index.html?" + k());
  EXPECT_TRUE(reports_now("start-2").empty());
}
