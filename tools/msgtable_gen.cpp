// msgtable_gen: compiles message files into one C++ table of translations.
//
//   msgtable_gen <namespace::symbol> <output.cpp> <file.msg>...
//
// A message file holds rows of three quoted lines, English first:
//
//   # a comment
//   en "%{n} min ago"
//   es "hace %{n} min"
//   pt "há %{n} min"
//
// Quoted texts take the escapes \" \\ \n \t. The build fails on a row that
// lacks a language, an English text given twice, or a translation whose
// placeholder names differ from its English text's.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string en, es, pt;
  std::string where;
};

bool fail(const std::string& where, const std::string& what) {
  std::cerr << where << ": " << what << "\n";
  return false;
}

bool unquote(const std::string& text, std::string* out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  out->clear();
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return false;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i + 1 > text.size() - 1) return false;
    switch (text[i]) {
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case '"': *out += '"'; break;
      case '\\': *out += '\\'; break;
      default: return false;
    }
  }
  return true;
}

std::set<std::string> names(const std::string& text) {
  std::set<std::string> out;
  std::size_t i = 0;
  while ((i = text.find("%{", i)) != std::string::npos) {
    std::size_t close = text.find('}', i + 2);
    if (close == std::string::npos) break;
    out.insert(text.substr(i + 2, close - i - 2));
    i = close + 1;
  }
  return out;
}

bool read_file(const std::string& path, std::vector<Row>* rows) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path, "cannot open");
  std::string line;
  int lineno = 0;
  Row row;
  int have = 0;  // languages read for the current row
  auto finish = [&](const std::string& where) {
    if (have == 0) return true;
    if (have != 3) return fail(where, "a row needs en, es and pt lines in that order");
    rows->push_back(row);
    row = Row();
    have = 0;
    return true;
  };
  while (std::getline(in, line)) {
    ++lineno;
    std::string where = path + ":" + std::to_string(lineno);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    std::string lang = line.substr(0, 2);
    std::string text;
    if (line.size() < 4 || line[2] != ' ' || !unquote(line.substr(3), &text)) {
      return fail(where, "expected: en|es|pt \"text\"");
    }
    if (lang == "en") {
      if (!finish(where)) return false;
      row.en = text;
      row.where = where;
      have = 1;
    } else if (lang == "es" && have == 1) {
      row.es = text;
      have = 2;
    } else if (lang == "pt" && have == 2) {
      row.pt = text;
      have = 3;
    } else {
      return fail(where, "a row needs en, es and pt lines in that order");
    }
  }
  return finish(path + ":" + std::to_string(lineno));
}

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A std::string_view of `text` with its length given, so that no strlen runs.
std::string view(const std::string& text) {
  return "std::string_view(" + literal(text) + ", " + std::to_string(text.size()) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: msgtable_gen <namespace::symbol> <output.cpp> <file.msg>...\n";
    return 2;
  }
  std::string symbol = argv[1];
  std::size_t sep = symbol.rfind("::");
  std::string ns = sep == std::string::npos ? "" : symbol.substr(0, sep);
  std::string name = sep == std::string::npos ? symbol : symbol.substr(sep + 2);

  std::vector<Row> rows;
  for (int i = 3; i < argc; ++i) {
    if (!read_file(argv[i], &rows)) return 1;
  }
  std::map<std::string, const Row*> seen;
  bool ok = true;
  for (const Row& r : rows) {
    auto [it, fresh] = seen.emplace(r.en, &r);
    if (!fresh) ok = fail(r.where, "English text already given at " + it->second->where);
    if (names(r.es) != names(r.en)) ok = fail(r.where, "the Spanish placeholders differ from the English");
    if (names(r.pt) != names(r.en)) ok = fail(r.where, "the Portuguese placeholders differ from the English");
  }
  if (!ok) return 1;
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.en < b.en; });

  std::ostringstream out;
  out << "// Generated by msgtable_gen from the message files; do not edit.\n"
      << "#include \"core/i18n.h\"\n\nnamespace {\n";
  if (!rows.empty()) {
    // constexpr with the lengths spelled out: the table is laid down by the
    // compiler, not built by a static initialiser at every program start.
    out << "constexpr i18n::Row kRows[] = {\n";
    for (const Row& r : rows) {
      out << "    {" << view(r.en) << ", " << view(r.es) << ", " << view(r.pt) << "},\n";
    }
    out << "};\n";
  }
  out << "}  // namespace\n\n";
  if (!ns.empty()) out << "namespace " << ns << " {\n";
  out << "extern const i18n::Table " << name << ";\n"
      << "const i18n::Table " << name << "{" << (rows.empty() ? "nullptr" : "kRows") << ", "
      << rows.size() << "};\n";
  if (!ns.empty()) out << "}  // namespace " << ns << "\n";

  std::string text = out.str();
  // Leave an unchanged output alone so nothing recompiles for nothing.
  std::ifstream old(argv[2], std::ios::binary);
  std::stringstream old_text;
  if (old) old_text << old.rdbuf();
  if (!old || old_text.str() != text) {
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) {
      std::cerr << argv[2] << ": cannot write\n";
      return 1;
    }
  }
  return 0;
}
