#include <unistd.h>

#include <iostream>

#include "kxsound.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return kxport::kxsound::runKxsound(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
