/*
 * Checks how attached files are added to the text sent to an agent: the text is trimmed, then
 * images and a video follow after a blank line, with each path written in the form that agent kind
 * reads. The table covers the layout, and the last test covers the path form alone.
 */
#include "core/attach/attach.h"

#include <gtest/gtest.h>

namespace {

using proto::AgentKind;

TEST(AttachWith, NamesTheFilesAsEachAgentReadsThem) {
  struct Case {
    const char* name;
    AgentKind kind;
    const char* text;
    std::vector<std::filesystem::path> images;
    std::optional<std::filesystem::path> video;
    const char* want;
  };
  // One image goes on the label's own line, and two or more become a list. Text that is blank
  // after trimming leaves no blank line before the files.
  const Case cases[] = {
      {"no files: the trimmed text", AgentKind::Claude, "  fix it \n", {}, std::nullopt, "fix it"},
      {"an image", AgentKind::Claude, "fix it", {"/t/a.png"}, std::nullopt, "fix it\n\nImage: /t/a.png"},
      {"several images", AgentKind::Codex, "look", {"/t/a.png", "/t/b.png"}, std::nullopt,
       "look\n\nImages:\n- /t/a.png\n- /t/b.png"},
      {"a video alone, no text", AgentKind::Claude, "   ", {}, std::filesystem::path("/t/v.mov"), "Video: /t/v.mov"},
      {"images and a video", AgentKind::Claude, "x", {"/t/a.png"}, std::filesystem::path("/t/v.mov"),
       "x\n\nImage: /t/a.png\nVideo: /t/v.mov"},
      {"Antigravity escapes spaces after an @", AgentKind::Antigravity, "see", {"/t/my shot 1.png", "/t/b.png"},
       std::filesystem::path("/t/a b.mov"), "see\n\nImages:\n- @/t/my\\ shot\\ 1.png\n- @/t/b.png\nVideo: @/t/a\\ b.mov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attach::with(c.kind, c.text, c.images, c.video), c.want);
  }
}

TEST(AttachReference, ReplacesBytesThatAreNotText) {
  // The byte 0xFF can't occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD, and
  // the result stays valid text.
  EXPECT_EQ(attach::reference(AgentKind::Claude, std::filesystem::path("/t/\xff.png")), "/t/\xEF\xBF\xBD.png");
  EXPECT_EQ(attach::reference(AgentKind::Antigravity, "/t/x y"), "@/t/x\\ y");
}

}  // namespace
