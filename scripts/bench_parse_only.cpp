// The floor of quorvel-support judge in scripts/bench.sh: every *.json file of a folder read and
// parsed with the project's JSON library (nlohmann-json), and nothing else.
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <string>
#include <nlohmann/json.hpp>
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DIR* dir = opendir(argv[1]);
    if (!dir) return 2;
    size_t parsed = 0;
    std::string bytes;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        std::ifstream in(std::string(argv[1]) + "/" + name, std::ios::binary | std::ios::ate);
        bytes.resize(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        parsed += nlohmann::json::parse(bytes).size();
    }
    closedir(dir);
    std::cout << parsed << "\n";
    return 0;
}
