// What a plug-in file exports and links against, read with readelf.
#ifndef BACKDROP_ELF_SYMBOLS_H
#define BACKDROP_ELF_SYMBOLS_H

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace backdrop::test {

// Standard output of a shell command.
inline std::string commandOutput(const std::string &command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    return out;
}

// One entry of a shared object's dynamic symbol table; the name carries its
// version ("mexFunction@@MEX", "malloc@GLIBC_2.2.5").
struct DynamicSymbol {
    std::string type, bind, ndx, name;
};

inline std::vector<DynamicSymbol> dynamicSymbols(const std::string &file) {
    std::vector<DynamicSymbol> symbols;
    const std::string table = commandOutput("readelf --wide --dyn-syms '" + file + "'");
    size_t pos = 0;
    while (pos < table.size()) {
        size_t end = table.find('\n', pos);
        std::string line = table.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? table.size() : end + 1;
        char num[32], value[64], size[32], type[32], bind[32], vis[32], ndx[32], name[256];
        if (std::sscanf(line.c_str(), "%31s %63s %31s %31s %31s %31s %31s %255s", num, value, size, type, bind, vis,
                        ndx, name) == 8 &&
            std::string(ndx) != "Ndx")
            symbols.push_back({type, bind, ndx, name});
    }
    return symbols;
}

// Symbols a shared object defines in its dynamic table, with their versions.
inline std::set<std::string> definedDynamicSymbols(const std::string &file) {
    std::set<std::string> names;
    for (const DynamicSymbol &s : dynamicSymbols(file))
        if (s.ndx != "UND" && s.type != "SECTION") names.insert(s.name);
    return names;
}

// Symbols a shared object needs from other objects (weak ones, which may
// stay unresolved, left out), with their versions.
inline std::set<std::string> requiredDynamicSymbols(const std::string &file) {
    std::set<std::string> names;
    for (const DynamicSymbol &s : dynamicSymbols(file))
        if (s.ndx == "UND" && s.bind == "GLOBAL") names.insert(s.name);
    return names;
}

// The shared objects a file names as NEEDED.
inline std::set<std::string> neededLibraries(const std::string &file) {
    std::set<std::string> names;
    const std::string dynamic = commandOutput("readelf --wide -d '" + file + "'");
    const std::string marker = "Shared library: [";
    for (size_t at = dynamic.find(marker); at != std::string::npos; at = dynamic.find(marker, at)) {
        at += marker.size();
        names.insert(dynamic.substr(at, dynamic.find(']', at) - at));
    }
    return names;
}

} // namespace backdrop::test

#endif
