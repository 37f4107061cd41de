// The 8-connected regions of a row-major mask, as runs of pixels along its
// rows. Found from the runs alone (a union of the runs that touch from one
// row to the next), so the cost follows the foreground, not the frame, and
// no label image is made. The buffers stay from one mask to the next.
#ifndef BACKDROP_RUNNER_MASK_MASK_REGIONS_H
#define BACKDROP_RUNNER_MASK_MASK_REGIONS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace backdrop::runner {

// Pixels [c0, c1) of one row.
struct PixelRun {
    int32_t row, c0, c1;
};

// A region's runs, in row-major order, and its number of pixels.
struct Region {
    const PixelRun *begin, *end;
    std::size_t area;
};

class MaskRegions {
  public:
    // Regions are numbered in the order of their first pixel along the rows.
    int count() const { return static_cast<int>(area_.size()); }
    // Region i's runs, in row-major order: runs()[first(i)] up to runs()[first(i + 1)].
    const std::vector<PixelRun> &runs() const { return runs_; }
    int32_t first(int i) const { return first_[i]; }
    std::size_t area(int i) const { return area_[i]; }
    // Pixels of regions before region i (the regions' pixels laid end to end).
    std::size_t offset(int i) const { return offset_[i]; }
    Region region(int i) const { return {runs_.data() + first_[i], runs_.data() + first_[i + 1], area_[i]}; }

    // Collecting a mask's runs row by row (row 0 first), then joining them.
    void start();
    void addRun(int32_t row, int32_t c0, int32_t c1) { raw_.push_back({row, c0, c1}); }
    void join();

  private:
    int32_t root(int32_t run);
    std::vector<PixelRun> raw_, runs_;
    std::vector<int32_t> parent_, label_, first_;
    std::vector<std::size_t> area_, offset_;
};

// The regions of the pixels of `mask` (rows x cols, row-major) that are not
// zero into `all`, and, in the same pass, those of the pixels equal to
// `marked` into `ofMarked` (a region of marked pixels lies in one of `all`).
void labelRegions(const uint8_t *mask, int rows, int cols, uint8_t marked, MaskRegions &all, MaskRegions &ofMarked);

} // namespace backdrop::runner

#endif
