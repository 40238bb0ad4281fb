// The game program: everything happens in runtime_main.
#include "frontend/runtime_main.h"

int main(int argc, char** argv) { return runtime_main(argc, argv); }
