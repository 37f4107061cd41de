#include "mask/MaskRegions.h"

#include <algorithm>
#include <cstring>

namespace backdrop::runner {

void MaskRegions::start() { raw_.clear(); }

int32_t MaskRegions::root(int32_t run) {
    while (parent_[run] != run) {
        parent_[run] = parent_[parent_[run]];
        run = parent_[run];
    }
    return run;
}

void MaskRegions::join() {
    const int32_t n = static_cast<int32_t>(raw_.size());
    parent_.resize(n);
    for (int32_t i = 0; i < n; ++i) parent_[i] = i;
    // Each set's root is its first run, so the regions come out in the order of their first pixel.
    auto unite = [&](int32_t a, int32_t b) {
        a = root(a);
        b = root(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    };
    int32_t above = 0, aboveEnd = 0; // the runs of the row before the current one
    for (int32_t i = 0; i < n;) {
        const int32_t row = raw_[i].row;
        int32_t end = i;
        while (end < n && raw_[end].row == row) ++end;
        if (aboveEnd > above && raw_[above].row == row - 1) {
            int32_t j = above;
            for (int32_t k = i; k < end; ++k) {
                // Runs touch, diagonals included, when each starts at most one past the other's end.
                while (j < aboveEnd && raw_[j].c1 < raw_[k].c0) ++j;
                for (int32_t q = j; q < aboveEnd && raw_[q].c0 <= raw_[k].c1; ++q) unite(q, k);
            }
        }
        above = i;
        aboveEnd = end;
        i = end;
    }
    label_.resize(n);
    area_.clear();
    std::vector<int32_t> &runsOf = first_;
    runsOf.clear();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t r = root(i);
        if (r == i) {
            label_[i] = static_cast<int32_t>(area_.size());
            area_.push_back(0);
            runsOf.push_back(0);
        } else {
            label_[i] = label_[r];
        }
        area_[label_[i]] += static_cast<std::size_t>(raw_[i].c1 - raw_[i].c0);
        ++runsOf[label_[i]];
    }
    // Runs grouped by region, each group in the order of the rows.
    const int regions = count();
    int32_t at = 0;
    for (int i = 0; i < regions; ++i) {
        const int32_t k = runsOf[i];
        runsOf[i] = at;
        at += k;
    }
    runsOf.push_back(at);
    runs_.resize(n);
    std::vector<int32_t> &next = parent_; // no longer needed as a forest
    next.assign(first_.begin(), first_.end() - 1);
    for (int32_t i = 0; i < n; ++i) runs_[next[label_[i]]++] = raw_[i];
    offset_.resize(regions + 1);
    offset_[0] = 0;
    for (int i = 0; i < regions; ++i) offset_[i + 1] = offset_[i] + area_[i];
}

namespace {

// The first column from c on whose pixel is not zero (cols when none), eight pixels at a time over zeros.
int nextSet(const uint8_t *line, int c, int cols) {
    for (uint64_t word; c + 8 <= cols; c += 8) {
        std::memcpy(&word, line + c, 8);
        if (word) break;
    }
    while (c < cols && !line[c]) ++c;
    return c;
}

} // namespace

void labelRegions(const uint8_t *mask, int rows, int cols, uint8_t marked, MaskRegions &all, MaskRegions &ofMarked) {
    all.start();
    ofMarked.start();
    for (int r = 0; r < rows; ++r) {
        const uint8_t *line = mask + static_cast<std::size_t>(r) * cols;
        for (int c = nextSet(line, 0, cols); c < cols; c = nextSet(line, c, cols)) {
            const int c0 = c;
            int m0 = -1;
            for (; c < cols && line[c]; ++c) {
                if (line[c] == marked) {
                    if (m0 < 0) m0 = c;
                } else if (m0 >= 0) {
                    ofMarked.addRun(r, m0, c);
                    m0 = -1;
                }
            }
            if (m0 >= 0) ofMarked.addRun(r, m0, c);
            all.addRun(r, c0, c);
        }
    }
    all.join();
    ofMarked.join();
}

} // namespace backdrop::runner
