// core/tests/proto_checks.h: the checks every declared record gets, driven
// by its fields() declaration alone. To run them on your types, compile
// their subjects once in your module's subjects unit
// (core/tests/proto_<module>_subjects.cpp):
//
//   #include "core/proto/session.h"
//   #include "core/tests/proto_subject.h"
//   VORO_SUBJECT(proto::SessionInfo);
//   VORO_SUBJECT(proto::CreateRequest);
//
// and list them in its test file:
//
//   #include "core/tests/proto_checks.h"
//   INSTANTIATE_TEST_SUITE_P(Session, ProtoCodec,
//                            ::testing::Values(proto_checks::subject<proto::SessionInfo>(),
//                                              proto_checks::subject<proto::CreateRequest>()),
//                            proto_checks::subject_name);
//
// (the first argument is any name unique in the test program; within one
// list the types' names must differ). For each type: binary and JSON round
// trips of generated samples, every cut-short encoding refused, the two debug
// forms agreeing, and thousands of random and mutated byte strings and JSON
// texts fed to the decoders, each of which must give a value or an error
// without crashing, hanging or allocating more than the input can justify.
//
// Only the small functions of subject<T>() are compiled per type, once; the
// checks themselves are compiled once for all (proto_checks_test.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/proto/debug.h"
#include "core/result.h"
#include "core/wire.h"

namespace proto_checks {

// One type under test, seen through functions of its samples.
struct Subject {
  std::string_view name;
  Result<wire::Bytes> (*encode_sample)(std::uint64_t seed);
  // Decodes `bytes`; false with the reason unless it gives the sample of `seed`.
  bool (*decodes_to_sample)(std::uint64_t seed, std::span<const std::uint8_t> bytes, std::string* why);
  // Decodes `bytes`, then encodes the value again.
  Result<wire::Bytes> (*reencode)(std::span<const std::uint8_t> bytes);
  Result<std::string> (*sample_json)(std::uint64_t seed, json::Layout layout);
  bool (*json_reads_to_sample)(std::uint64_t seed, std::string_view text, std::string* why);
  // The sample through a JSON value (not text) and back.
  bool (*json_value_round_trip)(std::uint64_t seed, std::string* why);
  // Reads `text`, then writes the value again.
  Result<std::string> (*json_rewrite)(std::string_view text);
  std::string (*sample_debug)(std::uint64_t seed, proto::DebugForm form);
};

// The checks' view of T. It is compiled once per type, in the subjects unit
// of the type's family (a *_subjects.cpp beside the test file, through
// core/tests/proto_subject.h); a test file that lists the type only calls it.
template <class T>
const Subject* subject();

std::string subject_name(const ::testing::TestParamInfo<const Subject*>& info);

// The largest single allocation made between start_tracking() and
// stop_tracking() on this thread; 0 in builds whose allocator is the
// sanitizer's (it reports oversized allocations itself).
void start_tracking();
std::size_t stop_tracking();

// A debug text without blanks and line breaks outside its quoted texts, and
// without the commas right before a closing bracket.
std::string without_layout(const std::string& text);

class ProtoCodec : public ::testing::TestWithParam<const Subject*> {};

}  // namespace proto_checks

using proto_checks::ProtoCodec;
