/*
 * Checks the gate and observable tables. kNativeModule must list exactly its fixed names. Aliases
 * must resolve to the same table row as their main name, while unknown, empty or differently cased
 * names find nothing. Every row's matrix must fit its declared Shape at zero angles and at random
 * angles.
 */
#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "gates/gate_table.hpp"
#include "gates/observable_table.hpp"

namespace telm::gates {
namespace {

using Names = std::vector<std::string_view>;

// The native module's lists and names are fixed: these are exactly what it offered before the
// catalogue existed.
TEST(Catalogue, NativeModuleListsItsFixedNames) {
  EXPECT_EQ(listed_gate_names(kNativeModule),
            (Names{"h", "x", "y", "z", "rx", "ry", "rz", "rzz", "cnot", "cx", "cz", "swap"}));
  EXPECT_EQ(listed_observable_names(kNativeModule), (Names{"x", "y", "z", "zz"}));
}

TEST(Catalogue, AliasesFindTheirRowAndUnknownNamesNothing) {
  // find_gate returns a pointer into the table, so an alias and its main name must yield the same
  // address.
  EXPECT_EQ(find_gate("hadamard", kNativeModule), &gate_named("h"));
  EXPECT_EQ(find_gate("cx", kNativeModule), &gate_named("cnot"));
  EXPECT_EQ(find_observable("paulizz", kNativeModule)->pauli, Pauli::ZZ);
  // Lookup is case-sensitive: "H" finds nothing although "h" is listed.
  for (std::string_view unknown : {"", "H", "toffoli", "paulix"}) EXPECT_EQ(find_gate(unknown, kNativeModule), nullptr);
  EXPECT_EQ(find_observable("", kNativeModule), nullptr);
}

// Every row's matrix, at random angles and at the angles where entries vanish, has the shape
// its tag promises: the kernels rely on it.
TEST(Catalogue, EveryMatrixHasItsDeclaredShape) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  for (const GateRow& row : kGateTable) {
    const std::uint64_t dim = row.dim();
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<double> angles(row.n_angles);
      // Trial 0 uses all-zero angles, where sine terms vanish. The other 19 trials draw angles
      // from [-7, 7].
      for (double& a : angles) a = trial == 0 ? 0.0 : angle(rng);
      // The 99 + 99i sentinel exposes any entry that matrix() leaves unwritten.
      std::vector<Complex> m(dim * dim, Complex{99.0, 99.0});
      row.matrix(angles, m);
      for (std::uint64_t r = 0; r < dim; ++r) {
        int nonzero = 0;
        for (std::uint64_t c = 0; c < dim; ++c) {
          const Complex e = m[r * dim + c];
          ASSERT_FALSE(e.re == 99.0 && e.im == 99.0) << row.name() << ": entry not written";
          if (e.re != 0.0 || e.im != 0.0) ++nonzero;
          const bool real = row.shape == Shape::Real || row.shape == Shape::RealSingleEntryRows ||
                            row.shape == Shape::RealDiagonal;
          const bool diagonal = row.shape == Shape::Diagonal || row.shape == Shape::RealDiagonal;
          if (real) {
            EXPECT_EQ(e.im, 0.0) << row.name();
          }
          if (diagonal && r != c) {
            EXPECT_TRUE(e.re == 0.0 && e.im == 0.0) << row.name();
          }
          if (row.shape == Shape::RealDiagonalImaginaryOff) {
            EXPECT_EQ(r == c ? e.im : e.re, 0.0) << row.name();
          }
        }
        // Every shape other than Dense, Real and RealDiagonalImaginaryOff, such as the diagonal
        // and RealSingleEntryRows shapes, may have at most one nonzero entry per row.
        if (row.shape != Shape::Dense && row.shape != Shape::Real && row.shape != Shape::RealDiagonalImaginaryOff) {
          EXPECT_LE(nonzero, 1) << row.name();
        }
      }
    }
  }
}

}  // namespace
}  // namespace telm::gates
