#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "core/result.hpp"
#include "mps/svd.hpp"

namespace telm {

// The elements of one site as the chain stores them, in its arena. A view: any change of the
// chain may move them.
class SiteElements : public std::span<const std::complex<double>> {
 public:
  using std::span<const std::complex<double>>::span;

  friend bool operator==(SiteElements a, std::span<const std::complex<double>> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
};

// The extents of one site: element (l, s, r) is at (l * phys_dim + s) * right_dim + r, the right
// bond index running fastest.
struct SiteExtents {
  std::uint64_t left_dim = 0;
  std::uint64_t phys_dim = 0;
  std::uint64_t right_dim = 0;

  [[nodiscard]] std::uint64_t element_count() const { return left_dim * phys_dim * right_dim; }
};

// A new tensor for one site, computed outside the chain before the chain takes it.
struct SiteTensorBuffer : SiteExtents {
  using Element = std::complex<double>;
  std::vector<Element> data;

  // All zero except element 0, which is 1. The element count must be at least 1.
  [[nodiscard]] static SiteTensorBuffer zero_state(std::uint64_t left_dim, std::uint64_t phys_dim,
                                                   std::uint64_t right_dim);
  // Rows are l * phys_dim + s; phys_dim must divide the row count.
  [[nodiscard]] static SiteTensorBuffer from_left_matrix(const Eigen::Ref<const RowMatrix>& matrix,
                                                         std::uint64_t phys_dim);
  // Columns are s * right_dim + r; phys_dim must divide the column count.
  [[nodiscard]] static SiteTensorBuffer from_right_matrix(const Eigen::Ref<const RowMatrix>& matrix,
                                                          std::uint64_t phys_dim);
};

// One site of a matrix product state as the chain holds it: its extents and a view of its
// elements in the chain's arena, valid until the chain changes.
struct SiteTensor : SiteExtents {
  using Element = std::complex<double>;
  using RowMap = Eigen::Map<const RowMatrix>;
  using SliceMap = Eigen::Map<const RowMatrix, 0, Eigen::OuterStride<>>;

  SiteElements data;

  // Views of data without copying: (left_dim * phys_dim) × right_dim, left_dim × (phys_dim * right_dim),
  // and the left_dim × right_dim slice of one physical index.
  [[nodiscard]] RowMap left_view() const;
  [[nodiscard]] RowMap right_view() const;
  [[nodiscard]] SliceMap slice_view(std::uint64_t s) const;

  // The same three shapes as new dense matrices.
  [[nodiscard]] RowMatrix to_left_matrix() const { return left_view(); }
  [[nodiscard]] RowMatrix to_right_matrix() const { return right_view(); }
  [[nodiscard]] RowMatrix physical_slice(std::uint64_t s) const { return slice_view(s); }
};

struct MpsConfig {
  // A randomized_svd_min_rows that no matrix reaches: every two-site update is decomposed exactly.
  static constexpr std::uint64_t kAlwaysExact = UINT64_MAX;

  std::uint64_t chi_max = 64;
  double singular_value_eps = 1e-10;
  std::uint64_t randomized_svd_min_rows = 64;
  std::uint64_t randomized_svd_oversampling = 10;
};

// Where one site's elements lie in the packed arena.
struct ArenaSlot {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  std::uint64_t capacity = 0;
  bool operator==(const ArenaSlot&) const = default;
};

// A chain of sites with an orthogonality centre. The site tensors live in one packed arena, one
// region per site; a tensor that outgrows its region moves to the end of the arena and the arena
// is compacted once more than 30 % of it is wasted.
class Mps {
 public:
  using Element = SiteTensor::Element;

  // Longest chain whose bookkeeping is addressable at all; longer ones are refused up front.
  static constexpr std::uint64_t kMaxSites = (std::uint64_t{1} << 40);

  [[nodiscard]] static Result<Mps> zero_state(std::vector<std::uint64_t> phys_dims, const MpsConfig& config);
  // A chain from given site tensors (a saved chain coming back): the extents must chain up, the
  // ends have bond 1, no bond is wider than the smaller side's Hilbert space (the product of the
  // physical dimensions on that side), each site holds exactly its extents' element count, the
  // discarded weight is not negative (NaN is kept, as a chain with NaN angles has it), and
  // `center` names a site. The tensors are taken as they are, so a chain
  // saved and restored evolves bit for bit like the original.
  [[nodiscard]] static Result<Mps> from_sites(std::vector<SiteTensorBuffer> sites, std::uint64_t center,
                                              double discarded_weight, const MpsConfig& config);
  // What makes `sites` unfit for from_sites, in one line naming the site and the numbers;
  // nothing when they are fit.
  [[nodiscard]] static std::optional<std::string> saved_sites_problem(const std::vector<SiteTensorBuffer>& sites,
                                                                      std::uint64_t center, double discarded_weight);

  [[nodiscard]] double norm_sq() const;

  Status apply_single_site_gate(std::uint64_t site, std::span<const Element> matrix);
  Status apply_two_site_gate(std::uint64_t site, std::span<const Element> matrix);

  // Moves the orthogonality centre one bond at a time by QR; the state stays the same up to
  // rounding. site < n_sites.
  void move_center_to(std::uint64_t site);

  void maybe_compact_arena();
  // (slack + abandoned) / arena length, 0 for an empty arena.
  [[nodiscard]] double waste_ratio() const;

  [[nodiscard]] std::uint64_t n_sites() const { return n_sites_; }
  [[nodiscard]] std::uint64_t center() const { return center_; }
  [[nodiscard]] const std::vector<std::uint64_t>& phys_dims() const { return phys_dims_; }
  // Views into the arena, valid until the chain changes.
  [[nodiscard]] std::vector<SiteTensor> tensors() const;
  [[nodiscard]] SiteTensor tensor(std::uint64_t site) const;
  [[nodiscard]] const std::vector<Element>& arena() const { return arena_; }
  [[nodiscard]] const std::vector<ArenaSlot>& slots() const { return slots_; }
  [[nodiscard]] const MpsConfig& config() const { return config_; }
  [[nodiscard]] std::uint64_t abandoned() const { return abandoned_; }
  // Elements that mirror a site tensor (the sum of the slots' lengths); the rest is waste.
  [[nodiscard]] std::uint64_t live_elements() const { return live_; }
  [[nodiscard]] double compaction_threshold() const { return compaction_threshold_; }
  // The largest left or right extent over all sites (1 for a product state).
  [[nodiscard]] std::uint64_t max_bond_dim() const;
  // The squared singular values that two-site updates have dropped, summed over all updates.
  // For a normalised start and unitary gates it is 1 - norm_sq() up to rounding.
  [[nodiscard]] double discarded_weight() const { return discarded_weight_; }

 private:
  Mps() = default;
  // Takes sites already checked to chain up.
  [[nodiscard]] static Mps adopt(const std::vector<SiteTensorBuffer>& sites, std::uint64_t center,
                                 double discarded_weight, const MpsConfig& config);
  void move_center_right_from(std::uint64_t c);
  void move_center_left_from(std::uint64_t c);
  // Installs new tensors for one or two sites; the arena is grown before anything is replaced, so
  // an allocation failure leaves the chain as it was.
  void replace_pair(std::uint64_t first, const SiteTensorBuffer& a, std::uint64_t second, const SiteTensorBuffer& b);
  void reserve_arena_for(std::uint64_t growth);
  // Writes the tensor into the site's region, or into a new region at the arena's end when it
  // does not fit (the old region is then abandoned).
  void install(std::uint64_t site, const SiteTensorBuffer& tensor);
  [[nodiscard]] std::uint64_t growth_needed(std::uint64_t site, const SiteTensorBuffer& t) const;

  std::vector<std::uint64_t> phys_dims_;
  std::vector<SiteExtents> extents_;
  std::vector<Element> arena_;
  std::vector<ArenaSlot> slots_;
  MpsConfig config_;
  std::uint64_t n_sites_ = 0;
  std::uint64_t abandoned_ = 0;
  // Sum of every slot's len, kept as the slots change: the arena's waste is its length minus this,
  // so the check after each gate costs the same on any length of chain.
  std::uint64_t live_ = 0;
  double compaction_threshold_ = 0.3;
  std::uint64_t center_ = 0;
  double discarded_weight_ = 0.0;
};

}  // namespace telm
