// Every command, hook and terminal holder is a fresh start of the program,
// and each shared library it needs costs every start its loading and
// binding (the shared C++ runtime alone costs milliseconds and private
// pages in every holder). A library that slips in through a link dependency
// shows here, not only in a benchmark.
#include <elf.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The DT_NEEDED names of a 64-bit ELF file; empty when it cannot be read.
std::set<std::string> needed_libraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < sizeof(Elf64_Ehdr)) return {};
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  if (header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shoff + header->e_shnum * sizeof(Elf64_Shdr) > bytes.size()) {
    return {};
  }
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header->e_shoff);
  std::set<std::string> names;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNAMIC) continue;
    const Elf64_Shdr& strings = sections[sections[i].sh_link];
    const auto* entry = reinterpret_cast<const Elf64_Dyn*>(bytes.data() + sections[i].sh_offset);
    for (std::size_t n = 0; n < sections[i].sh_size / sizeof(Elf64_Dyn); ++n) {
      if (entry[n].d_tag == DT_NEEDED) names.insert(bytes.data() + strings.sh_offset + entry[n].d_un.d_val);
    }
  }
  return names;
}

TEST(ProgramLibraries, TheProgramNeedsOnlyTheCLibraryAndItsMaths) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build links the sanitizers' runtime";
#endif
  const std::set<std::string> needed = needed_libraries(VORO_BINARY);
  ASSERT_FALSE(needed.empty()) << "could not read the libraries of " << VORO_BINARY;
  // The loader is there in any case; naming it costs nothing.
  const std::set<std::string> allowed = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
  for (const std::string& name : needed) EXPECT_TRUE(allowed.count(name)) << name << " is linked into the program";
}

// One holder lives beside every session: it needs the C library alone.
TEST(ProgramLibraries, TheTerminalHolderNeedsOnlyTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build links the sanitizers' runtime";
#endif
  const std::string holder = (std::filesystem::path(VORO_BINARY).parent_path() / "voro-holder").string();
  const std::set<std::string> needed = needed_libraries(holder);
  ASSERT_FALSE(needed.empty()) << "could not read the libraries of " << holder;
  const std::set<std::string> allowed = {"libc.so.6", "ld-linux-x86-64.so.2"};
  for (const std::string& name : needed) EXPECT_TRUE(allowed.count(name)) << name << " is linked into the holder";
}

}  // namespace
