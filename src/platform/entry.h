// The process entry. The platform's own entry point hands the program its
// arguments in UTF-8 and makes its result the exit status; each program
// defines program_main.
#ifndef TALD_PLATFORM_ENTRY_H_
#define TALD_PLATFORM_ENTRY_H_

// argv[0] to argv[argc - 1] in UTF-8, argv[argc] null. Returns the exit
// status, -1 for a failure.
int program_main(int argc, char** argv);

#endif  // TALD_PLATFORM_ENTRY_H_
