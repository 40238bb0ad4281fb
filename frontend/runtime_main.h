#pragma once

// The game program's entry point; returns the process exit code.
int runtime_main(int argc, char** argv);
