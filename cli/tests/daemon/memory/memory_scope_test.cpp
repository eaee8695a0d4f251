#include "cli/daemon/memory/memory_scope.h"

#include <gtest/gtest.h>

#include "tests/support/lang.h"

namespace {

using memory::MemoryScope;

TEST(MemoryScope, AnAgentReadsOnlyItsOwnProject) {
  struct Case {
    const char* name;
    MemoryScope scope;
    const char* folder;
    bool allowed;
  };
  const memory::ProjectRoot app{"/work/app"};
  const Case cases[] = {
      {"unrestricted, any folder", memory::Unrestricted{}, "/anywhere", true},
      {"unrestricted, an empty folder", memory::Unrestricted{}, "", true},
      {"no project, even its own folder", memory::NoProject{}, "/work/app", false},
      {"the root itself", app, "/work/app", true},
      {"a folder inside", app, "/work/app/packages/web", true},
      {"a trailing separator", app, "/work/app/", true},
      {"repeated separators and dots", app, "/work//./app/src", true},
      {"a name that only begins alike", app, "/work/app2", false},
      {"the parent", app, "/work", false},
      {"a relative folder", app, "work/app", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = memory::check_own_project(c.scope, c.folder);
    EXPECT_EQ(c.allowed, got.ok());
    if (!got) {
      EXPECT_EQ("An agent only reads the memory of its own project.", got.error().text());
    }
  }
}

TEST(MemoryScope, RefusesInTheUsersLanguage) {
  EXPECT_EQ("Un agente solo lee la memoria de su propio proyecto.", test_support::in_lang(i18n::Lang::Es, [] {
              return memory::check_own_project(memory::NoProject{}, "/work/app").error().text();
            }));
}

}  // namespace
