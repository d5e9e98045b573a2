/*
 * Checks that each error variant reports its kind and renders its message text exactly. It also
 * checks that two errors compare equal only when both the kind and the fields match. RenderCase
 * pairs an error with the kind and the text it must give.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace telm {
namespace {

struct RenderCase {
  TelmError error;
  ErrorKind kind;
  const char* text;
};

TEST(TelmError, RendersEveryKind) {
  using namespace errors;
  // The "4\xC3\x97" "4" pair is split into two literals because a hex escape goes on taking hex
  // digits, so a following 4 would be read into the escape. The last case passes the largest
  // 64-bit value, to show the index is printed in full and without a sign.
  const RenderCase cases[] = {
      {InvalidDimension{1}, ErrorKind::InvalidDimension, "invalid subsystem dimension 1: must be \xE2\x89\xA5 2"},
      {SubsystemOutOfRange{5, 3}, ErrorKind::SubsystemOutOfRange, "subsystem index 5 out of range (system has 3 subsystems)"},
      {DimensionOverflow{}, ErrorKind::DimensionOverflow, "total Hilbert space dimension overflows usize"},
      {DimensionMismatch{4, 2}, ErrorKind::DimensionMismatch,
       "operator matrix size 4\xC3\x97" "4 is incompatible with target subspace dimension 2"},
      {TargetCountMismatch{1, 2}, ErrorKind::TargetCountMismatch, "operator targets 2 subsystem(s) but was defined for 1"},
      {ParameterIndexOutOfRange{7, 3}, ErrorKind::ParameterIndexOutOfRange,
       "parameter index 7 out of range (parameter vector length: 3)"},
      {ParameterCountMismatch{1, 0}, ErrorKind::ParameterCountMismatch, "gate requires 1 parameter(s) but 0 were supplied"},
      {InstructionSubsystemOutOfRange{4, 2}, ErrorKind::InstructionSubsystemOutOfRange,
       "circuit instruction references subsystem 4, which does not exist in the system (has 2 subsystems)"},
      {ChannelsUnsupported{}, ErrorKind::ChannelsUnsupported,
       "backend does not support channel application (use DensityMatrix backend)"},
      {OutputSlotOccupied{"e'0"}, ErrorKind::OutputSlotOccupied,
       "output slot 'e'0' is already occupied by a previous measurement"},
      {NotImplemented{"statevector backend currently supports qubit systems only"}, ErrorKind::NotImplemented,
       "not yet implemented: statevector backend currently supports qubit systems only"},
      {Interrupted{}, ErrorKind::Interrupted, "interrupted"},
      {SubsystemOutOfRange{18446744073709551615u, 0}, ErrorKind::SubsystemOutOfRange,
       "subsystem index 18446744073709551615 out of range (system has 0 subsystems)"},
  };
  // The kind check prints the expected text, so a failure names the case that broke.
  for (const RenderCase& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(TelmError, ComparesByKindAndFields) {
  EXPECT_EQ(TelmError(errors::TargetCountMismatch{1, 2}), TelmError(errors::TargetCountMismatch{1, 2}));
  // The same two numbers in swapped fields must differ, and so must the same number under two
  // kinds, so comparison looks at both the kind and each field.
  EXPECT_NE(TelmError(errors::TargetCountMismatch{1, 2}), TelmError(errors::TargetCountMismatch{2, 1}));
  EXPECT_NE(TelmError(errors::InvalidDimension{2}), TelmError(errors::SubsystemOutOfRange{2, 0}));
}

}  // namespace
}  // namespace telm
