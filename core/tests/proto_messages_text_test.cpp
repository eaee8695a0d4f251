// The text forms of messages: replies as the client's handshake error shows
// them, masked secrets in request debug texts, the invalid-message reply and
// notice labels in each language.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/notice.h"
#include "core/proto/server_msg.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// Parsed once during static initialisation, before any test runs. The result is dereferenced
// without a check, so the literal has to stay a valid id.
const proto::SessionId kS = *proto::SessionId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// Restores English for the later cases of this thread.
struct InLanguage {
  // The override belongs to the calling thread, so the texts under test must be produced on the
  // same thread as this object.
  explicit InLanguage(i18n::Lang lang) { i18n::set_thread_override(lang); }
  // Runs when the test's scope ends, also when a failed ASSERT returns early. It sets English and
  // not the language that was active before, so these objects are not meant to be nested.
  ~InLanguage() { i18n::set_thread_override(i18n::Lang::En); }
};

// A kind without fields prints its name alone, a single unnamed payload goes in parentheses, and
// named fields go in braces. Optional values print as None or Some, and results as Ok or Err.
TEST(ReplyText, ShowsKindAndWholePayload) {
  struct Case {
    ServerMsg reply;
    const char* text;
  };
  // The frame cases also pin how floats print: a whole number keeps its decimal, as in 1280.0,
  // while very large and very small values switch to exponents, as in 1e16 and 1e-5.
  const Case cases[] = {
      {ServerMsg::Pong{}, "Pong"},
      {ServerMsg::Focus{}, "Focus { id: None }"},
      {ServerMsg::Web{}, "Web { url: None, error: None }"},
      {ServerMsg::Sessions{}, "Sessions([])"},
      {ServerMsg::Resized{kS, 80, 24},
       "Resized { id: SessionId(67e55044-10b1-426f-9247-bb680e5fe0c8), cols: 80, rows: 24 }"},
      {ServerMsg::Output{kS, {0, 27, 255}}, "Output { id: SessionId(67e55044-10b1-426f-9247-bb680e5fe0c8), data: [0, 27, 255] }"},
      {ServerMsg::Error{"line\nbreak \"q\""}, R"(Error { message: "line\nbreak \"q\"" })"},
      {ServerMsg::Welcome{66, 4242, 1000, 3}, "Welcome { version: 66, pid: 4242, started_at: 1000, sessions: 3 }"},
      {ServerMsg::Notice{kS, proto::NoticeKind::CheckFailed, "t", ""},
       R"(Notice { id: SessionId(67e55044-10b1-426f-9247-bb680e5fe0c8), kind: CheckFailed, title: "t", body: "" })"},
      {ServerMsg::CloudLink{proto::Outcome<std::string>::failure("no")}, R"(CloudLink { result: Err("no") })"},
      {ServerMsg::MachinePort{"m", 1, proto::Outcome<std::uint16_t>::success(2)},
       R"(MachinePort { id: "m", port: 1, result: Ok(2) })"},
      {ServerMsg::Routed{5, router::Pick{proto::AgentKind::Codex, "fast"}},
       R"(Routed { req: 5, pick: Some(Pick { agent: Codex, reason: "fast" }) })"},
      {ServerMsg::LiveFrame{proto::LiveTarget::Duel{kS}, 1, {}, 2, 3, 1280.0f, 0.5f},
       "LiveFrame { target: Duel(SessionId(67e55044-10b1-426f-9247-bb680e5fe0c8)), seq: 1, jpeg: [], width: 2, "
       "height: 3, css_width: 1280.0, css_height: 0.5 }"},
      {ServerMsg::LiveFrame{proto::LiveTarget::Browser{kS}, 0, {}, 0, 0, 1e16f, 0.00001f},
       "LiveFrame { target: Browser(SessionId(67e55044-10b1-426f-9247-bb680e5fe0c8)), seq: 0, jpeg: [], width: 0, "
       "height: 0, css_width: 1e16, css_height: 1e-5 }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, proto::debug_text(c.reply));
}

// The token must be missing from reply_text and from both debug forms, since any of these texts
// may end up on a screen or in a log.
TEST(ReplyText, NeverShowsTheModelCredential) {
  cloud::AiCredential credential;
  credential.token = auth::Secret{"tok-live-123"};
  ServerMsg reply = ServerMsg::AiCredential{proto::Outcome<cloud::AiCredential>::success(credential)};
  for (auto form : {proto::DebugForm::OneLine, proto::DebugForm::MultiLine}) {
    const std::string text = proto::reply_text(reply);
    EXPECT_EQ(std::string::npos, text.find("tok-live-123")) << text;
    // Finding the field name shows that the token was printed in masked form. Without this, a text
    // that left the credential out altogether would pass as well.
    EXPECT_NE(std::string::npos, text.find("token: Some(")) << text;
    EXPECT_EQ(std::string::npos, proto::debug_text(reply, form).find("tok-live-123"));
  }
}

// reply_text takes an optional reply, so its text is wrapped in Some, and an absent reply reads
// None.
TEST(ReplyText, TheOutcomeOfReadingOneFrame) {
  EXPECT_EQ("Some(Pong)", proto::reply_text(ServerMsg::Pong{}));
  EXPECT_EQ("None", proto::reply_text(std::nullopt));
}

TEST(ReplyText, MultiLineForm) {
  // Each level of nesting indents by four spaces and each nested item ends with a comma, even the
  // last one. The outermost closing brace has none.
  EXPECT_EQ("Focus {\n    id: Some(\n        SessionId(\n            67e55044-10b1-426f-9247-bb680e5fe0c8,\n"
            "        ),\n    ),\n}",
            proto::debug_text(ServerMsg{ServerMsg::Focus{kS}}, proto::DebugForm::MultiLine));
}

TEST(RequestText, SecretValuesAreNeverShown) {
  // The same secret sits in three different requests, so each of them has to mask it by itself.
  const ClientMsg requests[] = {
      ClientMsg::SetSecrets{"/p", {{"API_KEY", {"sk-live-123"}}}, {"OLD"}},
      ClientMsg::InstallStoreItem{"mcp/x", std::nullopt, {{"API_KEY", {"sk-live-123"}}}, {}},
      ClientMsg::InstallPlugin{"x", "d", {{"API_KEY", {"sk-live-123"}}}},
  };
  for (const ClientMsg& request : requests) {
    for (auto form : {proto::DebugForm::OneLine, proto::DebugForm::MultiLine}) {
      const std::string text = proto::debug_text(request, form);
      EXPECT_EQ(std::string::npos, text.find("sk-live-123")) << text;
      // The name of the secret stays readable, and only its value is hidden.
      EXPECT_NE(std::string::npos, text.find("API_KEY")) << text;
    }
    // The wire carries the value itself.
    auto bytes = wire::encode(request);
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->end(), std::search(bytes->begin(), bytes->end(), std::begin("sk-live-123"),
                                        std::end("sk-live-123") - 1));
  }
  // The mask has a fixed form that does not reveal the length of the value. Names to delete are
  // not secret and print in full.
  EXPECT_EQ(R"(SetSecrets { project: "/p", set: [("API_KEY", Secret(***))], delete: ["OLD"] })",
            proto::debug_text(requests[0]));
}

TEST(InvalidMessage, NamesTheProtocolVersionAndTheError) {
  // The number in the message is the protocol version, so this text and the Spanish one below
  // change whenever the version does.
  EXPECT_EQ(R"(Error { message: "invalid message (protocol v66): Decoding failed" })",
            proto::debug_text(proto::invalid_message("Decoding failed")));
  // Created after the English check, and in force until the test ends.
  InLanguage es(i18n::Lang::Es);
  // The sentence is translated when the reply is built, while the error detail passed in is
  // inserted as it is.
  EXPECT_EQ("mensaje no válido (protocolo v66): x",
            proto::invalid_message("x").get_if<ServerMsg::Error>()->message);
}

TEST(NoticeLabel, EachKindInEachLanguage) {
  EXPECT_EQ("Finished", proto::label(proto::NoticeKind::Done));
  EXPECT_EQ("Needs you", proto::label(proto::NoticeKind::NeedsInput));
  EXPECT_EQ("Ended", proto::label(proto::NoticeKind::Exited));
  EXPECT_EQ("Error", proto::label(proto::NoticeKind::Error));
  EXPECT_EQ("Verification failed", proto::label(proto::NoticeKind::CheckFailed));
  EXPECT_EQ("Attention", proto::label(proto::NoticeKind::Warning));
  // The labels above are read in the default English, so the switch has to come after them.
  InLanguage pt(i18n::Lang::PtBr);
  EXPECT_EQ("A verificação falhou", proto::label(proto::NoticeKind::CheckFailed));
  EXPECT_EQ("Erro", proto::label(proto::NoticeKind::Error));
}

}  // namespace
