// window_fold -- gdop::Window_Fold: a window's maps reduced node by node,
// block by block (the tool's map --over), and gdop::Coverage_Of, the same
// fold at one place (the timelines' coverage in the tool, the explorer and
// Python). The per-node loops are fold_lanes.h's, in the lanes the map
// kernels use.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/fold_lanes.h"
#include "engine/parallel.h"
#include "gdop/engine.hpp"
#include "models/kernels/dispatch.h"

namespace gdop {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The epoch count picks the counters' width: up to 65535 epochs fit 16 bits a node, 65536 need 32.
// No counter can pass the number of epochs, so neither width wraps.
constexpr std::int64_t kMax16 = 0xffff, kMax32 = 0xffffffffLL;

// The reductions that need a threshold and per-node counters; for the others Cover returns at once
// and the threshold goes unchecked.
bool Covers(Window_Reduce r) {
    return r == Window_Reduce::kBelow || r == Window_Reduce::kLongestGap;
}

}  // namespace

// Takes the target as the int kept in lanes_. An AVX-512 target falls back to the AVX2 loops where
// only those are built, and whatever has no loops of its own gets the baseline.
Fold_Loops Fold_Loops_For(int target) {
#if defined(GDOP_HAVE_AVX512)
    if (target == static_cast<int>(Kernel_Target::Avx512)) return Fold_Loops_Avx512();
#endif
#if defined(GDOP_HAVE_AVX2)
    if (target == static_cast<int>(Kernel_Target::Avx2) ||
        target == static_cast<int>(Kernel_Target::Avx512))
        return Fold_Loops_Avx2();
#endif
    (void)target;
    return Fold_Loops_Of<Fold_Baseline>();
}

// Allocates only the arrays that r folds into; the rest stay null, which Start tests for. The new
// arrays are uninitialised, so a block must go through Start once before Add, Finish or the
// counter readers touch it. State is kept per node, so each block can be folded on its own.
Window_Fold::Window_Fold(Window_Reduce r, std::size_t n, std::int64_t epochs, double threshold_m)
    : r_(r),
      threshold_m_(threshold_m),
      epochs_(epochs),
      wide_(epochs > kMax16),
      lanes_(static_cast<int>(Best_Kernel_Target())) {
    if (epochs < 1 || epochs > kMax32)
        throw Input_Error("window: " + std::to_string(epochs) +
                          " epochs (a window holds 1 to 4294967295)");
    // Written as a negation so that NaN is refused along with zero, negative and infinite
    // thresholds.
    if (Covers(r) && !(threshold_m > 0.0 && std::isfinite(threshold_m)))
        throw Input_Error("threshold_km: a positive number of km");
    const bool below = r == Window_Reduce::kBelow, gap = r == Window_Reduce::kLongestGap;
    if (r == Window_Reduce::kMean) count_.reset(new double[n]);
    if (r == Window_Reduce::kArgmin) when_.reset(new double[n]);
    if (below && wide_) below32_.reset(new std::uint32_t[n]);
    if (below && !wide_) below16_.reset(new std::uint16_t[n]);
    if (gap && wide_) {
        run32_.reset(new std::uint32_t[n]);
        longest32_.reset(new std::uint32_t[n]);
    }
    if (gap && !wide_) {
        run16_.reset(new std::uint16_t[n]);
        longest16_.reset(new std::uint16_t[n]);
    }
}

// Lays the first epoch of a block. v is indexed from the block's own start, while out and the
// state arrays are indexed from the map's, hence first + k against k. out + first may be v itself,
// and the copy is then skipped.
void Window_Fold::Start(std::size_t first, std::size_t count, const double* v, double t_utc_s,
                        double* out) {
    const Fp_Guard fp;
    if (out + first != v) std::copy(v, v + count, out + first);
    const std::size_t end = first + count;
    // A null array ends the loop before its first step, so only the mean lays counts. A NaN node
    // starts at 0 and adds nothing to its divisor.
    for (std::size_t k = 0; count_ && k < count; ++k)
        count_[first + k] = std::isnan(v[k]) ? 0.0 : 1.0;
    for (std::size_t k = 0; when_ && k < count; ++k)
        when_[first + k] = std::isnan(v[k]) ? kNaN : t_utc_s;
    // The counters from 0, then this epoch counted as every later one is.
    if (below16_) std::fill(below16_.get() + first, below16_.get() + end, std::uint16_t{0});
    if (below32_) std::fill(below32_.get() + first, below32_.get() + end, std::uint32_t{0});
    for (std::uint16_t* c : {run16_.get(), longest16_.get()})
        if (c) std::fill(c + first, c + end, std::uint16_t{0});
    for (std::uint32_t* c : {run32_.get(), longest32_.get()})
        if (c) std::fill(c + first, c + end, std::uint32_t{0});
    // Only the counters are folded here: out already holds this epoch's values, and Fold_Values
    // would add them to a mean twice.
    Cover(first, count, v);
}

void Window_Fold::Add(std::size_t first, std::size_t count, const double* v, double t_utc_s,
                      double* out) {
    const Fp_Guard fp;
    Cover(first, count, v);
    Fold_Values(first, count, v, t_utc_s, out);
}

// One loop per reduction, each free of the others' work and of branches.
void Window_Fold::Fold_Values(std::size_t first, std::size_t count, const double* v, double t_utc_s,
                              double* out) {
    const Fold_Loops loops = Fold_Loops_For(lanes_);
    double* o = out + first;
    switch (r_) {
        case Window_Reduce::kMax:
            return loops.max(count, v, o);
        case Window_Reduce::kMean:
            return loops.sum(count, v, o, count_.get() + first);
        case Window_Reduce::kArgmin:
            return loops.argmin(count, v, t_utc_s, o, when_.get() + first);
        // The two coverage reductions land here too, so out holds the minimum while their result
        // builds up in the counters.
        default:  // the minimum: the first epoch of it on ties
            return loops.min(count, v, o);
    }
}

void Window_Fold::Cover(std::size_t first, std::size_t count, const double* v) {
    if (!Covers(r_)) return;
    const Fold_Loops loops = Fold_Loops_For(lanes_);
    if (r_ == Window_Reduce::kBelow && wide_)
        loops.below32(count, v, threshold_m_, below32_.get() + first);
    if (r_ == Window_Reduce::kBelow && !wide_)
        loops.below16(count, v, threshold_m_, below16_.get() + first);
    if (r_ == Window_Reduce::kLongestGap && wide_)
        loops.runs32(count, v, threshold_m_, run32_.get() + first, longest32_.get() + first);
    if (r_ == Window_Reduce::kLongestGap && !wide_)
        loops.runs16(count, v, threshold_m_, run16_.get() + first, longest16_.get() + first);
}

// A NaN node keeps the mask it came with, so the reason set earlier survives; an infinite value
// becomes kNoFix.
void Window_Fold::Settle(std::size_t first, std::size_t count, const double* out,
                         Node_Status* mask) {
    for (std::size_t k = first; k < first + count; ++k)
        if (!std::isnan(out[k]))
            mask[k] = std::isfinite(out[k]) ? Node_Status::kValue : Node_Status::kNoFix;
}

// To be called once per block after its last epoch, since the mean is divided in place and a
// second call would divide again. figure is written only for argmin and the two coverage
// reductions.
void Window_Fold::Finish(std::size_t first, std::size_t count, double* out, double step_s,
                         double* figure) const {
    const Fp_Guard fp;
    const std::size_t end = first + count;
    if (r_ == Window_Reduce::kMean)
        for (std::size_t k = first; k < end; ++k)
            if (count_[k] > 0) out[k] /= count_[k];
    if (r_ == Window_Reduce::kArgmin)
        std::copy(when_.get() + first, when_.get() + end, figure + first);
    // The divisor is the epoch count given to the constructor, not the number of calls made, so
    // Start and the Adds must together come to that many. A node counted in 3 of 4 epochs gets
    // 0.75.
    const double e = static_cast<double>(epochs_);
    if (r_ == Window_Reduce::kBelow)
        for (std::size_t k = first; k < end; ++k)
            figure[k] = static_cast<double>(Below(k)) / e;
    // Epochs become seconds: a longest run of 5 epochs at a 60 s step gives 300.
    if (r_ == Window_Reduce::kLongestGap)
        for (std::size_t k = first; k < end; ++k)
            figure[k] = static_cast<double>(Longest(k)) * step_s;
}

// Valid only for a kBelow fold; with another reduction both arrays are null. Run and Longest
// likewise need kLongestGap, and Count needs kMean.
std::int64_t Window_Fold::Below(std::size_t k) const {
    return wide_ ? std::int64_t{below32_[k]} : std::int64_t{below16_[k]};
}

std::int64_t Window_Fold::Run(std::size_t k) const {
    return wide_ ? std::int64_t{run32_[k]} : std::int64_t{run16_[k]};
}

std::int64_t Window_Fold::Longest(std::size_t k) const {
    return wide_ ? std::int64_t{longest32_[k]} : std::int64_t{longest16_[k]};
}

std::int64_t Window_Fold::Count(std::size_t k) const {
    return static_cast<std::int64_t>(count_[k]);
}

Timeline_Coverage Coverage_Of(const double* gdop_m, std::size_t n, double threshold_m) {
    Timeline_Coverage c;
    c.run.resize(n);
    c.longest_end = n;
    // Window_Fold refuses a window of 0 epochs, so the empty case is answered here, with the
    // threshold still held to the same rule. longest_end equal to n means that no run was found.
    if (n == 0) {
        if (!(threshold_m > 0.0 && std::isfinite(threshold_m)))
            throw Input_Error("threshold_km: a positive number of km");
        return c;
    }
    const auto epochs = static_cast<std::int64_t>(n);
    // Two folds of one node each, because a fold carries a single reduction.
    Window_Fold below(Window_Reduce::kBelow, 1, epochs, threshold_m);
    Window_Fold gap(Window_Reduce::kLongestGap, 1, epochs, threshold_m);
    double least[2];  // the folds' minima, not used
    for (std::size_t i = 0; i < n; ++i) {
        const double* v = gdop_m + i;
        // Before the first epoch the counters are not yet laid (Start).
        const std::int64_t before = i == 0 ? 0 : gap.Longest(0);
        if (i == 0) {
            below.Start(0, 1, v, 0.0, least);
            gap.Start(0, 1, v, 0.0, least + 1);
        } else {
            below.Add(0, 1, v, 0.0, least);
            gap.Add(0, 1, v, 0.0, least + 1);
        }
        c.run[i] = gap.Run(0);
        // Longest grows at each epoch that extends the record, so longest_end follows to that
        // run's last epoch. Only a strict gain moves it: with runs of 2 ending at epochs 3 and 7,
        // it stays 3.
        if (gap.Longest(0) > before) c.longest_end = i;
    }
    // The step can be 0 because kBelow does not use it. The gap fold needs no Finish, as longest
    // is wanted in epochs.
    below.Finish(0, 1, least, 0.0, &c.below_fraction);
    c.longest = gap.Longest(0);
    return c;
}

// Rows without a value go in as NaN rather than being dropped, so run and longest_end index
// tl.rows directly and the fraction is over all its epochs.
Timeline_Coverage Coverage_Of(const Target_Timeline& tl, double threshold_m) {
    std::vector<double> v(tl.rows.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const Ellipse& e = tl.rows[i].ellipse;
        v[i] = e.status == Node_Status::kValue ? e.gdop_m : kNaN;
    }
    return Coverage_Of(v.data(), v.size(), threshold_m);
}

}  // namespace gdop
