// The browser holder with a real headless Chromium (and small stand-in
// browsers where Chromium cannot show a fault): its socket, its one
// connection at a time, its refusal of other users and its end.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/browser_hold.h"
#include "cli/daemon/browser/launch.h"
#include "cli/tests/daemon/browser/devtools_wire.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace browser_test {
namespace {

namespace fs = std::filesystem;
using test_support::kPatience;
using test_support::wait_until;

struct Holder {
  runner::Child process;
  // Stays -1 until the holder has answered Ok with a pid, so a check for a value above 0 tells
  // whether the start worked.
  pid_t browser = -1;
  std::string answer;
  // Ends the holder and its browser also when a test fails half-way.
  ~Holder() { browser::end_holder(process, browser); }
};

class BrowserHoldTest : public ::testing::Test {
 protected:
  // Declared first because the members below are built from its path. It is also destroyed last,
  // and a test's local Holder goes before the fixture does, so the processes are ended before the
  // folder is removed.
  test_support::TempHome home;
  // The browser keeps its certificate store under HOME: this one goes with the test.
  test_support::ScopedEnv user_home{"HOME", home.path().string()};
  fs::path dir = home.path() / "browser" / "p-1";
  fs::path socket = dir / "devtools.sock";

  // The braces fill the Spec by position: program, arguments, socket, folder.
  browser_hold::Spec spec_for(const fs::path& program, std::vector<std::string> args) {
    return {program.string(), std::move(args), socket.string(), dir.string()};
  }
  // Dereferences chromium() unchecked, so a test must skip itself first when there is none.
  browser_hold::Spec chromium_spec() {
    return spec_for(*chromium(), browser::browser_args(dir / "profile", ::geteuid() == 0, {}));
  }

  // Starts a holder (this test program, run as `browser-hold`) and reads its answer.
  void start(Holder& h, const browser_hold::Spec& spec) {
    runner::Command cmd{fs::read_symlink("/proc/self/exe").string(), {"browser-hold"}};
    auto child = runner::spawn(cmd, {runner::Stdio::Pipe, runner::Stdio::Pipe, STDERR_FILENO});
    // An ASSERT in this helper leaves only start, not the test that called it. That is why callers
    // check h.browser or h.answer afterwards.
    ASSERT_TRUE(child) << child.error().text();
    // Moved into the Holder before the next checks, so that its destructor ends the process if one
    // of them fails.
    h.process = std::move(*child);
    UniqueFd in(h.process.take_stdin());
    ASSERT_TRUE(runner::write_stdin(in.get(), browser_hold::spec_json(spec)));
    // Closing the pipe marks the end of the request for the holder.
    in.reset();
    UniqueFd out(h.process.take_stdout());
    // Reads one byte at a time and stops at the line feed. The holder goes on running after its
    // answer, so waiting for the end of its output could last as long as the holder does.
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') h.answer += c;
    // Parsing without exceptions turns an empty or broken answer into a value that contains no
    // "Ok", and h.browser then stays -1.
    Json answer = Json::parse(h.answer, nullptr, false);
    if (answer.contains("Ok")) h.browser = answer["Ok"]["pid"].get<pid_t>();
  }

  // A stand-in browser: a shell script.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = home.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    // The script is started like a program, so it needs the execute bit.
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
};

TEST_F(BrowserHoldTest, ServesTheBrowsersDevToolsOnAPrivateSocket) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  UniqueFd conn = dial(socket);
  ASSERT_TRUE(conn.valid());
  std::optional<Json> reply = get_version(conn.get(), 1);
  ASSERT_TRUE(reply);
  // A product name can only come from the browser itself, so the command and its reply have
  // crossed the holder both ways.
  EXPECT_NE((*reply)["result"].value("product", ""), "") << reply->dump();
  struct stat st{};
  // lstat looks at the socket entry itself and would not follow a link put in its place.
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(dir / "chrome.log"));
}

TEST_F(BrowserHoldTest, ANewConnectionIsServedByTheSameBrowser) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  {
    UniqueFd first = dial(socket);
    ASSERT_TRUE(get_version(first.get(), 1));
    // Gone in the middle of a command: the browser must never see its half.
    const std::string half = R"({"id":2,"method":"Browser.getVers)";
    // Written raw and without the zero byte that ends a message. Were the half passed on, the next
    // command would be glued to it, as in {"id":2,"method":"Browser.getVers{"id":3, and the
    // browser could not answer id 3.
    ASSERT_TRUE(holder::write_all(first.get(), half.data(), half.size()));
  }
  UniqueFd second = dial(socket);
  ASSERT_TRUE(second.valid());
  std::optional<Json> reply = get_version(second.get(), 3);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result")) << reply->dump();
  EXPECT_TRUE(alive(h.browser));
  // And a third, while nothing is left over of the others.
  second.reset();
  UniqueFd third = dial(socket);
  reply = get_version(third.get(), 4);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result")) << reply->dump();
  // try_wait without a status means the holder is still running after three connections came and
  // went.
  EXPECT_EQ(h.process.try_wait(), std::nullopt);
}

TEST_F(BrowserHoldTest, ASecondConnectionWaitsForTheFirstToGo) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  UniqueFd first = dial(socket);
  ASSERT_TRUE(get_version(first.get(), 1));
  UniqueFd second = dial(socket);
  // Sent before its turn and never repeated: the reply awaited at the end belongs to this very
  // message, so it must outlast the wait.
  ASSERT_TRUE(send_message(second.get(), R"({"id":7,"method":"Browser.getVersion"})"));
  // While the first is served the second hears nothing, not even its reply.
  ASSERT_TRUE(get_version(first.get(), 2));
  // A poll with a timeout of 0 only looks. The full round trip on the first connection just before
  // gave a wrongly forwarded reply the time to show up here.
  pollfd p{second.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  // Closing the first connection is what gives the second its turn.
  first.reset();
  std::optional<Json> reply = await_reply(second.get(), 7);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result"));
}

TEST_F(BrowserHoldTest, RelaysMessagesLargerThanItsBuffersWhole) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  UniqueFd conn = dial(socket);
  ASSERT_TRUE(send_message(conn.get(), R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank"}})"));
  std::optional<Json> target = await_reply(conn.get(), 1);
  ASSERT_TRUE(target && target->contains("result"));
  // Runtime.evaluate needs a page, hence the new target and a session on it. With flatten set, the
  // session's messages travel on this same connection and are told apart by their sessionId.
  Json attach = {{"id", 2},
                 {"method", "Target.attachToTarget"},
                 {"params", {{"targetId", (*target)["result"]["targetId"]}, {"flatten", true}}}};
  ASSERT_TRUE(send_message(conn.get(), attach.dump()));
  std::optional<Json> attached = await_reply(conn.get(), 2);
  ASSERT_TRUE(attached && attached->contains("result"));
  const std::string session = (*attached)["result"]["sessionId"];
  // 20 MiB each way: a command, and a reply, above the 16 MiB at which the
  // holder stops reading a side, so both cross it in many partial writes.
  const std::size_t size = 20u << 20;
  // The large command: a quoted text of 20,971,520 letters whose length is asked for, so the reply
  // is tiny. The right number proves that the browser got the whole text.
  Json evaluate = {{"id", 3},
                   {"sessionId", session},
                   {"method", "Runtime.evaluate"},
                   {"params", {{"expression", "'" + std::string(size, 'a') + "'.length"}, {"returnByValue", true}}}};
  ASSERT_TRUE(send_message(conn.get(), evaluate.dump()));
  std::optional<Json> length = await_reply(conn.get(), 3);
  ASSERT_TRUE(length) << "no reply to the large command";
  EXPECT_EQ((*length)["result"]["result"]["value"], size) << length->dump().substr(0, 500);
  // The opposite direction: a short command makes the page build the text, and returnByValue
  // brings all of it back in one reply.
  Json repeat = {{"id", 4},
                 {"sessionId", session},
                 {"method", "Runtime.evaluate"},
                 {"params", {{"expression", "'b'.repeat(" + std::to_string(size) + ")"}, {"returnByValue", true}}}};
  ASSERT_TRUE(send_message(conn.get(), repeat.dump()));
  std::optional<Json> text = await_reply(conn.get(), 4);
  ASSERT_TRUE(text) << "no reply with the large value";
  const std::string value = (*text)["result"]["result"].value("value", "");
  EXPECT_EQ(value.size(), size);
  // The size alone would miss bytes of another message mixed into the text, so every character is
  // checked as well.
  EXPECT_EQ(value.find_first_not_of('b'), std::string::npos);
}

TEST_F(BrowserHoldTest, ANewConnectionStartsAtAMessageBoundary) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  {
    UniqueFd first = dial(socket);
    ASSERT_TRUE(send_message(first.get(), R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank"}})"));
    std::optional<Json> target = await_reply(first.get(), 1);
    ASSERT_TRUE(target && target->contains("result"));
    Json attach = {{"id", 2},
                   {"method", "Target.attachToTarget"},
                   {"params", {{"targetId", (*target)["result"]["targetId"]}, {"flatten", true}}}};
    ASSERT_TRUE(send_message(first.get(), attach.dump()));
    std::optional<Json> attached = await_reply(first.get(), 2);
    ASSERT_TRUE(attached && attached->contains("result"));
    // At 30 MiB the reply is well above the 16 MiB at which the holder stops reading, so the
    // browser cannot have handed all of it over when the first connection goes.
    Json big = {{"id", 3},
                {"sessionId", (*attached)["result"]["sessionId"]},
                {"method", "Runtime.evaluate"},
                {"params", {{"expression", "'c'.repeat(30 * 1024 * 1024)"}, {"returnByValue", true}}}};
    ASSERT_TRUE(send_message(first.get(), big.dump()));
    // Gone once the reply has begun to come: the browser is in mid-message.
    std::string got;
    // Searches everything read so far, since the id may be split between two reads. Small reads of
    // 4096 bytes leave nearly the whole reply outstanding when the loop ends and the connection
    // closes.
    while (got.find("\"id\":3") == std::string::npos) {
      char buf[4096];
      pollfd p{first.get(), POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 60000), 0);
      ssize_t n = ::read(first.get(), buf, sizeof(buf));
      ASSERT_GT(n, 0);
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  UniqueFd second = dial(socket);
  // Sent at once, while the rest of the abandoned reply is still on its way out of the browser.
  ASSERT_TRUE(send_message(second.get(), R"({"id":9,"method":"Browser.getVersion"})"));
  // Every message the second connection gets is whole, up to its reply.
  std::string pending;
  bool answered = false;
  while (!answered) {
    char buf[65536];
    pollfd p{second.get(), POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 60000), 0);
    ssize_t n = ::read(second.get(), buf, sizeof(buf));
    ASSERT_GT(n, 0);
    pending.append(buf, static_cast<std::size_t>(n));
    // Cuts off one message at each zero byte and keeps the unfinished rest for the next read: "A",
    // zero, "B" yields A and leaves B pending.
    for (std::size_t end; (end = pending.find('\0')) != std::string::npos; pending.erase(0, end + 1)) {
      Json message = Json::parse(pending.substr(0, end), nullptr, false);
      // A leftover tail such as ccc"}}} is no JSON object and fails here, which is how a
      // connection that starts in mid-message is noticed.
      ASSERT_TRUE(message.is_object()) << "a cut message: " << pending.substr(0, std::min<std::size_t>(end, 80));
      // Events carry no id and count as 0. The |= keeps an answer already seen when more messages
      // follow in the same read.
      answered |= message.value("id", 0) == 9;
    }
  }
}

TEST_F(BrowserHoldTest, TheBrowserListensOnNoTcpPort) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  UniqueFd conn = dial(socket);
  // Open a page too, so that the network side of the browser is up.
  ASSERT_TRUE(send_message(conn.get(), R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank"}})"));
  ASSERT_TRUE(await_reply(conn.get(), 1));
  // Listed after the page was opened, so that processes started for it are looked at too.
  std::vector<pid_t> processes = session_processes(h.process.pid());
  ASSERT_GE(processes.size(), 2u);  // the holder and the browser at least
  // Other programs on the machine may well listen on TCP, so only an inode that is also held by
  // one of these processes counts.
  std::set<std::string> listening = tcp_listen_inodes();
  for (pid_t pid : processes) {
    for (const std::string& inode : socket_inodes(pid)) {
      EXPECT_EQ(listening.count(inode), 0u) << "process " << pid << " listens on TCP (socket " << inode << ")";
    }
  }
}

TEST_F(BrowserHoldTest, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a client as another user";
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  const uid_t nobody = 65534;
  // The folder's mode keeps others from the socket ...
  EXPECT_EQ(connect_as(nobody, socket), OtherUser::kNoEntry);
  // ... and the holder refuses them where the modes were opened up.
  for (fs::path p = dir; p != home.path().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }
  fs::permissions(socket, fs::perms::all, fs::perm_options::add);
  EXPECT_EQ(connect_as(nobody, socket), OtherUser::kClosed);
  // Turning the stranger away must not cost the owner the service.
  UniqueFd ours = dial(socket);
  std::optional<Json> reply = get_version(ours.get(), 1);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->contains("result"));
}

TEST_F(BrowserHoldTest, EndsItsBrowserOnSigtermAndEndsWithIt) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  UniqueFd conn = dial(socket);
  ASSERT_TRUE(get_version(conn.get(), 1));
  // Taken before the signal, because the processes can no longer be found through the holder once
  // it has ended.
  std::vector<pid_t> processes = session_processes(h.process.pid());
  h.process.kill(SIGTERM);
  h.process.wait();
  // The socket must be gone as soon as the holder has ended, whereas the browser's processes are
  // given some time to disappear.
  EXPECT_FALSE(fs::exists(socket));
  for (pid_t pid : processes) EXPECT_TRUE(wait_until([&] { return !alive(pid); }, kPatience)) << pid;
  // The connection ends with it.
  EXPECT_FALSE(await_reply(conn.get(), 99, kPatience));
}

TEST_F(BrowserHoldTest, EndsWhenItsBrowserEnds) {
  if (!chromium()) GTEST_SKIP() << kNoChromium;
  Holder h;
  start(h, chromium_spec());
  ASSERT_GT(h.browser, 0) << h.answer;
  UniqueFd conn = dial(socket);
  ASSERT_TRUE(get_version(conn.get(), 1));
  ::kill(h.browser, SIGKILL);
  int status = h.process.wait();
  // The holder must exit on its own account when the browser is killed, not die of a signal
  // itself.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_FALSE(await_reply(conn.get(), 99, kPatience));
}

TEST_F(BrowserHoldTest, KillsABrowserThatIgnoresSigterm) {
  Holder h;
  fs::path ready = home.path() / "ready";
  // Its own child too: the whole group goes.
  start(h, spec_for(script("stubborn", "trap '' TERM\nsleep 600 &\necho $! > " + ready.string() + "\nwait\nwait"),
                    {}));
  ASSERT_GT(h.browser, 0) << h.answer;
  // The file is filled only after the trap is set. Signalling earlier could end the script by
  // plain SIGTERM and prove nothing.
  ASSERT_TRUE(wait_until([&] { return !home.read("ready").empty(); }, kPatience));
  pid_t sleeper = std::stoi(home.read("ready"));
  h.process.kill(SIGTERM);
  int status = h.process.wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(wait_until([&] { return !alive(h.browser) && !alive(sleeper); }, kPatience));
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(BrowserHoldTest, StartFailuresAreAnswered) {
  struct Case {
    const char* name;
    std::string input;
    const char* answer_part;
  };
  const Case cases[] = {
      {"no program", browser_hold::spec_json(spec_for(home.path() / "nothing", {})), "failed to start"},
      {"not JSON", "{", "invalid daemon request"},
      {"missing key", R"({"program":"/bin/true","args":[],"socket":"/tmp/x"})", "missing \"dir\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner::Command cmd{fs::read_symlink("/proc/self/exe").string(), {"browser-hold"}};
    std::string err_file = (home.path() / "err").string();
    // Truncated on opening, so each case sees only its own messages.
    UniqueFd err(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto child = runner::spawn(cmd, {runner::Stdio::Pipe, runner::Stdio::Pipe, err.get()});
    ASSERT_TRUE(child);
    UniqueFd in(child->take_stdin());
    (void)runner::write_stdin(in.get(), c.input);
    in.reset();
    UniqueFd out(child->take_stdout());
    // Here the output is read to its end and not just to a line feed, since a holder that fails to
    // start exits and so closes the pipe.
    std::string said;
    char ch;
    while (::read(out.get(), &ch, 1) == 1) said += ch;
    int status = child->wait();
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Output and error text are searched together, so a case need not say on which of the two its
    // failure is reported.
    EXPECT_NE((said + home.read("err")).find(c.answer_part), std::string::npos) << said << home.read("err");
    EXPECT_FALSE(fs::exists(socket));
  }
}

}  // namespace
}  // namespace browser_test
