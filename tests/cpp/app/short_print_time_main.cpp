// The program as it is shipped, but giving a printing tool only a few seconds: the
// whole-program test of a tool that hangs uses it instead of waiting two minutes.
#include "app/run.h"

int main(int argc, char** argv) {
    hw::run(argc, argv, hw::kTrayWaitLimit, std::chrono::seconds(4));
}
