/*
 * Entry point: passes the arguments to hw::run, which exits the process itself.
 */
#include "app/run.h"

int main(int argc, char** argv) { hw::run(argc, argv); }
