/*
 * Builds terminal output that resembles real work: code listings, diffs, builds and logs, or
 * Chinese and Japanese prose. Lines of C++ come first, either read from a source tree or made up
 * from word lists, and the generators draw on them with a seeded Random. ASCII and coloured text
 * share one path: a block is chosen, its lines are assembled as pieces with pens, and each line is
 * clipped to the width and written with its escape sequences. The prose takes a separate path that
 * counts wide characters as two columns.
 */
#include "bench/real_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "bench/workload.h"

namespace real_text {
namespace {

using workload::Random;

constexpr std::array<std::string_view, 6> kModules = {"daemon::session", "daemon::holder", "term::history",
                                                       "recording",       "mcp::server",    "git::worktree"};
// Padded to five characters so that what follows lines up. The order matters: a log block draws
// its common levels from the first two and its rare ones from the last two, and indexes its pens
// the same way.
constexpr std::array<std::string_view, 4> kLevels = {"INFO ", "DEBUG", "WARN ", "ERROR"};
constexpr std::array<std::string_view, 8> kKeys = {"session", "pid", "bytes", "elapsed_ms",
                                                   "path",    "fd",  "rows",  "status"};

// A timestamp that moves forward line by line.
std::string timestamp(Random& r, int line) {
  char buf[40];
  const int ms = line * 37 + r.between(0, 36);
  // `%` binds before `+`, so the hour runs from 14 to 23 and then starts at 14 again.
  std::snprintf(buf, sizeof buf, "2026-12-17T%02d:%02d:%02d.%03dZ", 14 + ms / 3600000 % 10, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

// Drops leading spaces only. The result is a view into the caller's text, empty when there is
// nothing but spaces.
std::string_view trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string_view::npos ? std::string_view() : s.substr(a);
}

// A source line that has something on it.
std::string_view some_code(const std::vector<std::string>& sources, Random& r) {
  // Draws until a line fits, so `sources` must hold at least one line with more than 8 characters
  // after its indent; without one this would not return.
  for (;;) {
    std::string_view s = trimmed(sources[r.next() % sources.size()]);
    if (s.size() > 8) return s;
  }
}

// What the generators build a line of: pieces of text, each with the pen a
// highlighter would give it (empty for the default).
struct Piece {
  // Counted by emit as one column per byte, so it has to be printable ASCII.
  std::string text;
  std::string pen;  // SGR parameters, "" for the default pen
};

bool is_ident(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

constexpr std::array<std::string_view, 30> kKeywords = {
    "auto",   "bool",     "break",    "case",     "class",   "const",  "constexpr", "continue", "default", "delete",
    "else",   "enum",     "for",      "if",       "inline",  "int",    "namespace", "new",      "nullptr", "return",
    "static", "struct",   "switch",   "template", "this",    "true",   "false",     "using",    "void",    "while"};

// Splits one line of C++ into pieces as a syntax highlighter colours them.
void highlight(std::string_view line, std::vector<Piece>& out) {
  // The pens mix palette colours (38;5;n), direct colours (38;2;r;g;b) and attributes, so whatever
  // parses the text meets all three forms.
  const std::string kKeyword = "38;2;198;120;221", kFunction = "38;2;97;175;239", kType = "38;5;180",
                    kNumber = "38;5;141", kString = "38;2;152;195;121", kComment = "3;38;2;92;99;112",
                    kPreproc = "38;5;170";
  // Text with the same pen as the piece before it is joined to that piece, so a run of spaces and
  // punctuation stays whole. This includes a piece the caller put in first: a diff's mark merges
  // with the indent behind it.
  auto add = [&out](std::string_view text, const std::string& pen) {
    if (!out.empty() && out.back().pen == pen) {
      out.back().text += text;
    } else {
      out.push_back({std::string(text), pen});
    }
  };
  std::size_t i = 0;
  // A line whose first character after the indent is '#' becomes one piece, with no look at
  // strings or comments inside it.
  const std::size_t first = line.find_first_not_of(' ');
  if (first != std::string_view::npos && line[first] == '#') {
    add(line, kPreproc);
    return;
  }
  while (i < line.size()) {
    const char c = line[i];
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      add(line.substr(i), kComment);
      return;
    }
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, line.size());
      add(line.substr(i, end - i), kString);
      i = end;
    } else if (c >= '0' && c <= '9') {
      // Takes letters too, so 0x7f or 10u is one number, while 1.5 comes out as two numbers around
      // a default-pen dot.
      std::size_t end = i;
      while (end < line.size() && is_ident(line[end])) ++end;
      add(line.substr(i, end - i), kNumber);
      i = end;
    } else if (is_ident(c)) {
      std::size_t end = i;
      while (end < line.size() && is_ident(line[end])) ++end;
      const std::string_view word = line.substr(i, end - i);
      // The order of the tests decides the pen: a keyword stays a keyword before a parenthesis, as
      // in `if(`, and a capitalised name directly before one is coloured as a function, not as a
      // type.
      const bool keyword = std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
      const std::string* pen = nullptr;
      static const std::string kNone;
      if (keyword) {
        pen = &kKeyword;
      } else if (end < line.size() && line[end] == '(') {
        pen = &kFunction;
      } else if (word[0] >= 'A' && word[0] <= 'Z') {
        pen = &kType;
      } else {
        pen = &kNone;
      }
      add(word, *pen);
      i = end;
    } else {
      add(line.substr(i, 1), "");
      ++i;
    }
  }
}

// Writes pieces as a highlighter does: a full pen (reset first) at each
// change, `background` kept under all of them, and the rest of the line
// filled with it when there is one.
void emit(const std::vector<Piece>& pieces, const std::string& background, int columns, std::string& out) {
  std::string current;  // lines start and end with the default pen
  int used = 0;
  for (const Piece& p : pieces) {
    if (used >= columns) break;
    std::string_view text = p.text;
    // Cuts the piece that crosses the edge: with 80 columns and 75 used, a 10-character piece
    // keeps 5. Escape sequences are not counted, so pens do not change where a line is cut.
    if (used + static_cast<int>(text.size()) > columns) text = text.substr(0, static_cast<std::size_t>(columns - used));
    used += static_cast<int>(text.size());
    std::string pen = p.pen;
    // Every pen is written after a reset, which clears the background as well, so the background
    // has to be part of each one: an added line's number gets 0;48;2;26;58;36;38;5;141.
    if (!background.empty()) pen = pen.empty() ? background : background + ";" + pen;
    if (pen != current) {
      out += pen.empty() ? std::string("\x1b[0m") : "\x1b[0;" + pen + "m";
      current = pen;
    }
    out += text;
  }
  // The erase fills the rest of the line with the background in force, so it must come before the
  // reset below.
  if (!background.empty()) out += "\x1b[K";
  if (!current.empty()) out += "\x1b[0m";
  out += '\n';
}

// The blocks both ASCII and coloured text are made of, as pieces.
class Blocks {
 public:
  Blocks(const std::vector<std::string>& sources, int columns, std::uint64_t seed)
      : sources_(sources), columns_(columns), r_(seed) {}

  // Appends the next block of lines; `colour` says whether pens are wanted.
  void next(bool colour, std::string& out, int& lines) {
    // Of ten draws four give a listing, two a diff, one a build and three a log. Each block adds
    // one to `lines` for every line it emits, which make relies on when it cuts the text. No draw
    // depends on `colour`, so a seed gives the same visible text with pens and without.
    switch (r_.between(0, 9)) {
      case 0:
      case 1:
      case 2:
      case 3: listing(colour, out, lines); break;
      case 4:
      case 5: diff(colour, out, lines); break;
      case 6: build(colour, out, lines); break;
      default: log(colour, out, lines); break;
    }
  }

 private:
  std::string code_line(std::size_t at) const {
    // Wraps around, so a block that starts near the end of the sources continues at their
    // beginning.
    std::string s = sources_[at % sources_.size()];
    return s;
  }

  void listing(bool colour, std::string& out, int& lines) {
    const std::size_t start = r_.next() % sources_.size();
    for (int k = 0, n = r_.between(15, 60); k < n; ++k) {
      std::vector<Piece> pieces;
      char number[16];
      // The number shown stays within 1 to 5000 however many sources there are: index 4999 shows
      // 5000 and index 5000 shows 1.
      std::snprintf(number, sizeof number, "%5d  ", static_cast<int>((start + k) % 5000) + 1);
      pieces.push_back({number, colour ? "38;5;242" : ""});
      if (colour) {
        highlight(code_line(start + k), pieces);
      } else {
        pieces.push_back({code_line(start + k), ""});
      }
      emit(pieces, "", columns_, out);
      ++lines;
    }
  }

  void diff(bool colour, std::string& out, int& lines) {
    const std::size_t start = r_.next() % sources_.size();
    emit({{"diff --git a/src/file.cpp b/src/file.cpp", colour ? "1;38;5;39" : ""}}, "", columns_, out);
    emit({{"@@ -" + std::to_string(start % 900 + 1) + ",12 +" + std::to_string(start % 900 + 1) + ",14 @@",
           colour ? "38;5;45" : ""}},
         "", columns_, out);
    lines += 2;
    for (int k = 0, n = r_.between(8, 30); k < n; ++k) {
      // One line in six is removed, one in six is added and the rest are context, which gets no
      // background.
      const int kind = r_.between(0, 5);
      const char* mark = kind == 0 ? "-" : kind == 1 ? "+" : " ";
      const std::string background = !colour ? "" : kind == 0 ? "48;2;63;27;33" : kind == 1 ? "48;2;26;58;36" : "";
      std::vector<Piece> pieces{{mark, ""}};
      if (colour) {
        highlight(code_line(start + k), pieces);
      } else {
        pieces.push_back({code_line(start + k), ""});
      }
      emit(pieces, background, columns_, out);
      ++lines;
    }
  }

  void build(bool colour, std::string& out, int& lines) {
    const int total = r_.between(100, 400);
    for (int k = 0, n = r_.between(5, 25); k < n; ++k) {
      std::vector<Piece> pieces;
      char step[24];
      // The step is drawn afresh for each line, so the numbers jump about instead of counting up.
      std::snprintf(step, sizeof step, "[%3d/%d] ", r_.between(1, total), total);
      pieces.push_back({step, colour ? "32" : ""});
      if (r_.chance(15)) {
        pieces.push_back({"src/term/history.cpp:" + std::to_string(r_.between(10, 900)) + ":" +
                              std::to_string(r_.between(1, 80)) + ": ",
                          colour ? "1" : ""});
        pieces.push_back({"warning: ", colour ? "1;35" : ""});
        pieces.push_back({std::string(some_code(sources_, r_)), ""});
      } else {
        pieces.push_back({"Building CXX object cli/CMakeFiles/cli_lib.dir/daemon/", ""});
        std::string_view code = some_code(sources_, r_);
        std::string name;
        // Makes a file name out of a line of code: `int a = 1;` becomes int_a___1_, later cut to
        // 40 characters.
        for (char c : code) name += is_ident(c) ? c : '_';
        pieces.push_back({name.substr(0, 40) + ".cpp.o", ""});
      }
      emit(pieces, "", columns_, out);
      ++lines;
    }
  }

  void log(bool colour, std::string& out, int& lines) {
    for (int k = 0, n = r_.between(5, 40); k < n; ++k) {
      // Four lines in five are INFO or DEBUG, the others WARN or ERROR.
      const int level = r_.chance(80) ? r_.between(0, 1) : r_.between(2, 3);
      std::vector<Piece> pieces;
      pieces.push_back({timestamp(r_, ++clock_), colour ? "2" : ""});
      pieces.push_back({" ", ""});
      // Indexed by `level`, so it must keep the order of kLevels.
      static constexpr std::array<const char*, 4> kLevelPens = {"32", "38;5;244", "1;33", "1;31"};
      pieces.push_back({std::string(kLevels[static_cast<std::size_t>(level)]), colour ? kLevelPens[level] : ""});
      pieces.push_back({" ", ""});
      pieces.push_back({std::string(r_.pick(kModules)) + ":", colour ? "38;5;110" : ""});
      pieces.push_back({" ", ""});
      pieces.push_back({std::string(some_code(sources_, r_)), ""});
      for (int f = 0, fields = r_.between(0, 4); f < fields; ++f) {
        pieces.push_back({" ", ""});
        pieces.push_back({std::string(r_.pick(kKeys)) + "=", colour ? "38;5;244" : ""});
        pieces.push_back({std::to_string(r_.next() % 100000), colour ? "38;2;229;192;123" : ""});
      }
      emit(pieces, "", columns_, out);
      ++lines;
    }
  }

  // A reference, not a copy: the caller's vector must outlive this object, as it does in make.
  const std::vector<std::string>& sources_;
  int columns_;
  Random r_;
  // Log lines written so far in all blocks, so that a later log block carries on from the time
  // where the last one stopped.
  int clock_ = 0;
};

std::string make(const std::vector<std::string>& sources, int lines, int columns, std::uint64_t seed, bool colour) {
  Blocks blocks(sources, columns, seed);
  std::string out;
  int made = 0;
  while (made < lines) blocks.next(colour, out, made);
  // Cut back to exactly `lines` lines.
  std::size_t at = 0;
  // Blocks are added whole and usually overshoot. Each step moves `at` just past the next newline:
  // for "a\nb\nc\n" and 2 lines it goes to 2, then 4, and the text is cut there. The search cannot
  // fail, since every counted line ended in a newline.
  for (int k = 0; k < lines; ++k) at = out.find('\n', at) + 1;
  out.resize(at);
  return out;
}

// Only wide characters belong here, full-width punctuation included, because columns_of takes
// every non-ASCII character for two columns.
constexpr std::array<std::string_view, 32> kProse = {
    "我先阅读了相关的源代码，然后找到了问题所在。",
    "这个函数在处理空输入时没有返回正确的结果。",
    "测试全部通过，没有发现新的警告。",
    "接下来我会修改解析器，让它能够正确处理宽字符。",
    "请确认是否需要同时更新文档和示例。",
    "编译时出现了一个链接错误，原因是缺少依赖库。",
    "我已经把修改提交到当前分支，并运行了全部测试。",
    "滚动缓冲区中的每一行都按原样保存，不会丢失颜色信息。",
    "这个改动会减少内存占用，同时保持输出速度不变。",
    "日志显示守护进程在启动后三秒内接受了第一个连接。",
    "如果终端宽度发生变化，已经换行的文本需要重新排列。",
    "下面是修改后的代码片段，以及对应的单元测试。",
    "我注意到配置文件里有一个拼写错误，已经顺便改正了。",
    "性能测试的结果比上一次提高了百分之十二。",
    "这个问题只在多线程同时写入时才会出现。",
    "总结：共修改了四个文件，新增了两个测试用例。",
    "まず関連するソースコードを読み、問題の原因を特定しました。",
    "この関数は空の入力に対して正しい値を返していません。",
    "すべてのテストが成功し、新しい警告はありませんでした。",
    "次に、ワイド文字を正しく扱えるようにパーサーを修正します。",
    "ドキュメントとサンプルも更新する必要がありますか。",
    "ビルド中にリンクエラーが発生しました。依存ライブラリが不足しています。",
    "変更を現在のブランチにコミットし、テストをすべて実行しました。",
    "スクロールバックの各行は色の情報を失わずに保存されます。",
    "この変更でメモリ使用量が減り、出力の速度は変わりません。",
    "ログによると、デーモンは起動から三秒以内に最初の接続を受け付けました。",
    "端末の幅が変わると、折り返されたテキストを並べ直す必要があります。",
    "以下が修正後のコードと、対応する単体テストです。",
    "設定ファイルに誤字があったので、ついでに直しておきました。",
    "ベンチマークの結果は前回より十二パーセント向上しました。",
    "この問題は複数のスレッドが同時に書き込むときにだけ発生します。",
    "まとめ：四つのファイルを変更し、テストケースを二つ追加しました。",
};

constexpr std::array<std::string_view, 12> kAsciiBits = {
    "src/term/history.cpp", "History::push", "42",         "cli/daemon/term/grid.cpp", "ctest", "PASS",
    "0x7f3a",               "std::vector<Cell>", "#1234", "200x50",                   "make -j3", "v2.1.0"};

// Columns of UTF-8 text whose only non-ASCII characters are wide ones.
int columns_of(std::string_view s) {
  int n = 0;
  // Lead bytes count two and continuation bytes (0x80 to 0xBF) nothing: "a我" is 61 E6 88 91, which
  // makes 1 + 2 = 3. The bytes must be unsigned, or those above 0x7F could compare as negative.
  for (unsigned char c : s) {
    if (c < 0x80) {
      ++n;
    } else if (c >= 0xC0) {
      n += 2;
    }
  }
  return n;
}

}  // namespace

Result<std::vector<std::string>> source_lines(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* folder : {"core", "cli"}) {
    // A folder that cannot be opened is skipped, and an error on the way ends the walk of that
    // folder only. Neither is reported unless no line is found at all.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() == ".cpp" || p.extension() == ".h") files.push_back(p);
    }
  }
  // Directory order is not defined, and the generators pick lines by index, so the files are
  // sorted to give the same tree the same text.
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      std::string expanded;
      // A line with any control character but a tab, or any byte outside ASCII, is dropped whole;
      // a carriage return at its end is enough. What remains has one column per byte, as emit
      // needs.
      bool ascii = true;
      for (char c : line) {
        if (c == '\t') {
          // Fills up to the next multiple of 8: after 3 characters a tab adds 5 spaces, after 8 it
          // adds 8.
          expanded.append(8 - expanded.size() % 8, ' ');
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
          ascii = false;
        } else {
          expanded += c;
        }
      }
      while (!expanded.empty() && expanded.back() == ' ') expanded.pop_back();
      // Blank lines are kept as empty strings, so listings have gaps as real code does.
      if (ascii) lines.push_back(std::move(expanded));
    }
  }
  if (lines.empty()) return Error("no C++ sources under " + root.string());
  return lines;
}

std::vector<std::string> fixed_sources(std::size_t count, std::uint64_t seed) {
  static constexpr std::array<std::string_view, 24> kNames = {
      "session", "screen",  "bytes",   "journal", "reader", "offset", "status", "result", "buffer", "lines",  "pen",
      "history", "cursor",  "columns", "rows",    "mask",   "secret", "path",   "folder", "entry",  "record", "chunk",
      "holder",  "message"};
  static constexpr std::array<std::string_view, 10> kTypes = {
      "std::string", "std::size_t", "std::uint64_t", "bool",          "int",
      "Result<Line>", "const Row&", "std::string_view", "std::vector<Cell>", "Status"};
  static constexpr std::array<std::string_view, 12> kComment = {
      "the", "feed", "keeps", "what", "a", "killed", "daemon", "would", "lose", "once", "it", "returns"};
  Random r(seed);
  std::vector<std::string> out;
  out.reserve(count);
  // Count of open braces; it sets the indent and which kinds of line may come next.
  int depth = 0;
  auto name = [&] { return std::string(r.pick(kNames)) + (r.chance(40) ? "_" + std::string(r.pick(kNames)) : ""); };
  while (out.size() < count) {
    const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    // The limits are tested in rising order and their meaning depends on the depth. At depth 0
    // anything below 40 is an include or a function's opening, so comments, inner blocks and
    // closing braces occur only inside a function. A 20 opens a block at depth 2, but at depth 4
    // it falls through to the closing brace, which keeps the nesting at 4 or less.
    const int kind = r.between(0, 99);
    if (depth == 0 && kind < 8) {
      out.push_back("#include \"cli/daemon/" + name() + "/" + name() + ".h\"");
    } else if (depth == 0 && kind < 40) {
      out.push_back(std::string(r.pick(kTypes)) + " " + name() + "(" + std::string(r.pick(kTypes)) + " " + name() +
                    ", " + std::string(r.pick(kTypes)) + " " + name() + ") {");
      ++depth;
    } else if (kind < 15) {
      std::string text = indent + "//";
      for (int w = r.between(4, 14); w > 0; --w) text += " " + std::string(r.pick(kComment));
      out.push_back(text + ".");
    } else if (kind < 25 && depth < 4) {
      out.push_back(indent + (r.chance(50) ? "if (" : "for (auto& ") + name() + (r.chance(50) ? " : " : " < ") +
                    name() + ".size()) {");
      ++depth;
    } else if (kind < 40 && depth > 0) {
      // Lowered before the indent is built, so the brace lines up with the line that opened its
      // block.
      --depth;
      out.push_back(std::string(static_cast<std::size_t>(2 * depth), ' ') + "}");
      if (depth == 0) out.emplace_back();
    } else if (kind < 70) {
      out.push_back(indent + std::string(r.pick(kTypes)) + " " + name() + " = " + name() + "." + name() + "(" +
                    std::to_string(r.between(0, 4096)) + ", " + name() + ");");
    } else if (kind < 85) {
      out.push_back(indent + "return " + name() + "(" + name() + ", \"" + name() + " " + name() + "\");");
    } else {
      out.push_back(indent + name() + " += " + name() + "[" + std::to_string(r.between(0, 63)) + "];");
    }
  }
  return out;
}

std::string ascii(const std::vector<std::string>& sources, int lines, int columns, std::uint64_t seed) {
  return make(sources, lines, columns, seed, false);
}

std::string coloured(const std::vector<std::string>& sources, int lines, int columns, std::uint64_t seed) {
  return make(sources, lines, columns, seed, true);
}

// `columns` should be at least 40, the lower bound of the width drawn for each line of prose.
std::string cjk(const std::vector<std::string>& sources, int lines, int columns, std::uint64_t seed) {
  Random r(seed);
  std::string out;
  for (int k = 0; k < lines; ++k) {
    if (r.chance(15)) {
      std::string code(some_code(sources, r));
      // The cut leaves room for the four spaces in front, so the line ends within `columns`.
      out += "    " + code.substr(0, static_cast<std::size_t>(columns - 4)) + "\n";
      continue;
    }
    static constexpr std::array<std::string_view, 4> kLead = {"", "  ", "- ", "> "};
    std::string line(r.pick(kLead));
    const int target = r.between(40, columns);
    for (;;) {
      std::string part(r.pick(kProse));
      if (r.chance(60)) part = std::string(r.pick(kAsciiBits)) + " " + part;
      // The 1 is kept for the space that may follow, so a line never passes its target: with 20 of
      // 40 columns used, a part of 19 fits and one of 20 ends the line. The longest sentences take
      // more than 40 columns, so a narrow line can end up with its lead alone.
      if (columns_of(line) + columns_of(part) + 1 > target) break;
      line += part;
      if (r.chance(30)) line += ' ';
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace real_text
