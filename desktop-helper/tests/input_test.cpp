// The command reader and the timer as a command uses them: a child process
// whose standard input and output are pipes, its main thread parked on the
// main queue.
#include "desktop-helper/input.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "desktop-helper/out.h"
#include "desktop-helper/platform/main_queue.h"

namespace {

struct Child {
  int code = -1;
  std::string out;
};

// Runs `body` in a child with `input` on its standard input; `body` parks
// the main thread and ends the process from a callback.
Child run_child(const std::string& input, const std::function<void()>& body) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    body();
    std::_Exit(99);
  }
  ::close(in[0]);
  ::close(out[1]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  Child child;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) child.out.append(buf, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) child.code = WEXITSTATUS(status);
  return child;
}

TEST(HelperInput, CommandsArriveInOrderOnTheMainQueue) {
  Child child = run_child(" \t\n\n[1,2]\n{bad\n{}\r\n  {\"t\":\"stop\"}  \n", [] {
    input::commands([](std::optional<helper::Json> command) {
      if (!command) {
        helper::out::emit("end");
        helper::finish(0);
      }
      helper::out::emit("got", {{"command", *command}});
    });
    main_queue::park();
  });
  EXPECT_EQ(child.code, 0);
  EXPECT_EQ(child.out,
            R"({"t":"error","message":"Comando inválido: não é um objeto JSON."})" "\n"
            R"({"t":"error","message":"Comando inválido: não é um objeto JSON."})" "\n"
            R"({"t":"got","command":{}})" "\n"
            R"({"t":"got","command":{"t":"stop"}})" "\n"
            R"({"t":"end"})" "\n");
}

TEST(HelperInput, TheTimerRepeatsUntilCancelled) {
  Child child = run_child("", [] {
    auto fired = std::make_shared<int>(0);
    auto timer = std::make_shared<std::shared_ptr<main_queue::Timer>>();
    *timer = main_queue::every(std::chrono::milliseconds(5), [fired, timer] {
      helper::out::emit("tick", {{"n", ++*fired}});
      if (*fired == 3) {
        (*timer)->cancel();
        // Anything still queued runs before this.
        main_queue::post([] { helper::finish(0); });
      }
    });
    main_queue::park();
  });
  EXPECT_EQ(child.code, 0);
  EXPECT_EQ(child.out, R"({"t":"tick","n":1})" "\n" R"({"t":"tick","n":2})" "\n" R"({"t":"tick","n":3})" "\n");
}

}  // namespace
