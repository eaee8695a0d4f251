// A recording's messages decoded into events, and the events turned into
// the flow the user saves: folding, sign-in steps, parameters, and the
// expectations kept only in a form the next run can meet.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/flow/convert.h"
#include "core/flow/events.h"

namespace flow_convert_test {

using Json = nlohmann::ordered_json;
using flow::Action;
using flows::FieldKind;
using flows::FlowEvent;

TEST(browser_flows_events, DecodesTheScriptsMessagesAndDropsTheRest) {
  struct Case {
    const char* what;
    Json message;
    std::optional<FlowEvent> want;
  };
  // The case that uses it expects 2000 characters in all: the 5 of space, "a", line break, "b" and
  // space, then 1994 letters and the ellipsis.
  const std::string value3000(3000, 'v');
  // A role is required; a name is too for a click, but not for Enter. White space in a name is
  // trimmed and folded, whereas a field's value keeps its own. A role of 40 letters is cut to 29
  // and an ellipsis, 30 in all. The field's kind comes from its type, from a word within auto, or
  // from the role, as for the switch. A password or card number yields an event without the value
  // the message brought; a plain field without a value yields no event.
  const Case cases[] = {
      {"a click", {{"k", "click"}, {"role", "button"}, {"name", " Pay \n now "}},
       FlowEvent{FlowEvent::Click{{"button", "Pay now"}}}},
      {"a click without a name", {{"k", "click"}, {"role", "button"}, {"name", ""}}, std::nullopt},
      {"Enter without a name", {{"k", "enter"}, {"role", "button"}}, FlowEvent{FlowEvent::Enter{{"button", ""}}}},
      {"no role", {{"k", "enter"}, {"name", "x"}}, std::nullopt},
      {"a long role", {{"k", "click"}, {"role", std::string(40, 'r')}, {"name", "x"}},
       FlowEvent{FlowEvent::Click{{std::string(29, 'r') + "\u2026", "x"}}}},
      {"a password keeps no value", {{"k", "fill"}, {"role", "textbox"}, {"name", "P"}, {"type", "password"}, {"value", "hunter2"}},
       FlowEvent{FlowEvent::Fill{{"textbox", "P"}, std::nullopt, FieldKind::Password}}},
      {"a card number", {{"k", "fill"}, {"role", "textbox"}, {"name", "C"}, {"auto", "billing cc-number"}, {"value", "4111"}},
       FlowEvent{FlowEvent::Fill{{"textbox", "C"}, std::nullopt, FieldKind::Sensitive}}},
      {"a one-time code", {{"k", "fill"}, {"role", "textbox"}, {"name", "C"}, {"auto", "one-time-code"}},
       FlowEvent{FlowEvent::Fill{{"textbox", "C"}, std::nullopt, FieldKind::Sensitive}}},
      {"an e-mail in capitals", {{"k", "fill"}, {"role", "textbox"}, {"name", "E"}, {"type", "EMAIL"}, {"value", "a@b"}},
       FlowEvent{FlowEvent::Fill{{"textbox", "E"}, "a@b", FieldKind::Identity}}},
      {"a user name among tokens", {{"k", "fill"}, {"role", "textbox"}, {"name", "U"}, {"auto", "section-a username"}, {"value", "ada"}},
       FlowEvent{FlowEvent::Fill{{"textbox", "U"}, "ada", FieldKind::Identity}}},
      {"a switch", {{"k", "fill"}, {"role", "switch"}, {"name", "Dark"}, {"value", "true"}},
       FlowEvent{FlowEvent::Fill{{"switch", "Dark"}, "true", FieldKind::Toggle}}},
      {"a plain fill without value", {{"k", "fill"}, {"role", "textbox"}, {"name", "N"}}, std::nullopt},
      {"a long value keeps its spaces", {{"k", "fill"}, {"role", "textbox"}, {"name", "N"}, {"value", " a\nb " + value3000}},
       FlowEvent{FlowEvent::Fill{{"textbox", "N"}, " a\nb " + std::string(1994, 'v') + "\u2026", FieldKind::Plain}}},
      {"a blank notice", {{"k", "notice"}, {"text", " \n "}}, std::nullopt},
      {"a notice", {{"k", "notice"}, {"text", " \n Saved\n "}}, FlowEvent{FlowEvent::Notice{"Saved"}}},
      {"another kind", {{"k", "open"}, {"text", "x"}}, std::nullopt},
      {"not an object", Json::array({"click"}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flows::parse_event(c.message), c.want);
  }
}

FlowEvent open(std::string url) { return {FlowEvent::Open{std::move(url)}}; }
FlowEvent went(std::string url) { return {FlowEvent::WentTo{std::move(url)}}; }
FlowEvent click(std::string role, std::string name) { return {FlowEvent::Click{{std::move(role), std::move(name)}}}; }
// The role is last and has a default, so fills of text boxes can leave it out while toggles pass
// "checkbox".
FlowEvent fill(std::string name, std::optional<std::string> value, FieldKind kind = FieldKind::Plain,
               std::string role = "textbox") {
  return {FlowEvent::Fill{{std::move(role), std::move(name)}, std::move(value), kind}};
}
// The role equals the default one of fill, so an Enter with a fill's name points at the same
// target and can submit it.
FlowEvent enter(std::string name) { return {FlowEvent::Enter{{"textbox", std::move(name)}}}; }
FlowEvent notice(std::string text) { return {FlowEvent::Notice{std::move(text)}}; }
FlowEvent note(std::string text) { return {FlowEvent::Note{std::move(text)}}; }

// The optional parts follow the order of flow::Step: expected address, expected text, note.
flow::Step step(Action a, std::optional<std::string> url = {}, std::optional<std::string> text = {},
                std::optional<std::string> note = {}) {
  return {std::move(a), std::move(url), std::move(text), std::move(note)};
}

// A site sealed while the user recorded keeps the shape of what was done
// there, never what was typed or shown.
TEST(browser_flows_events, ASealedSiteKeepsTheShapeWithoutTheValues) {
  struct Case {
    const char* what;
    FlowEvent event;
    std::optional<FlowEvent> want;
  };
  // A field keeps its target and kind without its value, so the step can still be built. A
  // toggle's value stays, as it is a state to set and not typed text. A notice holds nothing but
  // the page's words, so the whole event goes.
  const Case cases[] = {
      {"an e-mail loses its value", fill("Email", "ada@x.test", FieldKind::Identity),
       fill("Email", std::nullopt, FieldKind::Identity)},
      {"a plain field loses its value", fill("Name", "Ada"), fill("Name", std::nullopt)},
      {"a toggle keeps its state", fill("Remember", "false", FieldKind::Toggle, "checkbox"),
       fill("Remember", "false", FieldKind::Toggle, "checkbox")},
      {"a password stays without one", fill("Password", std::nullopt, FieldKind::Password),
       fill("Password", std::nullopt, FieldKind::Password)},
      {"what the page said goes", notice("Welcome back, Ada"), std::nullopt},
      {"a click stays", click("button", "Sign in"), click("button", "Sign in")},
      {"Enter stays", enter("Password"), enter("Password")},
      {"an address stays", went("http://shop.test/account"), went("http://shop.test/account")},
      {"the user's note stays", note("the usual"), note("the usual")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flows::sealed_shape(c.event), c.want);
  }
}

// Events are folded in order. A later fill of the same field replaces the earlier value, and an
// Enter in that field turns into its submit flag, while an Enter elsewhere becomes a key press.
// The step gets a placeholder such as {{name}}, and a plain value moves to the parameter's
// example. An address reached after a click becomes that click's expected address, without its
// query, and keeps a second click on the same button from folding into the first.
TEST(browser_flows_convert, TurnsEventsIntoSteps) {
  struct Case {
    const char* what;
    std::vector<FlowEvent> events;
    std::vector<flow::Step> steps;
    // A sign-in adds none: the e-mail typed before its password does not become a parameter.
    std::vector<flow::Param> params;
  };
  const std::string site = "http://shop.test:81";
  // A name that gives the same stem as an earlier one gets a number, so "e mail" becomes e_mail_2.
  // A toggle writes its state into the step, "true" when none was recorded. The sign-in takes in
  // the open, the e-mail, the password and the button; with a toggle in between, the open stays a
  // step of its own. Of several notices the last one counts, several notes are joined with a
  // space, and notes before the first step become the description.
  const Case cases[] = {
      {"the field's latest value wins, Enter there submits",
       {open(site + "/a"), fill("Name", "A"), fill("Name", "Ada"), enter("Name")},
       {step(Action{Action::Open{"/a"}}), step(Action{Action::Fill{{"textbox", "Name"}, "{{name}}", true}})},
       {{"name", "Name", "Ada", false}}},
      {"Enter elsewhere presses it; a repeated click folds",
       {open(site + "/a"), click("button", "Go"), click("button", "Go"), enter("Search")},
       {step(Action{Action::Open{"/a"}}), step(Action{Action::Click{{"button", "Go"}}}),
        step(Action{Action::Press{"Enter"}})},
       {}},
      {"a click after the page moved is a new step",
       {open(site + "/a"), click("button", "Next"), went(site + "/b?page=2"), click("button", "Next")},
       {step(Action{Action::Open{"/a"}}), step(Action{Action::Click{{"button", "Next"}}}, "/b"),
        step(Action{Action::Click{{"button", "Next"}}})},
       {}},
      {"names alike get numbers, no name gives campo",
       {fill("E-mail", "x", FieldKind::Plain), fill("e mail", "y"), fill("!!", "z")},
       {step(Action{Action::Fill{{"textbox", "E-mail"}, "{{e_mail}}", false}}),
        step(Action{Action::Fill{{"textbox", "e mail"}, "{{e_mail_2}}", false}}),
        step(Action{Action::Fill{{"textbox", "!!"}, "{{campo}}", false}})},
       {{"e_mail", "E-mail", "x", false}, {"e_mail_2", "e mail", "y", false}, {"campo", "!!", "z", false}}},
      {"a secret and an identity keep no example, a toggle keeps its state",
       {fill("Code", std::nullopt, FieldKind::Sensitive), fill("Mail", "ada@x.test", FieldKind::Identity),
        fill("Terms", std::nullopt, FieldKind::Toggle, "checkbox"), fill("News", "false", FieldKind::Toggle, "checkbox")},
       {step(Action{Action::Fill{{"textbox", "Code"}, "{{code}}", false}}),
        step(Action{Action::Fill{{"textbox", "Mail"}, "{{mail}}", false}}),
        step(Action{Action::Fill{{"checkbox", "Terms"}, "true", false}}),
        step(Action{Action::Fill{{"checkbox", "News"}, "false", false}})},
       {{"code", "Code", std::nullopt, true}, {"mail", "Mail", std::nullopt, false}}},
      {"e-mail, password and the button become one sign-in",
       {open(site + "/login?next=1"), note("the usual"), fill("Email", "ada@x.test", FieldKind::Identity),
        fill("Password", std::nullopt, FieldKind::Password), click("button", "Sign in"), notice("Welcome back"),
        went(site + "/account#top"), click("link", "Orders")},
       {step(Action{Action::SignIn{"/login?next=1", "/account", {"textbox", "Password"}}}, {}, "Welcome back",
             "the usual"),
        step(Action{Action::Click{{"link", "Orders"}}})},
       {}},
      {"a toggle before the password stays out of the sign-in",
       {open(site + "/in"), fill("Remember", "true", FieldKind::Toggle, "checkbox"),
        fill("Password", std::nullopt, FieldKind::Password), enter("Password"), went(site + "/home")},
       {step(Action{Action::Open{"/in"}}), step(Action{Action::Fill{{"checkbox", "Remember"}, "true", false}}),
        step(Action{Action::SignIn{"/in", "/home", {"textbox", "Password"}}})},
       {}},
      {"notices and notes land on the step before them",
       {note("Before"), note("anything"), notice("dropped before any step"), open(site + "/"), notice("dropped on an open"),
        click("button", "Save"), notice("Saving"), notice("Saved all"), note("one"), note("two")},
       {step(Action{Action::Open{"/"}}), step(Action{Action::Click{{"button", "Save"}}}, {}, "Saved all", "one two")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const flow::Flow got = flows::flow_from_events(c.events);
    EXPECT_EQ(got.steps, c.steps);
    EXPECT_EQ(got.params, c.params);
  }
  // Rows are picked by position here and for the count below: 7 is the case of notices and notes,
  // 5 the sign-in. A row added before them shifts both.
  const flow::Flow noted = flows::flow_from_events(cases[7].events);
  EXPECT_EQ(noted.description, "Before anything");
  EXPECT_EQ(noted.site, site);
  // An address on app.voro.localhost gives the flow no site, and neither does a recording without
  // an address.
  EXPECT_FALSE(flows::flow_from_events({open("http://app.voro.localhost:7/x")}).site);
  EXPECT_FALSE(flows::flow_from_events({click("button", "Go")}).site);
  const flows::RecordingCount count = flows::count_recording(cases[5].events);
  // The eight events count as two steps, the sign-in and the click on "Orders".
  EXPECT_EQ(count.steps, 2u);
  EXPECT_TRUE(count.sign_in);
}

TEST(browser_flows_convert, ExpectedAddressesStopWhereRunsDiffer) {
  struct Case {
    const char* address;
    std::vector<std::string> examples;
    std::optional<std::string> want;
  };
  // The address is cut before the first segment that may differ in another run: a number, a
  // segment as long as the 26 letters, or one that matches an example, as ada-lovelace matches
  // "Ada Lovelace". What follows goes with it, the query included. The example "!!" has no letter
  // or digit and must match nothing. "/" and "/7" would leave a bare slash, so no address is
  // expected at all.
  const Case cases[] = {
      {"/orders/12345/edit", {}, "/orders/"},
      {"http://shop.test:81/orders/12345/edit?x", {}, "http://shop.test:81/orders/"},
      {"/files/abcdefghijklmnopqrstuvwxyz/view", {}, "/files/"},
      {"/users/ada-lovelace/profile", {"Ada Lovelace"}, "/users/"},
      {"/users/ada/profile", {"!!"}, "/users/ada/profile"},
      {"/", {}, std::nullopt},
      {"/7", {}, std::nullopt},
      {"/account/", {}, "/account/"},
  };
  for (const Case& c : cases) EXPECT_EQ(flows::stable_address(c.address, c.examples), c.want) << c.address;
}

TEST(browser_flows_convert, ExpectedTextsLoseNumbersAndTakeParameters) {
  // The one-letter example "A" is too short to be replaced: "A 1 B" below gives no text and not
  // {{short}}. The secret pin has no example to look for.
  const std::vector<flow::Param> params = {{"who", "Name", "Ada Lovelace", false},
                                           {"short", "S", "A", false},
                                           {"city", "City", "Paris", false},
                                           {"pin", "PIN", std::nullopt, true}};
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Numbers split the text and one piece is kept. In the first row the pieces are 27 and 22
  // characters long as the page shows them, but 22 and 25 once the name and the city are
  // placeholders, and the second is kept. Pieces of one letter, as in "A 1 B", leave nothing. An
  // example is replaced at both places where it occurs, and also inside a longer word such as
  // "Lovelacex".
  const Case cases[] = {
      {"Thanks, Ada Lovelace! Order 1234 is on its way to Paris", "is on its way to {{city}}"},
      {"Thanks, (Ada Lovelace)! Your order is on its way", "Thanks, ({{who}})! Your order is on its way"},
      {"Paris, Paris.", "{{city}}, {{city}}."},
      {"Order 12 of 3", "Order"},
      {"A 1 B", std::nullopt},
      {"Ada Lovelacex was here", "{{who}}x was here"},
  };
  for (const Case& c : cases) EXPECT_EQ(flows::stable_text(c.text, params), c.want) << c.text;
}

}  // namespace flow_convert_test
