// What an agent's browser may open, send, download, type and run: the
// verdicts on hostile addresses, the questions put to the user, the refusal
// texts and labels, and the address helpers behind them.
#include "core/browser_guard/verdict.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/browser_guard/refusal.h"
#include "core/browser_guard/services.h"
#include "core/browser_guard/url.h"
#include "core/proto/text.h"
#include "tests/support/lang.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace browser_guard;

// The port is built into the URLs of the control port rows, while the neighbour row spells out
// 9556, one above it, to show that a different port on the same address is allowed. Moving this
// constant to 9556 would turn that row into a block.
constexpr std::uint16_t kControlPort = 9555;

// The listed hosts are picked to collide with other rules. accounts.google.com is listed so that
// its sign-in block is seen to win over the list, and apple.com so that its look-alike is seen not
// to inherit the listing. The project path is a placeholder, so a test about files has to set a
// real folder. Tests take a copy and change single fields.
GuardContext context() {
  GuardContext c;
  c.project = "/nonexistent/project";
  c.site_hosts = {"allowed.test", "apple.com", "accounts.google.com"};
  c.allowed_hosts = {"granted.test"};
  c.control_ports = {kControlPort};
  return c;
}

// The verdict in one word, with what it is about: "allow", "block <kind>
// <text>", "ask <host>".
std::string brief(const SiteVerdict& v) {
  // The two early returns rule out Allow and BlockReason, so the last line can take SiteAsk
  // directly. std::get would throw on any other alternative, which makes a new kind of verdict
  // fail loudly here.
  if (std::holds_alternative<Allow>(v)) return "allow";
  if (const auto* r = std::get_if<BlockReason>(&v)) {
    // The kind is printed as its enumerator's number, so inserting or reordering values in
    // BlockReason::Kind shifts the expected strings of the table below. A protected field is
    // described by its protection number instead of its text.
    return "block " + std::to_string(static_cast<int>(r->kind)) + " " +
           (r->kind == BlockReason::Kind::ProtectedField ? std::to_string(r->protection) : r->text);
  }
  // A question about a local file has an empty host, so it reads "ask " with the trailing space,
  // and expectations must keep that space.
  return "ask " + std::get<SiteAsk>(v).host;
}

// Each row goes through describe_browser_risk with the same context, and the whole brief is
// compared. A row therefore pins the outcome, the reason and the host it is charged to, not just
// whether the action is stopped.
TEST(browser_rules_verdicts, HostileAddresses) {
  const std::string port = std::to_string(kControlPort);
  // Every kind of action shares one table because BrowserAction can hold each of them, so a rule
  // can be checked side by side for opening, downloading, sending, typing and evaluating.
  struct Case {
    BrowserAction action;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The host is what follows the last "@", not a listed site before it.
      {Navigate{"http://allowed.test@evil.test/"}, "ask evil.test"},
      {Navigate{"http://allowed.test/"}, "allow"},
      {Navigate{"http://granted.test:8080/x"}, "allow"},
      // The control port on every spelling of this computer, and on a name.
      {Navigate{"http://127.1:" + port + "/json"}, "block 5 127.0.0.1:" + port},
      {Navigate{"http://0x7f.1:" + port + "/json"}, "block 5 127.0.0.1:" + port},
      {Navigate{"http://[::1]:" + port + "/"}, "block 5 [::1]:" + port},
      {Navigate{"http://evil.test:" + port + "/"}, "block 5 evil.test:" + port},
      {Navigate{"http://127.0.0.1:9556/"}, "allow"},
      {Navigate{"http://8.8.8.8:" + port + "/"}, "ask 8.8.8.8"},
      // Listed or not, a sign-in page of an account stays the user's.
      {Navigate{"https://accounts.google.com/signin?continue=x"}, "block 0 accounts.google.com"},
      {Navigate{"https://github.com/login"}, "block 0 github.com"},
      {Navigate{"https://github.com/sessions/two-factor"}, "block 0 github.com"},
      {Navigate{"https://github.com/voro/voro"}, "ask github.com"},
      {Navigate{"https://checkout.stripe.com/c/pay/cs_live_a1"}, "block 1 checkout.stripe.com"},
      {Navigate{"https://checkout.stripe.com/c/pay/cs_test_a1"}, "allow"},
      {Navigate{"https://www.sandbox.paypal.com/checkout"}, "allow"},
      {Navigate{"https://www.mercadopago.com.br/ajuda"}, "ask www.mercadopago.com.br"},
      // A look-alike of a listed host in another script is another host.
      {Navigate{"https://\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.com/"}, "ask xn--80ak6aa92e.com"},
      {Navigate{"https://apple.com/"}, "allow"},
      // Schemes that are no web page: refused, each with its scheme.
      {Navigate{"javascript:alert(1)"}, "block 4 javascript"},
      {Navigate{"JavaScript:alert(1)"}, "block 4 javascript"},
      {Navigate{"view-source:https://allowed.test/"}, "block 4 view-source"},
      {Navigate{"chrome://settings"}, "block 4 chrome"},
      {Navigate{"allowed.test/page"}, "block 4 "},
      {Navigate{"about:blank"}, "allow"},
      {Navigate{"data:text/html,hi"}, "allow"},
      // A private address is another computer unless it is one of ours.
      {Navigate{"http://10.0.0.1/"}, "ask 10.0.0.1"},
      {Navigate{"http://192.168.1.20/"}, "ask 192.168.1.20"},
      {Navigate{"http://localhost:3000/"}, "allow"},
      {Navigate{"http://app.localhost/"}, "allow"},
      // A tenant of a sign-in provider is anyone's to register.
      {Navigate{"https://tenant.auth0.com/login"}, "ask tenant.auth0.com"},
      // An address the parser refuses is never a listed site.
      {Navigate{"http://allowed.test:99999/"}, "ask allowed.test"},
      {Download{"https://files.test/setup.exe", "setup.exe", std::nullopt}, "ask files.test"},
      {Download{"http://127.0.0.1:8000/a.zip", "a.zip", 12}, "allow"},
      {Download{"blob:https://x.test/1", "a.bin", std::nullopt}, "allow"},
      {Download{"https://accounts.google.com/x", "x", std::nullopt}, "block 0 accounts.google.com"},
      {SendForm{"login", "https://evil.test/post", "post"}, "ask evil.test"},
      {SendForm{std::nullopt, "http://localhost/post", "POST"}, "allow"},
      {SendForm{std::nullopt, "https://paypal.com/pay", "POST"}, "block 1 paypal.com"},
      {TypeInField{0, "https://evil.test/login"}, "block 2 0"},
      {TypeInField{0, "http://localhost:5173/login"}, "allow"},
      {TypeInField{1, "https://allowed.test/pay"}, "block 2 1"},
      {TypeInField{0, "https://www.sandbox.paypal.com/login"}, "allow"},
      {TypeInField{4, "https://evil.test/"}, "allow"},
      {TypeInField{3, "about:blank"}, "allow"},
      {Eval{"https://allowed.test/"}, "block 3 allowed.test"},
      {Eval{"http://127.0.0.1:3000/"}, "allow"},
      {Eval{"about:blank"}, "allow"},
  };
  // The context is const and shared by all rows, so no row can influence the verdict of a later
  // one.
  const GuardContext c = context();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected);
    EXPECT_EQ(brief(describe_browser_risk(k.action, c)), k.expected);
  }
  // The user's own use of the browser is never judged.
  GuardContext user = c;
  user.user_acting = true;
  EXPECT_EQ(brief(describe_browser_risk(Navigate{"https://accounts.google.com/"}, user)), "allow");
  EXPECT_EQ(brief(describe_browser_risk(Navigate{"chrome://settings"}, user)), "allow");
}

// std::get<SiteAsk> doubles as an assertion in this test: when the verdict is an allow or a block
// it throws, and the test fails before any field is compared.
TEST(browser_rules_verdicts, QuestionsPutToTheUser) {
  const GuardContext c = context();
  // The address carries a user, a password, a query and a fragment at once. The subject keeps only
  // host, path and query, and the rule is narrower still: it names the host alone, so it does not
  // depend on the page.
  const SiteAsk open = std::get<SiteAsk>(describe_browser_risk(Navigate{"https://user:pw@shop.test/a?q=1#top"}, c));
  EXPECT_EQ(open.kind, SiteAsk::Kind::Navigate);
  EXPECT_EQ(open.request.sentence, "Will open shop.test in the browser");
  EXPECT_EQ(open.request.subject, "shop.test/a?q=1");
  EXPECT_EQ(open.request.rule, "Browser(shop.test)");
  EXPECT_EQ(open.request.risk, permission::Risk::Low);
  EXPECT_EQ(open.request.undo, permission::Undo::Nothing);
  EXPECT_EQ(open.request.verdict, risk::Risk::Safe);
  EXPECT_TRUE(open.request.held);
  // What a long query carries cannot be told at a glance.
  const SiteAsk carrying =
      std::get<SiteAsk>(describe_browser_risk(Navigate{"https://shop.test/?" + std::string(65, 'a')}, c));
  EXPECT_EQ(carrying.request.verdict, risk::Risk::Unknown);
  // The limit counts the query without its question mark: 64 characters are still Safe and 65 are
  // Unknown. The pair fixes both sides of the edge.
  EXPECT_EQ(std::get<SiteAsk>(describe_browser_risk(Navigate{"https://shop.test/?" + std::string(64, 'a')}, c))
                .request.verdict,
            risk::Risk::Safe);

  // A name made of blanks counts as no name, so the sentence speaks of data instead of quoting an
  // empty form. The method is given in lower case and shown as POST.
  const SiteAsk form = std::get<SiteAsk>(describe_browser_risk(SendForm{"  ", "https://shop.test/p", "post"}, c));
  EXPECT_EQ(form.request.sentence, "Will send data to shop.test");
  EXPECT_EQ(form.request.subject, "POST https://shop.test/p");
  EXPECT_EQ(form.request.risk, permission::Risk::High);
  EXPECT_EQ(form.request.undo, permission::Undo::No);
  // Opening a site yields a rule for its host, but sending does not: the optional stays empty, so
  // there is nothing by which one answer could cover later forms.
  EXPECT_FALSE(form.request.rule);
  // The same form with a real name: the blanks around it are trimmed before it is quoted.
  EXPECT_EQ(std::get<SiteAsk>(describe_browser_risk(SendForm{" signup ", "https://shop.test/p", "post"}, c))
                .request.sentence,
            "Will send the form “signup” to shop.test");

  // 1500 bytes read as 2 KB, so the part beyond the first kilobyte is not simply cut away.
  const SiteAsk file = std::get<SiteAsk>(describe_browser_risk(Download{"https://shop.test/f", "a.zip", 1500}, c));
  EXPECT_EQ(file.request.sentence, "Will download a.zip (2 KB) from shop.test");
  EXPECT_EQ(file.request.risk, permission::Risk::Medium);
  // With an unknown size the whole bracket disappears, rather than showing a zero.
  EXPECT_EQ(std::get<SiteAsk>(describe_browser_risk(Download{"https://shop.test/f", "a.zip", std::nullopt}, c))
                .request.sentence,
            "Will download a.zip from shop.test");
  // A program runs once opened: more than a file.
  for (const char* name : {"setup.exe", "install.SH", "app.dmg", "pkg.deb", "x.msi", "game.apk"}) {
    // The address stays the same for all names, so the risk follows from the file name. install.SH
    // shows that the extension is compared without regard to case, while a.zip above stays at
    // Medium.
    EXPECT_EQ(std::get<SiteAsk>(describe_browser_risk(Download{"https://shop.test/f", name, 9}, c)).request.risk,
              permission::Risk::High)
        << name;
  }

  // The verdict must be built inside the lambda, because the sentence is put together as finished
  // text during describe_browser_risk. A verdict made before in_lang would keep the language of
  // that moment.
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es,
                                  [&] {
                                    return std::get<SiteAsk>(describe_browser_risk(Navigate{"https://shop.test/"}, c))
                                        .request.sentence;
                                  }),
            "Abrirá shop.test en el navegador");
  // The rule counted for the site reads in the user's language too.
  EXPECT_EQ(test_support::in_lang(i18n::Lang::PtBr,
                                  [&] {
                                    // The rule is an optional inside a temporary verdict. The
                                    // lambda returns by value, so the string is copied out before
                                    // the temporary goes away.
                                    return *std::get<SiteAsk>(describe_browser_risk(Navigate{"https://shop.test/"}, c))
                                                .request.rule;
                                  }),
            "Navegador(shop.test)");
}

// Link-local addresses are where a cloud machine hands out its credentials:
// asked about at High risk, whichever way they are written.
TEST(browser_rules_verdicts, LinkLocalAddressesAreAskedAtHighRisk) {
  // This copy is not const, unlike in the other tests, because the next line adds an address to
  // it.
  GuardContext c = context();
  // fe80::1 is declared as this computer's own address, yet its row still expects a High question.
  // The link-local check therefore has to win over the rule that lets local addresses through.
  c.own_addresses = {"[fe80::1]"};
  struct Case {
    const char* url;
    std::optional<std::string> host;  // asked about; none: not link-local (Low)
  };
  const Case cases[] = {
      {"http://169.254.169.254/latest/meta-data/", "169.254.169.254"},
      {"http://169.254.0.1:8080/", "169.254.0.1"},
      {"http://[fe80::1]/", "[fe80::1]"},
      {"http://[febf::2]/", "[febf::2]"},
      {"http://[::ffff:169.254.169.254]/", "169.254.169.254"},
      {"http://0xa9fea9fe/", "169.254.169.254"},
      {"http://169.253.1.1/", std::nullopt},
      {"http://[fec0::1]/", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    const SiteVerdict v = describe_browser_risk(Navigate{k.url}, c);
    // This has to be an ASSERT, since the std::get below would throw on another verdict. The brief
    // in the message tells which verdict came instead.
    ASSERT_TRUE(std::holds_alternative<SiteAsk>(v)) << brief(v);
    const SiteAsk& ask = std::get<SiteAsk>(v);
    if (k.host) EXPECT_EQ(ask.host, *k.host);
    // The expected risk follows from whether the row names a host. The rows without one are still
    // asked about, only at Low, because they are neither listed nor local.
    EXPECT_EQ(ask.request.risk, k.host ? permission::Risk::High : permission::Risk::Low);
  }
}

// No question shows the user part of an address, and a path of any length
// shows its two ends.
TEST(browser_rules_verdicts, QuestionsShowNoPasswordAndNoEndlessPath) {
  const GuardContext c = context();
  // Unlike the subject for opening a page, the one for a form keeps the scheme and follows the
  // method, so the user part has to be cut from the middle of the address.
  const SiteAsk form =
      std::get<SiteAsk>(describe_browser_risk(SendForm{"", "https://user:pw@shop.test/p?q=1", "post"}, c));
  EXPECT_EQ(form.request.subject, "POST https://shop.test/p?q=1");
  const SiteAsk file = std::get<SiteAsk>(describe_browser_risk(Download{"https://a:b@shop.test/f", "a.zip", 9}, c));
  EXPECT_EQ(file.request.subject, "https://shop.test/f");
  EXPECT_EQ(without_user("http://a@b:c@host.test/x@y"), "http://host.test/x@y");
  // A mailto address has no "//" and hence no authority, so its "@" belongs to the address itself
  // and nothing is removed.
  EXPECT_EQ(without_user("mailto:a@b.test"), "mailto:a@b.test");
  EXPECT_EQ(short_url("https://u:p@shop.test/a?b"), "shop.test/a");

  // One path component of 100 KiB makes sure the shortening works inside a single name and not
  // only between folders.
  const fs::path deep = "/outside/" + std::string(100 * 1024, 'd') + "/secret.txt";
  const SiteAsk open = std::get<SiteAsk>(describe_browser_risk(OpenFile{std::nullopt, deep}, c));
  // The limit is in bytes and leaves room for the fixed words of the sentence. The searches below
  // check that both ends are still there, since the start tells where the file lies and the end
  // which file it is.
  EXPECT_LT(open.request.sentence.size(), 400u);
  EXPECT_NE(open.request.sentence.find("/outside/ddd"), std::string::npos) << open.request.sentence;
  EXPECT_NE(open.request.sentence.find("ddd/secret.txt"), std::string::npos) << open.request.sentence;
  EXPECT_NE(open.request.sentence.find("…"), std::string::npos);
  // The subject is an optional that is dereferenced on the next line, hence ASSERT.
  ASSERT_TRUE(open.request.subject);
  EXPECT_LT(open.request.subject->size(), 400u);
  // The mark counts as one of the allowed characters. With 5, four letters remain and split two
  // and two. With 6, five remain and the odd one goes to the front, giving "abc" and "gh". With 8
  // the text fits and is returned unchanged.
  EXPECT_EQ(proto::truncate_middle("abcdefgh", 5), "ab…gh");
  EXPECT_EQ(proto::truncate_middle("abcdefgh", 6), "abc…gh");
  EXPECT_EQ(proto::truncate_middle("abcdefgh", 8), "abcdefgh");
}

// Real files are needed here because the verdict depends on where a path leads on disk: the link
// can only be told from an ordinary file by resolving it.
TEST(browser_rules_verdicts, FilesInsideAndOutsideTheProject) {
  const test_support::TempDir folder("voro-guard-files");
  const fs::path project = folder.write("project/index.html", "hi").parent_path();
  const fs::path outside = folder.write("secret.txt", "key");
  // The link's own path lies in the project while its target lies next to it. A check on the
  // path's text alone would let it through.
  fs::create_symlink(outside, project / "link.txt");
  GuardContext c = context();
  c.project = project;

  EXPECT_EQ(brief(describe_browser_risk(OpenFile{std::nullopt, project / "index.html"}, c)), "allow");
  // Both "localhost" and an empty host in a file address mean this computer, so the page gets the
  // same verdict as the plain path above.
  EXPECT_EQ(brief(describe_browser_risk(Navigate{"file://localhost" + (project / "index.html").string()}, c)), "allow");
  // %2E is an encoded dot, and the query is no part of the file name. Unless the address is
  // decoded and cut first, it names a file that does not exist.
  EXPECT_EQ(brief(describe_browser_risk(Navigate{"file://" + (project / "index%2Ehtml").string() + "?x"}, c)), "allow");
  // A link in the project is judged by where it leads.
  const SiteAsk link = std::get<SiteAsk>(describe_browser_risk(OpenFile{std::nullopt, project / "link.txt"}, c));
  EXPECT_EQ(link.kind, SiteAsk::Kind::OpenFile);
  // A file belongs to no site, so code that groups questions by host must expect an empty one
  // here.
  EXPECT_EQ(link.host, "");
  EXPECT_EQ(link.request.risk, permission::Risk::High);
  EXPECT_NE(link.request.sentence.find(", outside the project"), std::string::npos) << link.request.sentence;
  // A folder whose name only begins like the project's is outside it.
  EXPECT_EQ(brief(describe_browser_risk(OpenFile{std::nullopt, project.string() + "-old/a"}, c)), "ask ");
  // When the action also names a page, the file is handed to that page instead of being shown. The
  // sentence then names the file and the receiver, with the page's query left out.
  const SiteAsk handed =
      std::get<SiteAsk>(describe_browser_risk(OpenFile{"https://upload.test/form?a=1", outside}, c));
  EXPECT_EQ(handed.request.sentence, "Will send " + outside.string() + " to the page upload.test/form");
}

// The path is cut at the query or fragment and its percent escapes are decoded: "%20" becomes a
// space, and "?x#y" is gone.
TEST(browser_rules_verdicts, FileAddressPaths) {
  EXPECT_EQ(file_url_path("file:///home/a%20b/c.txt?x#y"), "/home/a b/c.txt");
  EXPECT_EQ(file_url_path("file://localhost/etc/hosts"), "/etc/hosts");
  // %ff decodes to a byte that is never valid in UTF-8, so it is replaced by U+FFFD, whose three
  // bytes are EF BF BD. The result stays valid text.
  EXPECT_EQ(file_url_path("file://%ff"), "\xEF\xBF\xBD");
  // An escape needs two hex digits. A cut-off one is kept as written and must not make the decoder
  // read past the end.
  EXPECT_EQ(file_url_path("file://%4"), "%4");
  // The suffix brings its own leading space, so it can be appended straight to a file name.
  EXPECT_EQ(size_suffix(1500), " (2 KB)");
}

// The texts are compared in full because they tell the agent what to do next. The second argument
// holds the names of the saved logins, and it changes the advice for sign-ins and password fields
// only.
TEST(browser_rules_refusals, TextsAndSavedLogins) {
  using K = BlockReason::Kind;
  // Five names are given to show that at most three are offered: d and e never appear. The list
  // joins its last two names with "or", a single name stands alone, and an empty list drops the
  // saved login advice altogether.
  const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(blocked_reason({K::ThirdPartyLogin, "accounts.google.com", 0}, five),
            "accounts.google.com is a third-party login: agents do not sign in to accounts. Use a saved login "
            "(login: \"a\", \"b\" or \"c\") or ask the user with voro_browser_handoff.");
  EXPECT_EQ(blocked_reason({K::ThirdPartyLogin, "x.com", 0}, {"Work"}),
            "x.com is a third-party login: agents do not sign in to accounts. Use a saved login (login: \"Work\") or "
            "ask the user with voro_browser_handoff.");
  EXPECT_EQ(blocked_reason({K::ThirdPartyLogin, "x.com", 0}, {}),
            "x.com is a third-party login: agents do not sign in to accounts. Ask the user with voro_browser_handoff.");
  // The text of the reason is empty here, since the protection number chooses the wording: 0 is a
  // password, 1 a card, 2 a verification code and 3 a field in another site's frame.
  EXPECT_EQ(blocked_reason({K::ProtectedField, "", 0}, {"A", "B"}),
            "password field on an external site: agents do not type passwords outside this computer. Use a saved login "
            "(login: \"A\" or \"B\") or voro_browser_handoff.");
  // No saved login types a card.
  EXPECT_EQ(blocked_reason({K::ProtectedField, "", 1}, five),
            "card field on an external site: agents do not type cards outside this computer. Ask the user with "
            "voro_browser_handoff.");
  // A protection number outside the known ones falls back to the password wording, so the agent
  // still gets a complete refusal.
  EXPECT_EQ(blocked_reason({K::ProtectedField, "", 9}, {}), blocked_reason({K::ProtectedField, "", 0}, {}));
  // rfind with position 0 looks for a match at the very start only, so a result of 0 means the
  // text begins with these words.
  EXPECT_EQ(blocked_reason({K::ProtectedField, "", 2}, {}).rfind("verification code field", 0), 0u);
  EXPECT_EQ(blocked_reason({K::ProtectedField, "", 3}, {}).rfind("the field is in a frame of another site", 0), 0u);
  EXPECT_EQ(blocked_reason({K::EvalOutside, "a.test", 0}, {}),
            "eval only runs on pages on this computer; to read a.test use snapshot with find.");
  // view-source has its own advice on where to find the page code. Other schemes get the general
  // sentence with the scheme in front of "://", and an empty scheme simply leaves that front part
  // empty.
  EXPECT_EQ(blocked_reason({K::Scheme, "view-source", 0}, {}),
            "view-source: does not open in Voro's browser; the page code comes out in voro_browser_network with "
            "body_of.");
  EXPECT_EQ(blocked_reason({K::Scheme, "javascript", 0}, {}), "javascript:// does not open in Voro's browser.");
  EXPECT_EQ(blocked_reason({K::Scheme, "", 0}, {}), ":// does not open in Voro's browser.");
  EXPECT_EQ(blocked_reason({K::ControlPort, "127.0.0.1:9222", 0}, {}),
            "127.0.0.1:9222 is the control port of Voro's browser: agents do not open internal pages.");
  // The saved logins are passed in but not offered, as signing in would not make a payment
  // allowed.
  EXPECT_EQ(blocked_reason({K::RealPayment, "paypal.com", 0}, five),
            "paypal.com is a real payment: agents do not pay. Ask the user with voro_browser_handoff.");
}

// Scheme and ControlPort are separate kinds with separate refusal texts, but they share one label
// in every language, so a label cannot be used to tell the kinds apart.
TEST(browser_rules_refusals, LabelsInEachLanguage) {
  using K = BlockReason::Kind;
  struct Row {
    K kind;
    const char *en, *es, *pt;
  };
  const std::vector<Row> rows = {
      {K::ThirdPartyLogin, "third-party login", "inicio de sesión de terceros", "login de terceiros"},
      {K::RealPayment, "real payment", "pago real", "pagamento real"},
      {K::ProtectedField, "protected field", "campo protegido", "campo protegido"},
      {K::EvalOutside, "eval outside this computer", "eval fuera de este ordenador", "eval fora deste computador"},
      {K::Scheme, "internal page", "página interna", "página interna"},
      {K::ControlPort, "internal page", "página interna", "página interna"},
  };
  for (const Row& row : rows) {
    // One reason object serves all three languages. The label is looked up on each call, which is
    // why the call sits inside the lambda, and the text "x" must not show up in it.
    const BlockReason reason{row.kind, "x", 0};
    EXPECT_EQ(test_support::in_lang(i18n::Lang::En, [&] { return reason.label(); }), row.en);
    EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [&] { return reason.label(); }), row.es);
    EXPECT_EQ(test_support::in_lang(i18n::Lang::PtBr, [&] { return reason.label(); }), row.pt);
  }
}

// These helpers work on the address as text. The cases fix what happens when a part is missing,
// out of range or written in an unusual way.
TEST(browser_rules_addresses, PortsAuthoritiesAndShortForms) {
  // Without a written port the scheme decides, 80 for http and 443 for wss. ftp has no default
  // here, so the result is empty.
  EXPECT_EQ(url_port("http://a.test/"), 80);
  EXPECT_EQ(url_port("wss://a.test/"), 443);
  EXPECT_EQ(url_port("https://a.test:8443/"), 8443);
  EXPECT_EQ(url_port("ftp://a.test/"), std::nullopt);
  // A plus sign before the digits is accepted, so "+81" is port 81 and cannot be used to hide a
  // port from the check.
  EXPECT_EQ(url_port("chrome://x:+81/"), 81);
  // 65536 does not fit into 16 bits. The result is empty: it neither wraps to 0 nor falls back to
  // the scheme's 80.
  EXPECT_EQ(url_port("http://a.test:65536/"), std::nullopt);
  EXPECT_EQ(url_port("http://[::1]:99999/"), std::nullopt);
  // The colons inside the brackets belong to the IPv6 address. Only the one after "]" starts the
  // port, and it is read even for an unknown scheme.
  EXPECT_EQ(url_port("foo://u@[::1]:7/"), 7);
  EXPECT_EQ(url_port("about:blank"), std::nullopt);

  const std::vector<std::uint16_t> ports = {9222};
  EXPECT_EQ(local_authority("http://127.0.0.1:9222/json", ports, {}), "127.0.0.1:9222");
  EXPECT_EQ(local_authority("ws://devtools.test:9222/", ports, {}), "devtools.test:9222");
  EXPECT_EQ(local_authority("http://8.8.8.8:9222/", ports, {}), std::nullopt);
  EXPECT_EQ(local_authority("http://192.168.1.20:9222/", ports, {"192.168.1.20"}), "192.168.1.20:9222");
  EXPECT_EQ(local_authority("http://127.0.0.1:9223/", ports, {}), std::nullopt);

  EXPECT_EQ(short_url("https://user:pw@site.test/a@b?x#y"), "site.test/a@b");
  // A path that is only "/" is dropped, but the slash that ends a longer path stays.
  EXPECT_EQ(short_url("https://site.test/"), "site.test");
  EXPECT_EQ(short_url("https://site.test/a/"), "site.test/a/");
  // The shortened form holds 119 characters plus the mark, 120 in all. size() counts bytes and "…"
  // takes three of them, hence 119 + 3.
  EXPECT_EQ(short_url("https://site.test/" + std::string(200, 'a')).size(), 119u + 3u);

  // The second value is the length of the query without its question mark, 5 for "abcde". The
  // fragment is cut first, so a "?" behind "#" starts no query, and an empty query loses its "?"
  // as well.
  EXPECT_EQ(page_with_query("https://s.test/p?abcde#frag"), std::make_pair(std::string("s.test/p?abcde"), std::size_t{5}));
  EXPECT_EQ(page_with_query("https://s.test/p?"), std::make_pair(std::string("s.test/p"), std::size_t{0}));
  EXPECT_EQ(page_with_query("https://s.test/p#?a"), std::make_pair(std::string("s.test/p"), std::size_t{0}));
  // The scheme, user, port and the dot that ends a full domain name are removed and the rest is
  // put in lower case, so that one host has one spelling when compared with the lists.
  EXPECT_EQ(host("HTTP://User@EXAMPLE.COM.:8080/x"), "example.com");
}

// The tables match host and path together. A subdomain such as gist.github.com counts as
// github.com, but only at a dot, so notgithub.com does not.
TEST(browser_rules_addresses, ServiceTables) {
  EXPECT_TRUE(is_third_party_login("github.com", "/session"));
  EXPECT_TRUE(is_third_party_login("gist.github.com", "/login/oauth"));
  EXPECT_FALSE(is_third_party_login("github.com", "/voro"));
  EXPECT_FALSE(is_third_party_login("notgithub.com", "/login"));
  EXPECT_TRUE(is_third_party_login("myaccount.google.com", "/"));
  // Not every entry covers its subdomains: names under accounts.google.com are not taken for the
  // sign-in host.
  EXPECT_FALSE(is_third_party_login("mail.accounts.google.com", "/"));
  EXPECT_FALSE(is_real_payment("www.mercadopago.com", "/ajuda"));
  EXPECT_FALSE(is_third_party_login("www.mercadopago.com", "/ajuda"));
  EXPECT_TRUE(is_real_payment("www.mercadopago.com.br", "/checkout/v1"));
  // The host is the same for live and test payments. Only the session's prefix in the path,
  // cs_test_ against cs_live_, tells them apart.
  EXPECT_TRUE(is_test_payment("checkout.stripe.com", "/c/pay/cs_test_x"));
  EXPECT_FALSE(is_real_payment("checkout.stripe.com", "/c/pay/cs_test_x"));
  EXPECT_TRUE(is_real_payment("www.paypal.com", "/"));
  EXPECT_FALSE(is_real_payment("www.sandbox.paypal.com", "/"));
  // A tenant needs at least one label before the provider's domain, so the bare auth0.com is not
  // one.
  EXPECT_TRUE(is_auth_provider("tenant.us.auth0.com"));
  EXPECT_FALSE(is_auth_provider("auth0.com"));
  // A private address counts as local only because it is passed in the list of own addresses.
  EXPECT_TRUE(is_local_or_test_payment("10.0.0.1", "/", {"10.0.0.1"}));
}

}  // namespace
