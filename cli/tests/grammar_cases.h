// cli/tests/grammar_cases.h: table helpers for the grammar tests: a command
// line and the value it must parse into, or the error it must be refused with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.h"

namespace grammar_cases {

using Args = std::vector<std::string>;

inline std::string joined(const Args& args) {
  std::string out = "voro";
  for (const std::string& arg : args) out += " [" + arg + "]";
  return out;
}

// The parsed line; a failed test and an empty Cli when the parse ended.
inline cli::Cli parse_ok(const Args& args) {
  auto parsed = cli::parse(args);
  if (auto* exit = std::get_if<grammar::Exit>(&parsed)) {
    ADD_FAILURE() << joined(args) << " ended the parse:\n" << exit->text;
    return {};
  }
  return std::get<cli::Cli>(std::move(parsed));
}

// How the parse ended; a failed test when it did not.
inline grammar::Exit parse_exit(const Args& args) {
  auto parsed = cli::parse(args);
  if (auto* exit = std::get_if<grammar::Exit>(&parsed)) return *exit;
  ADD_FAILURE() << joined(args) << " parsed, but should have ended the parse";
  return {};
}

struct Parses {
  Args args;
  cmd::Commands want;
};

inline void expect_parses(const std::vector<Parses>& cases) {
  for (const Parses& c : cases) {
    SCOPED_TRACE(joined(c.args));
    cli::Cli got = parse_ok(c.args);
    ASSERT_TRUE(got.command.has_value());
    EXPECT_EQ(got.command->index(), c.want.index()) << "parsed into " << got.command->name();
    EXPECT_TRUE(*got.command == c.want);
  }
}

// A usage error: status 2 on standard error, starting with "error: " and
// `message` on its own line(s).
struct Refused {
  Args args;
  std::string message;
};

inline void expect_refused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(joined(c.args));
    grammar::Exit exit = parse_exit(c.args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text.substr(0, exit.text.find("\n\n")), "error: " + c.message);
  }
}

}  // namespace grammar_cases
