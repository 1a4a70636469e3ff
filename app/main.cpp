/*
 * Hands control to launcher_main, whose result becomes the exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return zorvik::launcher_main(argc, argv); }
