// `voro sounds DIR`: the whole path made, the 66 notification files written
// with sound WAV headers, the same bytes each run, and a folder that cannot
// be written failing with the system's error.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Binary mode and a copy of the whole buffer keep every byte, so sizes and contents can be
// compared exactly.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reads n bytes, at most 4, as a little-endian number, starting from the highest one: 44 AC 00 00
// gives 0xAC44, which is 44100. The cast to unsigned char keeps bytes above 7F from being
// sign-extended. The caller must make sure that the bytes exist.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// What soxi says of a file: rate, channels and bits, one line each.
std::string soxi(const fs::path& file) {
  std::string out;
  // One run for each flag, with the answers appended in this order, so a stereo 16-bit file gives
  // "44100\n2\n16\n".
  for (const char* flag : {"-r", "-c", "-b"}) {
    const std::string command = std::string("soxi ") + flag + " '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "no soxi";
    char buf[128];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    ::pclose(pipe);
  }
  return out;
}

TEST(SoundsCommand, WritesTheCatalogueTwiceTheSame) {
  test_support::TempHome home;
  // Neither "a" nor "b" exists yet, so the command has to create the parent as well.
  const fs::path dir = home.path() / "a" / "b";
  voro_run::Ran ran = voro_run::run({"sounds", dir.string()});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "");
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++count;
    const std::string b = read(entry.path());
    // 44 bytes is the header with a plain format chunk. Stopping here on a shorter file keeps the
    // reads below within the string.
    ASSERT_GE(b.size(), 44u) << entry.path();
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    // Offsets 22, 24 and 34 hold the channels, the sample rate and the bits per sample.
    EXPECT_EQ(le(b, 22, 2), 2u);
    EXPECT_EQ(le(b, 24, 4), 44100u);
    EXPECT_EQ(le(b, 34, 2), 16u);
    // The data length leaves out the 44 header bytes, and the RIFF length leaves out the first 8,
    // its own tag and size field. For a file of 1044 bytes they are 1000 and 1036.
    EXPECT_EQ(le(b, 40, 4), b.size() - 44);
    EXPECT_EQ(le(b, 4, 4), b.size() - 8);
  }
  EXPECT_EQ(count, 66u);
  for (const char* name : {"voro-chegou-marimba-e.wav", "voro-chegou-marimba-c.wav", "voro-chegou-marimba-d.wav",
                           "voro-precisa-sino-c.wav", "voro-retido-sino-d.wav"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  // An independent reader checks one file, but only where the tool is installed; the header checks
  // above do not depend on it.
  if (::access("/usr/bin/soxi", X_OK) == 0) EXPECT_EQ(soxi(dir / "voro-falhou-vidro-e.wav"), "44100\n2\n16\n");

  // Kept in memory because the second run writes to the same folder. That run must succeed over
  // existing files and leave the same bytes.
  const std::string before = read(dir / "voro-chegou-harpa-d.wav");
  ASSERT_EQ(voro_run::run({"sounds", dir.string()}).code, 0);
  EXPECT_EQ(read(dir / "voro-chegou-harpa-d.wav"), before);
}

TEST(SoundsCommand, AFolderThatCannotBeWrittenFails) {
  test_support::TempHome home;
  // The temporary stream closes at the end of this statement, so the file is there before the
  // command runs. A path below a regular file cannot be created, even by root.
  std::ofstream(home.path() / "file") << "x";
  voro_run::Ran under_file = voro_run::run({"sounds", (home.path() / "file" / "sounds").string()});
  EXPECT_EQ(under_file.code, 1);
  EXPECT_NE(under_file.err.find("Not a directory"), std::string::npos) << under_file.err;
  if (::geteuid() != 0) {  // a read-only folder stops no root
    const fs::path locked = home.path() / "locked";
    fs::create_directory(locked);
    // The owner may list and enter the folder but not create files in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    voro_run::Ran refused = voro_run::run({"sounds", locked.string()});
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
  }
}

}  // namespace
