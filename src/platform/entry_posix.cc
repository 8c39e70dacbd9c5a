#include "platform/entry.h"

// Names arrive as the bytes the user typed; -1 reaches the shell as 255.
int main(int argc, char** argv) { return program_main(argc, argv); }
