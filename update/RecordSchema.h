// The fields of the model record that Mirosk and Veltrano share, in the
// order the record builders create them. Per-pixel fields hold a block of
// values for every pixel, pixel p's block from element p * block on; the
// block depends on the record's component counts. Settings are model-wide.
// Plain data, for the plug-ins' record access and for every host-side user
// (record builder, tiling, Python package, tests).
#ifndef BACKDROP_RECORD_SCHEMA_H
#define BACKDROP_RECORD_SCHEMA_H

// Which plug-in touches a field, and how.
enum RecordUse {
    MiroskReads = 1,
    MiroskWrites = 2,
    VeltranoReads = 4,
    VeltranoWrites = 8,
    VeltranoLooksUp = 16 // must be present, never read
};

struct RecordField {
    const char *name;
    // Elements per pixel: perGaussian * NumCompGauss + perUniform * NumCompUnif
    // + perComponent * NumComp + fixed. All four zero: a setting.
    int perGaussian, perUniform, perComponent, fixed;
    int settingElements; // a setting's elements (0 for a per-pixel field)
    int use;             // RecordUse bits
};

// Component counts of the records the builders make, and the only ones the
// update runs: one Gaussian and one uniform component a pixel.
enum { SchemaNumCompGauss = 1, SchemaNumCompUnif = 1, SchemaNumComp = 2 };

static constexpr RecordField kRecordFields[] = {
    {"NumCompGauss", 0, 0, 0, 0, 1, MiroskReads | VeltranoLooksUp},
    {"NumCompUnif", 0, 0, 0, 0, 1, MiroskReads | VeltranoLooksUp},
    {"NumComp", 0, 0, 0, 0, 1, MiroskReads | VeltranoReads},
    {"Epsilon", 0, 0, 0, 0, 1, VeltranoReads},
    {"Pi", 0, 0, 1, 0, 0, MiroskWrites | VeltranoReads | VeltranoWrites},
    {"Mu", 3, 0, 0, 0, 0, MiroskWrites | VeltranoReads | VeltranoWrites},
    {"MuFore", 0, 0, 0, 3, 0, VeltranoReads | VeltranoWrites},
    {"C", 9, 0, 0, 0, 0, MiroskWrites | VeltranoReads | VeltranoWrites},
    {"InvC", 9, 0, 0, 0, 0, MiroskWrites | VeltranoReads | VeltranoWrites},
    {"LogDetC", 1, 0, 0, 0, 0, MiroskWrites | VeltranoReads | VeltranoWrites},
    {"Min", 0, 3, 0, 0, 0, MiroskWrites | VeltranoLooksUp},
    {"Max", 0, 3, 0, 0, 0, MiroskWrites | VeltranoLooksUp},
    {"Den", 0, 1, 0, 0, 0, MiroskWrites | VeltranoReads},
    {"Counter", 0, 0, 0, 1, 0, VeltranoReads | VeltranoWrites},
    {"Noise", 0, 0, 0, 0, 3, VeltranoReads},
    {"Z", 0, 0, 0, 0, 1, VeltranoReads},
    {"CurrentFrame", 0, 0, 0, 0, 1, MiroskWrites | VeltranoReads | VeltranoWrites},
};

constexpr int kRecordFieldCount = (int)(sizeof kRecordFields / sizeof kRecordFields[0]);

constexpr bool IsPixelField(const RecordField &f) {
    return f.perGaussian != 0 || f.perUniform != 0 || f.perComponent != 0 || f.fixed != 0;
}

// Elements per pixel of `f` for counts G, U and K (0 for a setting).
constexpr double PixelBlock(const RecordField &f, double G, double U, double K) {
    return f.perGaussian * G + f.perUniform * U + f.perComponent * K + f.fixed;
}

constexpr bool SameName(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The field named `name`, or null.
constexpr const RecordField *FindRecordField(const char *name) {
    for (int i = 0; i < kRecordFieldCount; ++i)
        if (SameName(kRecordFields[i].name, name)) return &kRecordFields[i];
    return nullptr;
}

// Elements per pixel of field `name` at the builders' counts, for strides
// fixed at compile time (0 for a setting or an unknown name).
constexpr int SchemaBlock(const char *name) {
    const RecordField *f = FindRecordField(name);
    return f ? (int)PixelBlock(*f, SchemaNumCompGauss, SchemaNumCompUnif, SchemaNumComp) : 0;
}

#endif
