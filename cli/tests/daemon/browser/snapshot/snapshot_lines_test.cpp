// The page snapshot's pure parts over hand-made accessibility trees: element
// lines and their numbers, the walk, masking, the element index, the cuts
// and notes, references and element boxes.
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/element_index.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/snapshot/walk.h"
#include "cli/daemon/browser/tools/element_box.h"
#include "cli/daemon/browser/tools/node_description.h"

namespace {

using Json = nlohmann::ordered_json;
using snapshot::Capture;

// One accessibility node: its id, role, name, children and backend id.
Json ax(const std::string& id, const std::string& role, const std::string& name = "",
        std::vector<std::string> kids = {}, std::optional<std::int64_t> backend = std::nullopt) {
  Json n = Json::object();
  n["nodeId"] = id;
  n["role"] = Json{{"type", "role"}, {"value", role}};
  n["name"] = Json{{"type", "computedString"}, {"value", name}};
  n["childIds"] = kids;
  // A node made without a backend id lacks the key altogether. Elements are numbered by that id,
  // so such a node can never carry an @e number.
  if (backend) n["backendDOMNodeId"] = *backend;
  return n;
}

// Takes the node by value and returns it, so calls can nest to give one node several properties.
// The first push_back on the missing "properties" key turns it from null into an array.
Json with_prop(Json n, const std::string& key, Json value) {
  n["properties"].push_back(Json{{"name", key}, {"value", Json{{"type", "x"}, {"value", value}}}});
  return n;
}

// An empty string still counts as a value: a textbox given "" prints = "", while a combobox
// without this key lists its options instead.
Json with_value(Json n, Json value) {
  n["value"] = Json{{"type", "string"}, {"value", value}};
  return n;
}

// The node under test goes to position 0 with the nodes it refers to behind it, because
// element_line looks children up through the index and the capture.
std::string line_of(const Json& node, snapshot::RefTable& refs, Capture capture = {}) {
  capture.insert(capture.begin(), node);
  // The index stores positions in the capture, so it is built after the insertion; built earlier,
  // every position would be one too low.
  const snapshot::NodeIndex index = snapshot::node_index(capture);
  return snapshot::element_line(index, capture, refs, capture[0]);
}

// State is printed by role: false "checked" gives "unchecked" on a checkbox but nothing on a
// button, and false "expanded" gives "collapsed" on a tree item but nothing on a combobox. Numbers
// that must be whole are refused as floats: level 2 prints (h2), level 2.0 prints nothing, and
// backend id 7.0 earns no @e number.
TEST(SnapshotElementLine, LinesByRoleValueAndState) {
  // Ids and option nodes are made in step, twelve of each. The listbox line must stop after Opt 7,
  // the eighth, and gives no hint that more follow.
  std::vector<std::string> twelve;
  Capture options;
  for (int i = 0; i < 12; ++i) {
    twelve.push_back("o" + std::to_string(i));
    options.push_back(ax("o" + std::to_string(i), "option", "Opt " + std::to_string(i)));
  }
  struct Case {
    const char* what;
    Json node;
    // Nodes that the childIds of `node` point at; left empty where the line depends on the node
    // alone.
    Capture more;
    // A name of 100 letters comes out as 79 letters and an ellipsis, 80 characters in all. A name
    // of nothing but white space is treated as no name, so no empty quotes appear.
    std::string want;
  } cases[] = {
      {"empty textbox", with_value(ax("1", "textbox", "", {}, 40), ""), {}, "textbox @e1 = \"\""},
      {"combobox without value lists options",
       ax("1", "combobox", "Size", {"a", "b"}, 5),
       {ax("a", "option", "Small"), ax("b", "MenuListOption", "Large")},
       "combobox \"Size\" @e1 (options: Small, Large)"},
      {"unchecked checkbox", with_prop(ax("1", "checkbox", "Keep", {}, 5), "checked", "false"), {},
       "checkbox \"Keep\" @e1 unchecked"},
      {"button not checked", with_prop(ax("1", "button", "Go", {}, 5), "checked", "false"), {}, "button \"Go\" @e1"},
      {"collapsed combobox", with_prop(ax("1", "combobox", "C", {}, 5), "expanded", false), {}, "combobox \"C\" @e1"},
      {"collapsed tree item", with_prop(ax("1", "treeitem", "T", {}, 5), "expanded", false), {},
       "treeitem \"T\" @e1 collapsed"},
      {"heading float level", with_prop(ax("1", "heading", "Title", {}, 5), "level", 2.0), {}, "heading \"Title\""},
      {"heading level", with_prop(ax("1", "heading", "Title", {}, 5), "level", 2), {}, "heading \"Title\" (h2)"},
      {"long name", ax("1", "link", std::string(100, 'a'), {}, 5), {},
       "link \"" + std::string(79, 'a') + "\u2026\" @e1"},
      {"blank name", ax("1", "button", " \n\t ", {}, 5), {}, "button @e1"},
      {"float backend id", [] { Json n = ax("1", "button", "Go"); n["backendDOMNodeId"] = 7.0; return n; }(), {},
       "button \"Go\""},
      {"masked password", [] { Json n = ax("1", "textbox", "Password", {}, 9); n["voroHidden"] = true; return n; }(),
       {}, "textbox \"Password\" @e1 = (hidden)"},
      {"number value", with_prop(
                           [] { Json n = ax("1", "slider", "Vol", {}, 5); n["value"] = Json{{"value", 2.5}}; return n; }(),
                           "disabled", true),
       {}, "slider \"Vol\" @e1 = \"2.5\" disabled"},
      {"image", ax("1", "img", "Logo", {}, 5), {}, "img \"Logo\""},
      {"listbox of twelve", ax("1", "listbox", "L", twelve, 5), options,
       "listbox \"L\" @e1 (options: Opt 0, Opt 1, Opt 2, Opt 3, Opt 4, Opt 5, Opt 6, Opt 7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new table for each case, so the first numbered element is @e1 whatever ran before it.
    snapshot::RefTable refs;
    EXPECT_EQ(line_of(c.node, refs, c.more), c.want);
  }
}

// A number belongs to a backend id, not to a label. Assigning id 40 twice gives 1 both times and
// only replaces the stored label; the new id 41 then gets 2.
TEST(SnapshotRefTable, NumbersStayAndCountOnAcrossNavigations) {
  snapshot::RefTable refs;
  EXPECT_EQ(refs.assign(40, "textbox"), 1u);
  EXPECT_EQ(refs.assign(40, "textbox \"Email\""), 1u);
  // `next` is the number the next unknown element will get; the repeated assignment above must not
  // have moved it.
  EXPECT_EQ(refs.next, 2u);
  EXPECT_EQ(refs.by_number.at(1).second, "textbox \"Email\"");
  EXPECT_EQ(refs.assign(41, "button"), 2u);

  // The tab's table belongs to the document it was made for.
  browser::TabRecord tab;
  tab.refs = refs;
  // The generation has not changed since the table was stored, so refs_of hands back the same
  // entries and 41 keeps its 2.
  EXPECT_EQ(snapshot::refs_of(tab).assign(41, "button"), 2u);
  // A raised generation stands for a new document. refs_of then drops the entries but keeps `next`
  // at 3, so id 41 gets 3 and not its former 2. An old number therefore finds nothing rather than
  // a different element of the new page.
  ++tab.generation;
  snapshot::RefTable& fresh = snapshot::refs_of(tab);
  EXPECT_TRUE(fresh.by_number.empty());
  EXPECT_EQ(fresh.assign(41, "button"), 3u);
  EXPECT_EQ(fresh.assign(7, "link"), 4u);
}

// The walk of a whole capture from its first node, as indented text.
struct Walked {
  std::vector<std::string> lines;
  std::uint32_t offscreen_elements = 0, offscreen_text_blocks = 0;
  bool text_cut = false;
};

// Runs the walk the way the tests need it: index, context, walk, flush, indentation. Passing
// `table` lets a test look at the numbers afterwards; otherwise a table local to this call is used
// and numbering starts at 1.
Walked walk_all(const Capture& capture, snapshot::SnapshotView view = {}, snapshot::RefTable* table = nullptr) {
  // A max_children of 0 means the test set no limits, so defaults apply: 25 children per node, and
  // 1500 for the text budget as the second number. A test that sets its own limits must give a
  // max_children above 0 or they are replaced here.
  if (view.limits.max_children == 0) view.limits = {25, 1500, 16000};
  snapshot::RefTable own;
  snapshot::RefTable& refs = table ? *table : own;
  const snapshot::NodeIndex index = snapshot::node_index(capture);
  snapshot::WalkContext ctx(capture, index, view, refs);
  std::vector<snapshot::SnapshotLine> lines;
  std::string pending;
  snapshot::walk(ctx, 0, 0, lines, pending);
  // Text still held in `pending` when the walk returns becomes lines here. The flush also works on
  // ctx, so the counters are read after it, in the return below.
  snapshot::flush_text(ctx, pending, lines, 0);
  return {snapshot::indent_lines(lines), ctx.offscreen_elements, ctx.offscreen_text_blocks, ctx.text_cut};
}

using Lines = std::vector<std::string>;

// Text inside one paragraph is joined and trimmed: " Hello " and "world" give "Hello world", while
// the next paragraph starts a new line. A text equal to the name of the field after it, as "Email
// " is once trimmed, is dropped; "Your mail" differs from "Email" and stays.
TEST(SnapshotWalk, PrunesTheTreeIntoLines) {
  struct Case {
    const char* what;
    // The first node is the root, where the walk begins. The others are reached through childIds,
    // so a missing link would silently drop a branch.
    Capture capture;
    // Small landmarks, tables and rows fold into one line with their parts set apart by a middle
    // dot, and a nested search folds into its navigation. A main keeps its own line with the
    // content indented below, and its name is not printed. An ignored button gives neither line
    // nor number, yet its text remains; a region without content leaves nothing.
    Lines want;
  } cases[] = {
      {"paragraphs",
       {ax("r", "RootWebArea", "", {"p", "q"}), ax("p", "paragraph", "", {"t1", "t2"}),
        ax("t1", "StaticText", " Hello "), ax("t2", "StaticText", "world"), ax("q", "paragraph", "", {"t3"}),
        ax("t3", "StaticText", "Bye")},
       {"Hello world", "Bye"}},
      {"label equal to the field",
       {ax("r", "RootWebArea", "", {"l", "f"}), ax("l", "StaticText", "Email "),
        with_value(ax("f", "textbox", "Email", {}, 3), "")},
       {"textbox \"Email\" @e1 = \"\""}},
      {"label unlike the field",
       {ax("r", "RootWebArea", "", {"l", "f"}), ax("l", "StaticText", "Your mail"),
        with_value(ax("f", "textbox", "Email", {}, 3), "")},
       {"Your mail", "textbox \"Email\" @e1 = \"\""}},
      {"folded landmarks",
       {ax("r", "RootWebArea", "", {"n", "s"}), ax("n", "navigation", "Main", {"a", "b", "c"}),
        ax("a", "link", "A", {}, 1), ax("b", "link", "B", {}, 2), ax("c", "link", "C", {}, 3),
        ax("s", "search", "", {"g"}), ax("g", "button", "Go", {}, 4)},
       {"navigation \"Main\": link \"A\" @e1 \u00B7 link \"B\" @e2 \u00B7 link \"C\" @e3 \u00B7 search: button \"Go\" @e4"}},
      {"main is never folded",
       {ax("r", "RootWebArea", "", {"m"}), ax("m", "main", "Body", {"a"}), ax("a", "link", "A", {}, 1)},
       {"main", "  link \"A\" @e1"}},
      {"row",
       {ax("r", "RootWebArea", "", {"t"}), ax("t", "table", "", {"w"}), ax("w", "row", "", {"c1", "c2", "c3"}),
        ax("c1", "cell", "", {"x"}), ax("x", "StaticText", "Ann"), ax("c2", "cell", "", {"k"}),
        ax("k", "link", "Edit", {}, 8), ax("c3", "checkbox", "Pick", {}, 9)},
       {"table: row: Ann \u00B7 link \"Edit\" @e1 \u00B7 checkbox \"Pick\" @e2"}},
      {"ignored node",
       {ax("r", "RootWebArea", "", {"i"}), [] { Json n = ax("i", "button", "Hidden", {"t"}, 4); n["ignored"] = true; return n; }(),
        ax("t", "StaticText", "inside")},
       {"inside"}},
      {"empty section",
       {ax("r", "RootWebArea", "", {"s"}), ax("s", "region", "Empty", {"x"}), ax("x", "generic")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(walk_all(c.capture).lines, c.want);
  }
}

// 40 items against the default limit of 25 leave lines for Item 0 to Item 24 and a note for the
// other 15, hence 26 lines. Both runs differ only in whether the list has a backend id.
TEST(SnapshotWalk, ListsTheFirstChildrenAndPointsAtTheRest) {
  for (bool numbered : {true, false}) {
    Capture capture = {ax("r", "RootWebArea", "", {"l"}), ax("l", "list", "Items")};
    // Without a backend id the list cannot be numbered, so the note has no reference to offer as a
    // scope and gives just the count.
    if (numbered) capture[1]["backendDOMNodeId"] = 500;
    for (int i = 0; i < 40; ++i) {
      const std::string id = std::to_string(i);
      capture[1]["childIds"].push_back("i" + id);
      capture.push_back(ax("i" + id, "listitem", "", {"t" + id}));
      capture.push_back(ax("t" + id, "StaticText", "Item " + id));
    }
    snapshot::RefTable refs;
    Walked got = walk_all(capture, {}, &refs);
    ASSERT_EQ(got.lines.size(), 26u);
    EXPECT_EQ(got.lines[24], "Item 24");
    EXPECT_EQ(got.lines[25], numbered ? "\u2026 (+15; use scope=@e1)" : "\u2026 (+15)");
    // The list prints no line of its own, yet the note gives it a number; the table must tie that
    // number to backend id 500 for the scope to find it.
    if (numbered) EXPECT_EQ(refs.by_number.at(1).first, 500);
  }
}

// Only what lies between top and bottom is printed; the rest is counted, elements and text blocks
// apart.
TEST(SnapshotWalk, CountsWhatLiesOutsideTheBand) {
  Capture capture = {ax("r", "RootWebArea", "", {"top", "s"}), ax("top", "link", "Near", {}, 1),
                     ax("s", "region", "Far", {"a", "b", "p"}, 2), ax("a", "link", "A", {}, 3),
                     ax("b", "heading", "H", {}, 4), ax("p", "paragraph", "", {"t1", "t2"}, 5),
                     ax("t1", "StaticText", "one", {}, 6), ax("t2", "StaticText", "two", {}, 7)};
  snapshot::SnapshotView view;
  view.layout = true;
  view.top = -400;
  view.bottom = 1200;
  view.boxes[1] = {10, 20};
  // Ids 3 to 7 are everything inside the region. Their 5000 is past the bottom of 1200, whereas
  // the 10 of id 1 is within -400 to 1200. The region itself, id 2, gets no box, and it prints no
  // line because nothing in it is left to show.
  for (std::int64_t id = 3; id <= 7; ++id) view.boxes[id] = {5000, 20};
  Walked got = walk_all(capture, view);
  EXPECT_EQ(got.lines, Lines{"link \"Near\" @e1"});
  // Link A. The region is not counted as an element, and the heading goes to the text blocks.
  EXPECT_EQ(got.offscreen_elements, 1u);
  EXPECT_EQ(got.offscreen_text_blocks, 2u);  // the heading, and one block of text
}

// The 30 letters of the first paragraph use up the budget exactly and are printed whole. The
// button after them still appears, because spent text does not stop elements; "later" is dropped
// and sets text_cut.
TEST(SnapshotWalk, DropsTextOnceTheBudgetIsSpent) {
  Capture capture = {ax("r", "RootWebArea", "", {"p1", "b", "p2"}), ax("p1", "paragraph", "", {"t1"}),
                     ax("t1", "StaticText", std::string(30, 'x')), ax("b", "button", "Go", {}, 1),
                     ax("p2", "paragraph", "", {"t2"}), ax("t2", "StaticText", "later")};
  snapshot::SnapshotView view;
  view.limits = {25, 30, 16000};
  Walked got = walk_all(capture, view);
  EXPECT_EQ(got.lines, (Lines{std::string(30, 'x'), "button \"Go\" @e1"}));
  EXPECT_TRUE(got.text_cut);
}

// A capture of `depth` nested wrappers with a button at the bottom.
Capture deep_capture(int depth) {
  // The nodes lie flat in the capture and name each other by id, so the depth is in the childIds
  // chain and not in nested JSON. For depth 2 the chain is n0, n1, n2, with n2 the button.
  Capture capture;
  for (int i = 0; i < depth; ++i) {
    // The roles alternate between two wrapper kinds that print no line, so the button ends up
    // alone and without indentation.
    capture.push_back(ax("n" + std::to_string(i), i % 2 ? "generic" : "Section", "", {"n" + std::to_string(i + 1)}));
  }
  capture.push_back(ax("n" + std::to_string(depth), "button", "Deep", {}, 1));
  return capture;
}

TEST(SnapshotNodeIndex, FindsTheNodesChildIdsName) {
  // Two nodes named "dup" (the later wins), one named "" (what an entry that
  // is no string looks up), one whose nodeId is no string (not indexed).
  Capture capture = {ax("root", "RootWebArea"), ax("dup", "button", "first"), ax("", "text"), ax("dup", "button", "second")};
  Json odd = ax("x", "generic");
  odd["nodeId"] = 7;
  capture.push_back(odd);
  const snapshot::NodeIndex index = snapshot::node_index(capture);
  // Five nodes but three entries: root, dup and the empty id. The second "dup" overwrites the
  // first, and the node whose nodeId is the number 7 is left out.
  EXPECT_EQ(index.size(), 3u);
  struct Case {
    // Kept as JSON because an entry of childIds need not be a string. Both 7 and null look up the
    // empty id and so find position 2.
    Json id;
    std::optional<std::size_t> at;
  };
  const std::vector<Case> cases = {
      {"root", 0}, {"dup", 3}, {"", 2}, {7, 2}, {nullptr, 2}, {"x", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(snapshot::node_by_id(c.id, capture, index), c.at) << c.id.dump();
  Json parent = ax("p", "generic");
  // Results follow the order of childIds and skip ids that are not found: dup gives 3, missing
  // gives nothing, 7 gives 2, root gives 0.
  parent["childIds"] = Json::array({"dup", "missing", 7, "root"});
  EXPECT_EQ(snapshot::children_of(parent, capture, index), (std::vector<std::size_t>{3, 2, 0}));
  EXPECT_TRUE(snapshot::children_of(parent, capture, snapshot::NodeIndex()).empty());
}

// The index has to outlive changes to the nodes it was built from; one that relied on the old
// addresses of their id texts would fail here.
TEST(SnapshotNodeIndex, StaysRightOnALargePageWhoseNodesGainFields) {
  // Enough nodes for long probe runs; then every node gains fields, as
  // masking adds them, which moves each node's own texts in memory.
  Capture capture;
  Json list = ax("list", "list");
  for (int i = 0; i < 5000; ++i) {
    capture.push_back(ax(std::to_string(i), "listitem"));
    // Children are listed backwards, so child i must resolve to position 4999 - i. A result that
    // merely followed the capture order would fail.
    list["childIds"].push_back(std::to_string(4999 - i));
  }
  capture.push_back(list);
  const snapshot::NodeIndex index = snapshot::node_index(capture);
  // Runs after the index is built and before it is used. An ordered_json object keeps its members
  // in a vector, so eight more fields make it reallocate.
  for (Json& node : capture) {
    for (int f = 0; f < 8; ++f) node["extra" + std::to_string(f)] = f;
  }
  const std::vector<std::size_t> kids = snapshot::children_of(capture.back(), capture, index);
  ASSERT_EQ(kids.size(), 5000u);
  for (std::size_t i = 0; i < kids.size(); ++i) ASSERT_EQ(kids[i], 4999 - i);
  // 5000 is the position of the list node, but no node has that id; a lookup must not take a
  // number for a position.
  EXPECT_EQ(snapshot::node_by_id(Json("5000"), capture, index), std::nullopt);
}

TEST(SnapshotWalk, WalksTenThousandLevelsOnASmallStack) {
  // Static, because pthread_create needs a plain function pointer and a lambda can only become one
  // if it captures nothing.
  static Capture capture = deep_capture(10000);
  static Walked got;
  static std::size_t options = 0;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 KiB over 10,000 levels is about 26 bytes a level, too little for a call frame each. Any of
  // the functions below that recursed once per level would overflow the stack.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto body = [](void*) -> void* {
    got = walk_all(capture);
    snapshot::NodeIndex index = snapshot::node_index(capture);
    options = snapshot::collect_options(index, capture, capture[0]).size();
    // Masking changes the capture, so it comes after the walk whose line is checked below.
    snapshot::mask_fields(capture, {1});
    (void)snapshot::parse_ax_nodes(capture);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
  // The join makes the thread's writes to `got` and `options` visible here; neither may be read
  // before it.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(got.lines, Lines{"button \"Deep\" @e1"});
  EXPECT_EQ(options, 0u);
}

// Masking has to remove the typed text from every place it shows up: the field's value and the
// text nodes below it. Field labels stay, so the field can still be recognised.
TEST(SnapshotMask, HidesProtectedFieldsAndWhatIsBelowThem) {
  Capture capture = {ax("r", "RootWebArea", "", {"f", "g"}),
                     with_value(ax("f", "textbox", "Password", {"t", "inner"}, 10), "hunter2"),
                     ax("t", "StaticText", "hunter2"),
                     with_value(ax("inner", "textbox", "Inner", {}, 11), "x"),
                     with_value(ax("g", "textbox", "Email", {}, 12), "a@b.c")};
  // The three textboxes holding a value, in capture order. The static text is no field and is not
  // listed.
  EXPECT_EQ(snapshot::filled_input_ids(capture), (std::vector<std::int64_t>{10, 11, 12}));
  snapshot::mask_fields(capture, {10, 11});
  EXPECT_EQ(capture[1]["voroHidden"], true);
  EXPECT_TRUE(capture[1]["value"].is_null());
  // With its children unlinked, the walk cannot get below the password field.
  EXPECT_TRUE(capture[1]["childIds"].empty());
  EXPECT_EQ(snapshot::name_of(capture[1]), "Password");
  EXPECT_EQ(snapshot::name_of(capture[3]), "Inner");  // its own label stays
  // This text node repeats what was typed, so its name is cleared as well as being cut off from
  // its parent.
  EXPECT_TRUE(capture[2]["name"].is_null());
  // Inner is no longer reached and uses up no number, which is why Email is @e2.
  EXPECT_EQ(walk_all(capture).lines,
            (Lines{"textbox \"Password\" @e1 = (hidden)", "textbox \"Email\" @e2 = \"a@b.c\""}));
}

// An option inside a combobox is left out, even with a listbox between them, while one in a free
// listbox is indexed. A dialog without a name takes its inner text with white space collapsed, and
// one with no text either is left out.
TEST(SnapshotElementIndex, IndexesActionableAndAnnouncingElements) {
  Capture capture = {ax("r", "RootWebArea", "", {"c", "lb", "d", "e", "b"}), ax("c", "combobox", "C", {"l"}, 1),
                     ax("l", "listbox", "", {"o1"}, 2), ax("o1", "option", "In combo", {}, 3),
                     ax("lb", "listbox", "", {"o2"}, 4), ax("o2", "option", "Free", {}, 5),
                     ax("d", "dialog", "", {"dt"}, 6), ax("dt", "StaticText", "  Are   you sure?"),
                     ax("e", "dialog", "", {}, 7),
                     with_prop(with_prop(ax("b", "button", "", {}, 8), "focused", true), "disabled", true),
                     ax("b2", "link", "Later", {}, 8)};
  // ax() writes no parentId, so the links upwards are added by hand: In combo leads to its listbox
  // and on to the combobox.
  capture[2]["parentId"] = "c";
  capture[3]["parentId"] = "l";
  capture[5]["parentId"] = "lb";
  snapshot::ElementIndex index = snapshot::parse_ax_nodes(capture);
  EXPECT_FALSE(index.count(3));
  EXPECT_EQ(index.at(5), (snapshot::ElementInfo{"option", "Free", ""}));
  EXPECT_EQ(index.at(6).name, "Are you sure?");
  EXPECT_FALSE(index.count(7));
  // The button and the link share backend id 8, and the later node wins.
  EXPECT_EQ(index.at(8), (snapshot::ElementInfo{"link", "Later", ""}));
  // With the link gone the button shows through: it is kept without a name, and its state holds "
  // disabled" but says nothing of the focus.
  capture.pop_back();
  EXPECT_EQ(snapshot::parse_ax_nodes(capture).at(8), (snapshot::ElementInfo{"button", "", " disabled"}));
  EXPECT_TRUE(snapshot::parse_ax_nodes({}).empty());
  // An ignored node and one whose backend id is not whole are both left out of the live ids, which
  // removes 1 and 2. Children of the ignored combobox still count, so 3 remains.
  capture[1]["ignored"] = true;
  capture[2]["backendDOMNodeId"] = 1.5;
  EXPECT_EQ(snapshot::live_node_ids(capture), (std::vector<std::int64_t>{3, 4, 5, 6, 7, 8}));
}

TEST(SnapshotCutLines, KeepsWhatFitsAndEndsWithTheNote) {
  std::vector<std::string> lines(200, std::string(99, 'x'));  // 20,000 bytes with their line breaks
  // 159 lines take 15,900 bytes and the note 35 with its break, 15,935 in all. A 160th line would
  // reach 16,000 and leave no room for the note.
  snapshot::cut_lines(lines, 16000);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "(cut; use scope=@eN to see a part)");
  std::size_t total = 0;
  for (const std::string& l : lines) total += l.size() + 1;
  EXPECT_LE(total, 16000u);
  EXPECT_EQ(lines.size(), 160u);  // 159 lines of 100 bytes and the note

  std::vector<std::string> fits = {"a", "b"};
  // Two lines of one byte and their breaks make exactly 4, and a text that just meets the limit is
  // left as it is.
  snapshot::cut_lines(fits, 4);
  EXPECT_EQ(fits, (std::vector<std::string>{"a", "b"}));
}

// A zero count is left out of the note, and two counts are joined by "and", each with its own
// singular or plural.
TEST(SnapshotNotes, OffScreenAndCutNotes) {
  struct Case {
    std::uint32_t elements, blocks;
    // `full` changes only the advice for cut text here: a snapshot already taken in full cannot
    // suggest full=true, so it suggests scrolling.
    bool cut, full;
    std::vector<std::string> want;
  } cases[] = {
      {0, 0, false, false, {}},
      {1, 0, false, false, {"(+1 element off screen; use full=true or scope=@eN)"}},
      {3, 1, false, false, {"(+3 elements and +1 text block off screen; use full=true or scope=@eN)"}},
      {0, 2, true, false, {"(+2 text blocks off screen; use full=true or scope=@eN)", "(text cut; use full=true to read more)"}},
      {0, 0, true, true,
       {"(text cut at the snapshot limit; for the rest, scroll the page with press PageDown and take a snapshot "
        "without full)"}},
  };
  for (const Case& c : cases) {
    snapshot::PageSnapshot snap;
    snap.offscreen_elements = c.elements;
    snap.offscreen_text_blocks = c.blocks;
    snap.text_cut = c.cut;
    EXPECT_EQ(snapshot::snapshot_notes(snap, c.full), c.want);
  }
}

// Spaces around the reference and a missing @ are accepted, but the e is required. A plus sign may
// precede the digits, a minus may not, and anything after them fails. The largest number is
// 4294967295; one more no longer fits 32 bits and is an error instead of wrapping to 0.
TEST(ToolsParseRef, ReadsReferences) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"  @e12 ", 12}, {"e7", 7}, {"@e+3", 3}, {"@e", std::nullopt}, {"12", std::nullopt},
      {"@e4294967296", std::nullopt}, {"@e4294967295", 4294967295u}, {"@e-1", std::nullopt},
      {"@e+", std::nullopt}, {"@e1x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::uint32_t> got = tools::parse_ref(c.text);
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), std::string(c.text) + " is not a ref (@eN)");
    }
  }
}

// The name starts after the first quote. A quote inside it stays, while the quotes that end the
// label are dropped. A label with no quotes comes back unchanged.
TEST(ToolsQuotedName, TakesTheNameOutOfALabel) {
  EXPECT_EQ(tools::quoted_name("textbox \"Email\""), "\u201CEmail\u201D");
  EXPECT_EQ(tools::quoted_name("button \"Say \"hi\"\""), "\u201CSay \"hi\u201D");
  EXPECT_EQ(tools::quoted_name("heading"), "heading");
}

// A quad is four corners as x, y pairs, and the box spans their lowest and highest values. For the
// rectangle, x runs from 10 to 110 and y from 20 to 60, giving 100 by 40 with its centre at 60,
// 40. The rotated square spans 0 to 100 both ways.
TEST(PageElementBox, ChoosesTheFirstVisibleQuad) {
  // The viewport is 800 by 600, so a quad starting at x 900 is out of view. One that ends at y -10
  // is out as well, and the next quad is tried.
  const Json metrics = Json::parse(R"({"cssLayoutViewport":{"clientWidth":800,"clientHeight":600,"pageX":0,"pageY":300}})");
  struct Case {
    const char* what;
    const char* quads;
    std::optional<std::vector<double>> want;  // x, y, width, height, point x, point y
  } cases[] = {
      {"rectangle", R"({"quads":[[10,20,110,20,110,60,10,60]]})", std::vector<double>{10, 20, 100, 40, 60, 40}},
      {"zero width", R"({"quads":[[10,20,10,20,10,60,10,60]]})", std::nullopt},
      {"above, then a second line", R"({"quads":[[0,-50,100,-50,100,-10,0,-10],[0,5,50,5,50,25,0,25]]})",
       std::vector<double>{0, 5, 50, 20, 25, 15}},
      {"beyond the right edge", R"({"quads":[[900,20,1000,20,1000,60,900,60]]})", std::nullopt},
      {"rotated", R"({"quads":[[50,0,100,50,50,100,0,50]]})", std::vector<double>{0, 0, 100, 100, 50, 50}},
      {"not eight numbers", R"({"quads":[[1,2,3]]})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<page::ElementBox> box = page::box_of(metrics, Json::parse(c.quads));
    // Fatal, so that below this point box and want are either both set or both empty.
    ASSERT_EQ(box.has_value(), c.want.has_value());
    if (!box) continue;
    const std::vector<double>& w = *c.want;
    EXPECT_EQ((std::vector<double>{box->x, box->y, box->width, box->height, box->point_x, box->point_y}), w);
    // The scroll position is passed along from pageY and not added to y.
    EXPECT_EQ(box->page_y, 300);
  }
  // Without a layout viewport the viewport counts as 1280 × 800.
  EXPECT_TRUE(page::box_of(Json::object(), Json::parse(R"({"quads":[[1200,700,1210,700,1210,710,1200,710]]})")));
}

// Missing offsets read as 0, and a missing or zero scale reads as 1, which means no zoom.
TEST(PageVisualViewport, ReadsPinchZoom) {
  EXPECT_EQ(page::visual_viewport(Json::parse(R"({"cssVisualViewport":{"offsetX":100,"offsetY":50,"scale":2}})")),
            (page::VisualViewport{100, 50, 2}));
  EXPECT_EQ(page::visual_viewport(Json::parse(R"({"cssVisualViewport":{"scale":0}})")), (page::VisualViewport{0, 0, 1}));
  EXPECT_EQ(page::visual_viewport(Json::object()), (page::VisualViewport{0, 0, 1}));
}

}  // namespace
