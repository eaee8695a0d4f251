/*
 * Exercises the path of an agent's hook event: read_event takes it from standard input or an
 * argument, spool_record turns it into a JSON line, and append_to_spool adds that line to the
 * session's spool under a file lock. Separate tests cover finding the terminal holder among a
 * process's ancestors and building the context line an agent reads back. The last tests run the
 * built program through a shell, where an event must end up in the spool and an unusable one must
 * end quietly with status 0. Tests that touch the spool create a TempHome first, because the spool
 * path depends on it.
 */
#include "cli/hook.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/tests/upkeep/upkeep_support.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::TempHome;

constexpr const char* kId = "0b8d2c3e-1f2a-4b5c-9d8e-7f6a5b4c3d2e";

// A pipe already holding `text`, its writing end closed.
struct Input {
  explicit Input(std::string_view text) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // Nobody is reading yet, so the text must fit in the pipe's buffer or this write would block
    // for good.
    ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::close(fds[1]);
    // With the writing end closed, a reader gets end of file after the text instead of waiting for
    // more.
    fd = fds[0];
  }
  ~Input() { ::close(fd); }
  // Drains what the code under test left in the pipe, which shows whether it read anything.
  std::string rest() const {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int fd = -1;
};

hook::Event event(std::string text, hook::Source source = hook::Source::Claude) {
  return {*vorod::parse_session_key(kId), source, std::move(text)};
}

// The parameter is not read; it makes the caller hold a TempHome while the path is resolved.
std::string spool_of(const TempHome&) { return upkeep_test::read(paths::hooks_spool_path(kId)); }

TEST(HookReadEvent, TakesNothingWithoutAUsableSessionId) {
  // An unset variable and a malformed id must behave alike: no event, and no byte consumed.
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>("not-a-uuid")}) {
    ScopedEnv env("VORO_SESSION_ID", id);
    Input input("{\"hook_event_name\":\"Stop\"}");
    EXPECT_FALSE(hook::read_event("claude", {}, input.fd));
    EXPECT_EQ("{\"hook_event_name\":\"Stop\"}", input.rest()) << "standard input must stay unread";
  }
}

TEST(HookReadEvent, ReadsTheEventOfEachAgent) {
  struct Case {
    const char* name;
    const char* id;
    const char* agent;
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> text;
  };
  // Claude's event is standard input, byte for byte, blanks included. Codex prefers its last
  // argument and falls back to standard input, so {"a", "b", "{...}"} yields the third. Text that
  // is blank, in ASCII or Unicode terms, or not valid UTF-8 gives no event.
  const Case cases[] = {
      {"claude reads stdin unchanged", kId, "claude", {}, " {\"a\":1}\n", " {\"a\":1}\n"},
      {"simple id", "0b8d2c3e1f2a4b5c9d8e7f6a5b4c3d2e", "claude", {}, "x", "x"},
      {"braced id", "{0B8D2C3E-1F2A-4B5C-9D8E-7F6A5B4C3D2E}", "claude", {}, "x", "x"},
      {"urn id", "urn:uuid:0b8d2c3e-1f2a-4b5c-9d8e-7f6a5b4c3d2e", "claude", {}, "x", "x"},
      {"codex takes the last argument", kId, "codex", {"a", "b", "{\"type\":\"done\"}"}, "", "{\"type\":\"done\"}"},
      {"codex without arguments and input", kId, "codex", {}, "", std::nullopt},
      {"codex's hooks give the event on stdin", kId, "codex", {}, "{\"hook_event_name\":\"Stop\"}",
       "{\"hook_event_name\":\"Stop\"}"},
      {"codex's notify argument wins over stdin", kId, "codex", {"{\"type\":\"done\"}"}, "{\"x\":1}",
       "{\"type\":\"done\"}"},
      {"other agent", kId, "gemini", {}, "{}", std::nullopt},
      {"agent compared byte for byte", kId, "Claude", {}, "{}", std::nullopt},
      {"blank input", kId, "claude", {}, " \n\t\r ", std::nullopt},
      {"unicode blanks", kId, "claude", {}, "\u3000\u00a0\u2028", std::nullopt},
      {"invalid UTF-8", kId, "claude", {}, "{\"a\":\"\xff\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("VORO_SESSION_ID", c.id);
    Input input(c.input);
    std::optional<hook::Event> got = hook::read_event(c.agent, c.args, input.fd);
    ASSERT_EQ(c.text.has_value(), got.has_value());
    if (!got) continue;
    EXPECT_EQ(*c.text, got->text);
    // Whichever spelling the id came in (simple, braced, uppercase or urn), it comes out in
    // lowercase hyphenated form.
    EXPECT_EQ(kId, vorod::hyphenated(got->session));
    EXPECT_EQ(std::string(c.agent) == "codex" ? hook::Source::Codex : hook::Source::Claude, got->source);
  }
}

TEST(HookReadEvent, ReadsAtMostFourMebibytes) {
  ScopedEnv env("VORO_SESSION_ID", kId);
  TempDir dir;
  // One hundred bytes over the limit: the surplus is cut off and the event is still accepted. The
  // input is a file because a pipe could not hold this much without a reader.
  std::string big(hook::kInputLimit + 100, 'a');
  fs::path file = dir.write("input", big);
  int fd = ::open(file.c_str(), O_RDONLY);
  std::optional<hook::Event> got = hook::read_event("claude", {}, fd);
  ::close(fd);
  ASSERT_TRUE(got);
  EXPECT_EQ(hook::kInputLimit, got->text.size());
}

TEST(HookSpool, RecordHasItsKeysInOrder) {
  // The payload is embedded as a JSON string, not as an object, so its quotes and newline are
  // escaped. A missing holder is written as null, keeping the key present.
  EXPECT_EQ(R"({"source":"Claude","payload":"{\"hook_event_name\":\"Stop\"}\n","session":")" + std::string(kId) +
                R"(","holder":null})",
            hook::spool_record(event("{\"hook_event_name\":\"Stop\"}\n"), std::nullopt));
  EXPECT_EQ(R"({"source":"Codex","payload":"é\u0001","session":")" + std::string(kId) + R"(","holder":4242})",
            hook::spool_record(event("é\x01", hook::Source::Codex), 4242));
}

TEST(HookSpool, AppendsOneLinePerEventCreatingTheFolders) {
  TempHome home;
  EXPECT_EQ(hook::Spooled::Written, hook::append_to_spool(event("one"), std::nullopt));
  EXPECT_EQ(hook::Spooled::Written, hook::append_to_spool(event("two"), 77));
  EXPECT_EQ(hook::spool_record(event("one"), std::nullopt) + "\n" + hook::spool_record(event("two"), 77) + "\n",
            spool_of(home));
}

TEST(HookSpool, AFullSpoolIsLeftUnchanged) {
  TempHome home;
  fs::path spool = paths::hooks_spool_path(kId);
  fs::create_directories(spool.parent_path());
  std::ofstream(spool).close();
  // Grows the empty file to exactly the limit without writing that much data.
  fs::resize_file(spool, hook::kSpoolLimit);
  EXPECT_EQ(hook::Spooled::Full, hook::append_to_spool(event("late"), std::nullopt));
  EXPECT_EQ(hook::kSpoolLimit, fs::file_size(spool));
  // The limit is compared with the size before the append. One byte below it, a whole record is
  // still accepted, so the file may end somewhat above the limit.
  fs::resize_file(spool, hook::kSpoolLimit - 1);
  EXPECT_EQ(hook::Spooled::Written, hook::append_to_spool(event("fits"), std::nullopt));
}

// The daemon's drain locks the spool, reads it and removes it; an append that
// waited on the lock must not write into the removed file.
TEST(HookSpool, AnEventNeverGoesIntoAFileTheDrainRemoved) {
  TempHome home;
  fs::path spool = paths::hooks_spool_path(kId);
  fs::create_directories(spool.parent_path());
  // flock belongs to the open file, not to the process, so the appender's own open of the same
  // path does block on this lock.
  int drain = ::open(spool.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(0, ::flock(drain, LOCK_EX));
  std::thread appender([] { EXPECT_EQ(hook::Spooled::Written, hook::append_to_spool(event("kept"), 5)); });
  // Gives the appender time to open the old file and wait on its lock. Unlinking before unlocking
  // means that it wakes up holding a file that no longer has a name.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::unlink(spool.c_str());
  ::flock(drain, LOCK_UN);
  appender.join();
  struct stat st;
  // The path may already lead to a new file, so the removed one is examined through the descriptor
  // still open on it.
  ASSERT_EQ(0, ::fstat(drain, &st));
  EXPECT_EQ(0, st.st_size) << "the event went into the removed file";
  ::close(drain);
  EXPECT_EQ(hook::spool_record(event("kept"), 5) + "\n", spool_of(home));
}

TEST(HookHolder, FindsTheNearestTerminalHolderAbove) {
  TempDir dir;
  // A process whose second argument is "pty-hold", with a child under it.
  upkeep_test::ScriptProcess holder(dir.path(), "pty-hold", "sleep 30 &\necho $!\nwait\n");
  // The script prints its background child's pid first, so reading that line also waits until the
  // child exists.
  int child = std::stoi(holder.line());
  // The search starts at the parent: from the child it meets the holder at once, while from the
  // holder itself it finds nothing.
  EXPECT_EQ(holder.pid(), hook::holder_pid(child));
  EXPECT_EQ(std::nullopt, hook::holder_pid(holder.pid())) << "a process is never its own holder";
  EXPECT_EQ(std::nullopt, hook::holder_pid(::getpid()));
}

TEST(HookContext, PrintsClaudeCodesHookOutput) {
  struct Case {
    const char* event;
    std::optional<std::string> line;
  };
  // A line is produced when the event is a JSON object whose hook_event_name is a string. A number
  // there, an array, another kind of event or broken JSON gives nothing. Quotes in the context are
  // escaped, and the line ends with a newline.
  const Case cases[] = {
      {R"({"hook_event_name":"UserPromptSubmit","prompt":"hi"})",
       "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":\"ctx \\\"q\\\"\"}}\n"},
      {R"({"type":"agent-turn-complete"})", std::nullopt},
      {R"({"hook_event_name":7})", std::nullopt},
      {R"(["hook_event_name"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(c.line, hook::context_line(c.event, "ctx \"q\""));
  }
}

// The command as an agent CLI runs it.
struct Ran {
  int status = -1;
  std::string err;
};

// Runs the built program through the shell with the event as its standard input. Arguments are
// wrapped in single quotes and so must not contain one. The status is what std::system returns,
// where 0 means that the program exited with 0.
Ran run_voro_hook(const std::vector<std::string>& args, const std::string& input, const std::string& id) {
  TempDir dir;
  fs::path in = dir.write("in", input);
  fs::path err = dir.path() / "err";
  std::string cmd = "VORO_SESSION_ID='" + id + "' '" + std::string(VORO_BINARY) + "' hook";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " <'" + in.string() + "' 2>'" + err.string() + "'";
  Ran ran;
  ran.status = std::system(cmd.c_str());
  ran.err = dir.read("err");
  return ran;
}

TEST(HookCommand, SpoolsTheEventWhenNoDaemonTakesIt) {
  TempHome home;
  Ran ran = run_voro_hook({"claude"}, R"({"hook_event_name":"Stop"})", kId);
  EXPECT_EQ(0, ran.status);
  EXPECT_EQ("", ran.err);
  // The expected holder is null, so this test must not itself run beneath a terminal holder.
  EXPECT_EQ(hook::spool_record(event(R"({"hook_event_name":"Stop"})"), std::nullopt) + "\n", spool_of(home));
}

TEST(HookCommand, EndsQuietlyWithNothingToDo) {
  TempHome home;
  // One fault per pair: an unsupported agent with a good id, then a supported agent with a bad id.
  for (const auto& [agent, id] : {std::pair{"gemini", kId}, std::pair{"claude", "nope"}}) {
    Ran ran = run_voro_hook({agent}, R"({"hook_event_name":"Stop"})", id);
    EXPECT_EQ(0, ran.status);
    EXPECT_EQ("", ran.err);
  }
  // Not even the sessions folder may be created when there is no event to keep.
  EXPECT_FALSE(fs::exists(home.path() / "sessions"));
}

}  // namespace
