#include <iostream>
#include <string>
#include <vector>

#include "support/cli.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return quorvel::support::SupportMain(args, std::cout, std::cerr);
}
