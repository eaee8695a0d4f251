// The engine hash: SipHash-1-3 with zero keys, and a stable 16-digit text.
#include <gtest/gtest.h>

#include <string>

#include "plugin-host/sandbox/engine_hash.h"
#include "plugin-host/wasm/engine.h"

namespace {

TEST(EngineHash, SipHash13WithZeroKeysMatchesKnownValues) {
  // Values of CPython's siphash13, whose keys are zero with PYTHONHASHSEED=0.
  struct Row {
    std::string bytes;
    std::uint64_t hash;
  };
  for (const Row& row : {Row{"a", 0x407448d2b89b1813ull}, Row{"abcdefgh", 0x3f7b849c0b8e35eaull},
                         Row{"hello world, sip", 0x7fc0b9d0d55312c4ull}}) {
    EXPECT_EQ(sandbox::siphash13(row.bytes), row.hash) << row.bytes;
  }
}

TEST(EngineHash, IsSixteenLowerCaseHexDigitsAndTheSameEachTime) {
  std::string hash = sandbox::engine_hash();
  ASSERT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(sandbox::engine_hash(), hash);
}

TEST(EngineHash, CoversTheRuntimeItsFeaturesAndTheRewriter) {
  std::string identity = sandbox::engine().identity();
  for (const char* part : {"wabt 1.0.32", "extended-const", "multi-value", "rewriter "}) {
    EXPECT_NE(identity.find(part), std::string::npos) << part << " in " << identity;
  }
  // Off by default, and left off.
  EXPECT_EQ(identity.find("memory64"), std::string::npos);
}

}  // namespace
