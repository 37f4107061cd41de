// What a plug-in file exports and links against, read with readelf.
#ifndef BACKDROP_ELF_SYMBOLS_H
#define BACKDROP_ELF_SYMBOLS_H

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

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

// Symbols a shared object defines in its dynamic table, with their versions.
inline std::set<std::string> definedDynamicSymbols(const std::string &file) {
    std::set<std::string> names;
    const std::string table = commandOutput("readelf --wide --dyn-syms '" + file + "'");
    size_t pos = 0;
    while (pos < table.size()) {
        size_t end = table.find('\n', pos);
        std::string line = table.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? table.size() : end + 1;
        char num[32], value[64], size[32], type[32], bind[32], vis[32], ndx[32], name[256];
        if (std::sscanf(line.c_str(), "%31s %63s %31s %31s %31s %31s %31s %255s", num, value, size, type, bind, vis,
                        ndx, name) == 8 &&
            std::string(ndx) != "UND" && std::string(ndx) != "Ndx" && std::string(type) != "SECTION")
            names.insert(name);
    }
    return names;
}

} // namespace backdrop::test

#endif
