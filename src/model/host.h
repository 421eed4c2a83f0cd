// What the core asks of the program that hosts it; the boundary provides
// both, and both are called on the main thread only.
#ifndef VORBEL_MODEL_HOST_H
#define VORBEL_MODEL_HOST_H

#include <string>

namespace vor {

// Throws the host's interrupt exception (no std::exception) when the user
// has asked to stop.
void check_interrupt();

// Prints one line of progress on the host's console.
void print_line(const std::string& line);

}  // namespace vor

#endif
