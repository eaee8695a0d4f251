// cli/pipeline.cpp: checking a pipeline file.
#include "cli/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/i18n.h"
#include "core/pipeline/file.h"
#include "core/pipeline/texts.h"
#include "core/utf8.h"

namespace cli {

Status pipeline_check(const std::filesystem::path& file) {
  const std::string shown = file.string();
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // Opening a folder succeeds; reading it is what fails.
  if (!in || in.bad() || std::filesystem::is_directory(file)) {
    const int err = !in && errno ? errno : EISDIR;
    return errno_error(i18n::tr("could not read %{path}", {{"path", shown}}), err);
  }
  const std::string slug = utf8::sanitize(file.filename().empty() ? "" : file.stem().native());
  if (file.filename().empty() || !pipeline::valid_slug(slug))
    return Error(i18n::tr("%{path}: the file name is the pipeline id; use only lowercase letters, digits and hyphens",
                          {{"path", shown}}));
  Result<pipeline::PipelineDef> read = pipeline::parse_pipeline(slug, text.view());
  if (!read) return Error(shown + ": " + read.error().message());
  const std::string line = shown + ": ok · " + pipeline::summary(*read, proto::AgentKind::Claude) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return {};
}

}  // namespace cli
