// What the core asks of the program that hosts it; the boundary provides
// both. print_line is called on the host's thread only; check_interrupt may
// be called on any thread and polls only on the host's.
#ifndef VORBEL_MODEL_HOST_H
#define VORBEL_MODEL_HOST_H

#include <string>

namespace vor {

// Throws the host's interrupt exception (no std::exception) when the user
// has asked to stop; elsewhere than on the host's thread it does nothing.
void check_interrupt();

// Prints one line of progress on the host's console.
void print_line(const std::string& line);

}  // namespace vor

#endif
