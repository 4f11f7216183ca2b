// The program as it is shipped, but waiting only a few seconds for a system tray: the
// whole-program test of giving up uses it instead of waiting the full minute.
#include "app/run.h"

int main(int argc, char** argv) { hw::run(argc, argv, std::chrono::seconds(8)); }
