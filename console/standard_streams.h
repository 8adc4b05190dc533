// The three standard streams, made safe before anything else is opened.
#pragma once

namespace morvanel {

// Puts the null device on each of descriptors 0, 1 and 2 that is closed. A program started with
// a standard stream closed would otherwise get that descriptor for the first file it opens, and
// the screen output or the failure report meant for standard output would be written into that
// file (the input, say). A closed standard input then reads as an empty one: the first field
// meets the end of input at once. main calls it first.
void claim_standard_streams();

}  // namespace morvanel
