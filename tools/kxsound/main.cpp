/*
 * Passes the UTF-8 arguments and standard streams to runKxsound and returns its status.
 */
#include <iostream>

#include "kxsound.h"
#include "platform.h"

int main(int argc, char** argv) {
    using namespace kxport::kxsound;
    useUtf8Console();
    return runKxsound(utf8Arguments(argc, argv), std::cout, std::cerr, stderrIsTerminal());
}
