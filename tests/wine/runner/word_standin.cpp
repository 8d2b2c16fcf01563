// Stands in for quorvel.exe in installer tests: exits with the word given (in hexadecimal) by
// the variable QUORVEL_STANDIN_WORD, and appends its arguments to the file named by
// QUORVEL_STANDIN_LOG when that is set.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("QUORVEL_STANDIN_LOG")) {
        if (std::FILE* f = std::fopen(log, "ab")) {
            for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
            std::fclose(f);
        }
    }
    const char* word = std::getenv("QUORVEL_STANDIN_WORD");
    return static_cast<int>(std::strtoul(word != nullptr ? word : "0", nullptr, 16));
}
