// The window's offset and displacement tables.
#include "WindowTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One row of the three parallel tables, gathered so that a whole table compares and prints as one
// value. Equality on the doubles is exact, which suits whole-number displacements, and -0.0 equals
// 0.0.
struct Entry {
    double dr, dc;
    int32_t offset;
    bool operator==(const Entry &o) const { return dr == o.dr && dc == o.dc && offset == o.offset; }
};

// GoogleTest prints a mismatching Entry through this operator.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "(" << e.dr << ", " << e.dc << ", offset " << e.offset << ")";
}

// Entry j of the result joins element j of each table, so the order WindowOffsets wrote is kept. K
// must not be negative: the casts would turn -3 into a count of 9.
std::vector<Entry> tables(int32_t rows, int32_t K) {
    const size_t count = static_cast<size_t>(K) * static_cast<size_t>(K);
    std::vector<int32_t> offsets(count);
    std::vector<double> dr(count), dc(count);
    WindowOffsets(offsets.data(), dr.data(), dc.data(), rows, K);
    std::vector<Entry> entries;
    for (size_t j = 0; j < count; ++j) entries.push_back({dr[j], dc[j], offsets[j]});
    return entries;
}

} // namespace

TEST(WindowOffsets, TablesInEntryOrderRowDisplacementSlow) {
    struct Case {
        int32_t rows, K;
        std::vector<Entry> expected;
    };
    // With rows 10 and K 3, displacement (-1, 1) gives -1 + 1 * 10 = 9. With rows 1, different
    // displacements share an offset: (-1, 1), (0, 0) and (1, -1) all give 0.
    const Case cases[] = {
        {10, 3, {{-1, -1, -11}, {-1, 0, -1}, {-1, 1, 9}, {0, -1, -10}, {0, 0, 0}, {0, 1, 10},
                 {1, -1, -9}, {1, 0, 1}, {1, 1, 11}}},
        {10, 1, {{0, 0, 0}}},
        {7, 2, {{0, 0, 0}, {0, 1, 7}, {1, 0, 1}, {1, 1, 8}}},
        {1, 3, {{-1, -1, -2}, {-1, 0, -1}, {-1, 1, 0}, {0, -1, -1}, {0, 0, 0}, {0, 1, 1},
                {1, -1, 0}, {1, 0, 1}, {1, 1, 2}}},
    };
    for (const Case &c : cases) EXPECT_EQ(tables(c.rows, c.K), c.expected) << "rows " << c.rows << ", K " << c.K;
}

TEST(WindowOffsets, EvenWindowReachesFurtherOnThePositiveSide) {
    const int32_t rows = 10, K = 4;
    const std::vector<Entry> entries = tables(rows, K);
    ASSERT_EQ(entries.size(), 16u);
    for (int32_t p = 0; p < K; ++p) {
        for (int32_t q = 0; q < K; ++q) {
            const Entry &e = entries[static_cast<size_t>(p * K + q)];
            // Displacements run from -1 to 2 here, so the last entry, p = q = 3, has offset 2 + 2
            // * 10 = 22.
            EXPECT_EQ(e, (Entry{double(p - 1), double(q - 1), (p - 1) + (q - 1) * rows})) << "p " << p << ", q " << q;
        }
    }
    EXPECT_EQ(entries[5], (Entry{0, 0, 0})) << "the centre entry is j = 5";
}

TEST(WindowOffsets, NoEntriesWritesNothing) {
    // The sentinels need a direct call, since tables() starts from zeroed vectors and could not
    // show an untouched output.
    for (int32_t K : {0, -3}) {
        int32_t offset = 77;
        double dr = 5.5, dc = 6.5;
        WindowOffsets(&offset, &dr, &dc, 10, K);
        EXPECT_EQ(offset, 77) << "K " << K;
        EXPECT_EQ(dr, 5.5);
        EXPECT_EQ(dc, 6.5);
    }
    WindowOffsets(nullptr, nullptr, nullptr, 10, 0); // empty tables are fine
}

TEST(WindowOffsets, OffsetWrapsAsA32BitValue) {
    // (q - b) * rows beyond the 32-bit range: 2 * 1500000000 wraps around.
    const std::vector<Entry> entries = tables(1500000000, 5);
    // Entry 4 is p = 0, q = 4, so 2999999998 wraps to -1294967298; the sum is done in 64 bits and
    // fits before the cast.
    EXPECT_EQ(entries[4].offset, static_cast<int32_t>(-2 + 3000000000LL - 4294967296LL));
    EXPECT_EQ(entries[0].offset, static_cast<int32_t>(-2 - 3000000000LL + 4294967296LL));
}
